// ruvo-plugin: hosts one plug-in through the framework the way the input method does, so that
// a plug-in can be identified, described and run from a shell.
//
//   ruvo-plugin info PATH [--family direct|rt]
//   ruvo-plugin run PATH COMPOSITION [--reading R] [--generation-id N] [--plugin-index N]
//                   [--timeout-ms MS] [--family direct|rt] [--document xml1|xml2|rt|rt-error]
//   ruvo-plugin callback PATH CANDIDATE COMPOSITION [--timeout-ms MS]
//   ruvo-plugin preference PATH [--family direct|rt] [--timeout-ms MS]
//   ruvo-plugin palette PATH COMPOSITION... [--window N] [--value N] [--start-ms MS]
//                       [--timeout-ms MS]
//
// Exit status: 0 done, 1 the plug-in could not be loaded or run, 2 wrong usage.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "plugin_host.hpp"
#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/request.hpp"
#include "ruvo/plugin_message/run_palette.hpp"

namespace {

using ruvo_plugin::u16string;
using ruvo_plugin_host::plugin_family_filter;

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// A script run gives up by itself after 601 passes of 100 ms; the host waits a little longer
// so that a script's own limit, which also cleans up after it, strikes first.
constexpr std::uint32_t DEFAULT_TIMEOUT_MS = 65000;
// After a time-out, how long a plug-in may take to notice its quit flag before its worker is
// cancelled, and how long the cancelled worker may take to clean up.
constexpr std::uint32_t QUIT_GRACE_MS = 1000;
constexpr std::uint32_t UNWIND_LIMIT_MS = 5000;
// Unloading gets the load sequence's limit.
constexpr std::uint32_t DESTROY_LIMIT_MS = ruvo_plugin::module_thread_access::LOAD_LIMIT_MS;
// A palette run registers its observer and either returns or keeps running until it is told
// to quit; nothing says when the observer is in place, so requests wait this long for the run
// to return, then go out to a run that is still going.
constexpr std::uint32_t PALETTE_START_MS = 1000;
// The palette message's own limit for delivering one request.
constexpr std::uint32_t PALETTE_DELIVERY_LIMIT_MS = 30000;

constexpr const char* SYNOPSIS =
    "Usage:\n"
    "  ruvo-plugin info PATH [--family direct|rt]\n"
    "  ruvo-plugin run PATH COMPOSITION [--reading R] [--generation-id N] [--plugin-index N]\n"
    "                  [--timeout-ms MS] [--family direct|rt]\n"
    "                  [--document xml1|xml2|rt|rt-error]\n"
    "  ruvo-plugin callback PATH CANDIDATE COMPOSITION [--timeout-ms MS]\n"
    "  ruvo-plugin preference PATH [--family direct|rt] [--timeout-ms MS]\n"
    "  ruvo-plugin palette PATH COMPOSITION... [--window N] [--value N] [--start-ms MS]\n"
    "                      [--timeout-ms MS]\n"
    "  ruvo-plugin [COMMAND] --help\n";

constexpr const char* MAIN_HELP =
    "Hosts one plug-in (a bundle folder or a Perl, Ruby or Python script) the way the input\n"
    "method does: finds out its kind, loads it on a worker thread and runs it.\n"
    "\n"
    "  info        describes the plug-in, one \"key: value\" line per fact\n"
    "  run         runs one conversion request and prints the answer documents\n"
    "  callback    tells the plug-in that one of its candidates was chosen\n"
    "  preference  runs the plug-in's preference (settings) function\n"
    "  palette     runs a palette plug-in and prints what it sends for each composition\n"
    "\n"
    "Texts on the command line are UTF-8. A script plug-in is taken as one of the direct\n"
    "family unless --family rt is given. Script plug-ins use their own folders below\n"
    "${XDG_DATA_HOME:-~/.local/share}/ruvo. That an interpreter runs the script runner\n"
    "is checked once and remembered in ${XDG_CACHE_HOME:-~/.cache}/ruvo/syntax_checks\n"
    "until the interpreter or the runner changes; a failed check is tried again.\n"
    "\n"
    "Exit status: 0 done, 1 the plug-in could not be loaded or run, 2 wrong usage.\n";

constexpr const char* INFO_HELP =
    "Usage: ruvo-plugin info PATH [--family direct|rt]\n"
    "\n"
    "Identifies the plug-in at PATH, loads it and prints what it says about itself:\n"
    "family, module_type, name, short_name, description, copyright, version (major.minor),\n"
    "processing, preference, palette, callback, auto_search, digital_signature,\n"
    "detailed_processing_type (comma-separated), content_type and language_type, one\n"
    "\"key: value\" line each (line breaks inside a value become spaces). Facts the family\n"
    "does not have are printed empty, false or 0.\n"
    "\n"
    "  --family direct|rt  try only that family's kinds\n"
    "\n"
    "When no kind loads the plug-in, each reason is printed on its own line on standard\n"
    "error and the exit status is 1.\n";

constexpr const char* RUN_HELP =
    "Usage: ruvo-plugin run PATH COMPOSITION [OPTION...]\n"
    "\n"
    "Runs one conversion request: allocates the answer message, runs the plug-in on a\n"
    "worker thread and prints \"return_type: N\" followed by each non-empty answer document\n"
    "under a header line (\"== xml1 ==\", \"== xml2 ==\", \"== rt ==\", \"== rt-error ==\").\n"
    "\n"
    "  --reading R          the reading (default: COMPOSITION)\n"
    "  --generation-id N    copied into every candidate (default 0)\n"
    "  --plugin-index N     copied into every candidate (default 0)\n"
    "  --timeout-ms MS      give up after MS milliseconds (default 65000, a little more\n"
    "                       than a script's own limit of about 60 seconds); the answer is\n"
    "                       then the kind's time-out error and the exit status 1\n"
    "  --family direct|rt   try only that family's kinds\n"
    "  --document D         print only that document's bytes, nothing else:\n"
    "                       xml1, xml2, rt or rt-error\n"
    "\n"
    "Texts longer than a request holds (200 UTF-16 code units) are cut. A palette plug-in\n"
    "answers through notifications rather than documents: run refuses it (exit status 1);\n"
    "use ruvo-plugin palette.\n";

constexpr const char* CALLBACK_HELP =
    "Usage: ruvo-plugin callback PATH CANDIDATE COMPOSITION [--timeout-ms MS]\n"
    "\n"
    "Tells a plug-in of the direct family that offers a callback that CANDIDATE was chosen\n"
    "while converting COMPOSITION. Prints nothing. A plug-in without a callback is an error\n"
    "(exit status 1).\n"
    "\n"
    "  --timeout-ms MS  give up after MS milliseconds (default 65000)\n";

constexpr const char* PREFERENCE_HELP =
    "Usage: ruvo-plugin preference PATH [--family direct|rt] [--timeout-ms MS]\n"
    "\n"
    "Runs the plug-in's preference (settings) function. A plug-in without one is an error\n"
    "(exit status 1).\n"
    "\n"
    "  --family direct|rt  try only that family's kinds\n"
    "  --timeout-ms MS     give up after MS milliseconds (default 65000)\n";

constexpr const char* PALETTE_HELP =
    "Usage: ruvo-plugin palette PATH COMPOSITION... [OPTION...]\n"
    "\n"
    "Runs a palette plug-in (a bundle of the 2008 interface with a palette function) the\n"
    "way the input method does while it shows the palette: starts the palette run on a\n"
    "worker thread, hands each COMPOSITION to the plug-in as a request (with the same text\n"
    "as its reading) and, after each request, prints the palette notification document\n"
    "under a header line \"== COMPOSITION ==\". The document holds the last text the\n"
    "plug-in sent, so a request it sent nothing for shows the earlier text again. At the\n"
    "end the plug-in is asked to quit (its quit request and the quit flag) and unloaded.\n"
    "\n"
    "Every text the plug-in sends is also posted to the input method as notification 27\n"
    "on the session bus, with --value. Without a session bus, or with nobody listening,\n"
    "the text is kept all the same, and printed.\n"
    "\n"
    "  --window N       the window handle the palette is made with; it is kept but plays\n"
    "                   no part in sending (default 0)\n"
    "  --value N        the value each notification carries, from -2147483648 to\n"
    "                   2147483647 (default 0)\n"
    "  --start-ms MS    how long the palette run may take to return before the requests\n"
    "                   go out anyway; a run still going then keeps running until the\n"
    "                   quit (default 1000)\n"
    "  --timeout-ms MS  the limit for each request, and for the palette run to end after\n"
    "                   the quit (default 30000); a request that runs into it is given up,\n"
    "                   the next one is delivered as usual, and the exit status is 1\n"
    "\n"
    "A plug-in that is no palette plug-in is an error (exit status 1); use run for it.\n";

class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class host_failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- command line --------------------------------------------------------------------------

struct command_line {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool help = false;
};

// The options each command takes; all of them take a value. --script-limit-ms, left out of
// the help, shortens a script's own run limit of about 60 seconds so that tests can reach it.
const std::map<std::string, std::vector<std::string>>& command_options() {
    static const std::map<std::string, std::vector<std::string>> options = {
        {"info", {"--family"}},
        {"run",
         {"--reading", "--generation-id", "--plugin-index", "--timeout-ms", "--family",
          "--document", "--script-limit-ms"}},
        {"callback", {"--timeout-ms"}},
        {"preference", {"--family", "--timeout-ms"}},
        {"palette", {"--window", "--value", "--start-ms", "--timeout-ms"}},
    };
    return options;
}

const char* command_help(const std::string& command) {
    if (command == "info") {
        return INFO_HELP;
    }
    if (command == "run") {
        return RUN_HELP;
    }
    if (command == "callback") {
        return CALLBACK_HELP;
    }
    if (command == "preference") {
        return PREFERENCE_HELP;
    }
    if (command == "palette") {
        return PALETTE_HELP;
    }
    return MAIN_HELP;
}

command_line parse_command_line(int argc, char** argv) {
    command_line line;
    int index = 1;
    if (index < argc &&
        (std::string_view(argv[index]) == "--help" || std::string_view(argv[index]) == "-h")) {
        line.help = true;
        return line;
    }
    if (index >= argc) {
        throw usage_error("a command is missing");
    }
    line.command = argv[index++];
    const auto known = command_options().find(line.command);
    if (known == command_options().end()) {
        throw usage_error("unknown command \"" + line.command + "\"");
    }
    bool options_ended = false;
    for (; index < argc; ++index) {
        const std::string argument = argv[index];
        if (options_ended || argument.size() < 2 || argument.compare(0, 1, "-") != 0) {
            line.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            line.help = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        bool accepted = false;
        for (const std::string& option : known->second) {
            accepted = accepted || option == name;
        }
        if (!accepted) {
            throw usage_error("unknown option \"" + name + "\" for " + line.command);
        }
        if (!value) {
            if (index + 1 >= argc) {
                throw usage_error("option " + name + " needs a value");
            }
            value = argv[++index];
        }
        line.options[name] = *value;
    }
    return line;
}

std::optional<std::string> option(const command_line& line, const std::string& name) {
    const auto found = line.options.find(name);
    if (found == line.options.end()) {
        return std::nullopt;
    }
    return found->second;
}

template <typename Number>
Number whole_number_option(const command_line& line, const std::string& name, Number fallback) {
    static_assert(std::is_integral_v<Number>);
    const std::optional<std::string> text = option(line, name);
    if (!text) {
        return fallback;
    }
    Number value = 0;
    const char* end = text->data() + text->size();
    const auto [rest, error] = std::from_chars(text->data(), end, value);
    if (text->empty() || error != std::errc() || rest != end) {
        throw usage_error(name + " takes a whole number from " +
                          std::to_string(std::numeric_limits<Number>::min()) + " to " +
                          std::to_string(std::numeric_limits<Number>::max()) + ", not \"" + *text +
                          "\"");
    }
    return value;
}

std::uint32_t number_option(const command_line& line, const std::string& name,
                            std::uint32_t fallback) {
    return whole_number_option<std::uint32_t>(line, name, fallback);
}

plugin_family_filter family_option(const command_line& line) {
    const std::optional<std::string> text = option(line, "--family");
    if (!text) {
        return plugin_family_filter::any;
    }
    if (*text == "direct") {
        return plugin_family_filter::direct;
    }
    if (*text == "rt") {
        return plugin_family_filter::rt;
    }
    throw usage_error("--family takes direct or rt, not \"" + *text + "\"");
}

void require_positional(const command_line& line, std::size_t count, const char* names) {
    if (line.positional.size() != count) {
        throw usage_error(line.command + " takes " + names);
    }
}

// ---- texts ----------------------------------------------------------------------------------

u16string from_argument(const std::string& text, const char* what) {
    if (text.empty()) {
        return {};
    }
    u16string converted = ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(text.c_str());
    if (converted.empty()) {
        throw usage_error(std::string(what) + " is not valid UTF-8 text");
    }
    return converted;
}

std::string to_utf8(const u16string& text) {
    return ruvo_plugin::string_encode::WideCharToMultiByteUTF8(text.c_str());
}

// A value on one "key: value" line.
std::string one_line(const u16string& text) {
    std::string line = to_utf8(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

// ---- the host cycle -------------------------------------------------------------------------

using instance_pointer = std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance>;

struct loaded_plugin {
    instance_pointer instance;
    std::unique_ptr<ruvo_plugin::module_thread_access> access;
};

// After a plug-in call was abandoned, its thread was cancelled (or still runs) and the objects
// it used are in no known state: print what there is and end the process without tearing
// anything down.
[[noreturn]] void leave_now(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// Finds the plug-in's kind and runs its load sequence. Throws host_failure with the reasons.
loaded_plugin load_plugin(const std::string& path, plugin_family_filter family) {
    std::string folder;
    std::string file_name;
    ruvo_plugin_host::split_plugin_path(path, folder, file_name);
    ruvo_plugin_host::created_plugin created = ruvo_plugin_host::create_plugin(
        from_argument(folder, "PATH"), from_argument(file_name, "PATH"), family);
    if (!created.instance) {
        std::string reasons;
        for (const u16string& text : created.load_errors) {
            reasons += to_utf8(text) + "\n";
        }
        if (reasons.empty()) {
            reasons = "ruvo-plugin: " + path + ": no plug-in kind accepts this file\n";
        }
        throw host_failure(reasons);
    }
    loaded_plugin plugin;
    plugin.instance = created.instance;
    plugin.access = ruvo_plugin_host::describe_plugin(created.instance);
    bool loaded = false;
    try {
        loaded = plugin.access->thread_call_is_load();
    } catch (const std::exception& error) {
        std::cerr << "ruvo-plugin: " << path << ": loading did not finish in "
                  << ruvo_plugin::module_thread_access::LOAD_LIMIT_MS << " ms (" << error.what()
                  << ")\n";
        leave_now(EXIT_FAILED);
    }
    if (!loaded) {
        throw host_failure("ruvo-plugin: " + path + ": the plug-in did not load\n");
    }
    if (!plugin.access->thread_call_run_initialize_result()) {
        throw host_failure("ruvo-plugin: " + path + ": the plug-in's initialization failed\n");
    }
    return plugin;
}

// The end of a plug-in's use: run_destroy on a worker, like every other call into it.
void unload_plugin(loaded_plugin& plugin) {
    ruvo_plugin::abandonable_worker worker;
    instance_pointer instance = plugin.instance;
    if (!worker.run([instance] { instance->run_destroy(); }, DESTROY_LIMIT_MS)) {
        worker.abandon(QUIT_GRACE_MS, UNWIND_LIMIT_MS);
        std::cerr << "ruvo-plugin: unloading the plug-in did not finish within " << DESTROY_LIMIT_MS
                  << " ms\n";
        leave_now(EXIT_FAILED);
    }
}

int run_info(const command_line& line) {
    require_positional(line, 1, "PATH");
    loaded_plugin plugin = load_plugin(line.positional[0], family_option(line));
    ruvo_plugin::module_thread_access& access = *plugin.access;

    const bool rt =
        dynamic_cast<ruvo_plugin::ruvo_rt_plugin_instance*>(plugin.instance.get()) != nullptr;
    // The RT load sequence does not collect the processing types: each RT kind has a fixed
    // answer that calls no plug-in code, so the instance is asked directly.
    const ruvo_plugin::processing_type_set processing_types =
        rt ? plugin.instance->get_detailed_processing_type()
           : access.thread_call_get_detailed_processing_type();
    std::string types;
    for (const u16string& type : processing_types) {
        types += (types.empty() ? "" : ", ") + one_line(type);
    }
    std::cout << "family: " << (rt ? "rt" : "direct") << "\n"
              << "module_type: " << one_line(access.thread_call_run_get_module_type()) << "\n"
              << "name: " << one_line(access.thread_call_run_get_name()) << "\n"
              << "short_name: " << one_line(access.thread_call_run_get_short_name()) << "\n"
              << "description: " << one_line(access.thread_call_run_get_description()) << "\n"
              << "copyright: " << one_line(access.thread_call_run_get_copyright()) << "\n"
              << "version: " << access.thread_call_run_get_major_version() << "."
              << access.thread_call_run_get_minor_version() << "\n"
              << "processing: " << flag(access.thread_call_is_enable_processing()) << "\n"
              << "preference: " << flag(access.thread_call_is_enable_preference()) << "\n"
              << "palette: " << flag(access.thread_call_is_enable_palette()) << "\n"
              << "callback: " << flag(access.thread_call_is_enable_callback()) << "\n"
              << "auto_search: " << flag(access.thread_call_is_corresponding_auto_search()) << "\n"
              << "digital_signature: " << flag(access.thread_call_is_digital_signature()) << "\n"
              << "detailed_processing_type: " << types << "\n"
              << "content_type: " << access.thread_call_run_get_content_type() << "\n"
              << "language_type: " << access.thread_call_run_get_language_type() << "\n";
    unload_plugin(plugin);
    return EXIT_DONE;
}

void print_document(const std::string& header, const std::string& document) {
    if (document.empty()) {
        return;
    }
    std::cout << "== " << header << " ==\n" << document;
    if (document.back() != '\n') {
        std::cout << "\n";
    }
}

int run_request(const command_line& line) {
    require_positional(line, 2, "PATH and COMPOSITION");
    const std::optional<std::string> document = option(line, "--document");
    if (document && *document != "xml1" && *document != "xml2" && *document != "rt" &&
        *document != "rt-error") {
        throw usage_error("--document takes xml1, xml2, rt or rt-error, not \"" + *document + "\"");
    }
    const u16string composition = from_argument(line.positional[1], "COMPOSITION");
    const std::optional<std::string> reading_text = option(line, "--reading");
    const u16string reading =
        reading_text ? from_argument(*reading_text, "--reading") : composition;
    const std::uint32_t generation_id = number_option(line, "--generation-id", 0);
    const std::uint32_t plugin_index = number_option(line, "--plugin-index", 0);
    const std::uint32_t timeout_ms = number_option(line, "--timeout-ms", DEFAULT_TIMEOUT_MS);
    std::optional<std::uint32_t> script_limit_ms;
    if (option(line, "--script-limit-ms")) {
        script_limit_ms = number_option(line, "--script-limit-ms", 0);
    }
    const plugin_family_filter family = family_option(line);

    loaded_plugin plugin = load_plugin(line.positional[0], family);
    if (plugin.access->thread_call_is_enable_palette()) {
        throw host_failure("ruvo-plugin: " + line.positional[0] +
                           ": a palette plug-in answers through notifications; use "
                           "ruvo-plugin palette PATH COMPOSITION...\n");
    }
    if (script_limit_ms) {
        ruvo_plugin_host::set_script_limit(*plugin.instance, *script_limit_ms);
    }

    instance_pointer instance = plugin.instance;
    std::shared_ptr<abstract_ruvo_plugin_message> message =
        instance->alloc_ruvo_plugin_message(0, 0);
    auto request = std::make_shared<ruvo_direct_plugin_request>();
    request->composition_string.assign(composition);
    request->reading_string.assign(reading);
    std::shared_ptr<abstract_quit_flag> quit = std::make_shared<direct_quit_flag>();

    ruvo_plugin::abandonable_worker worker;
    const bool finished = worker.run(
        [instance, message, request, quit] { instance->run_processing(message, *request, quit); },
        timeout_ms);
    if (!finished) {
        // Ask the plug-in to stop, end its worker, and only then record the time-out, so that
        // the message is never written by two threads at once.
        quit->set(true);
        worker.abandon(QUIT_GRACE_MS, UNWIND_LIMIT_MS);
        instance->set_plugin_error_data(message);
    } else if (std::exception_ptr error = worker.error()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            throw host_failure(std::string("ruvo-plugin: the request failed: ") + thrown.what() +
                               "\n");
        }
    }

    std::shared_ptr<ruvo_plugin_receive_data> data =
        instance->get_plugin_receive_data(message, generation_id, plugin_index);
    if (document) {
        if (*document == "xml1") {
            std::cout << data->get_xml_data1();
        } else if (*document == "xml2") {
            std::cout << data->get_xml_data2();
        } else if (*document == "rt") {
            std::cout << data->get_rt_data_xml();
        } else {
            std::cout << data->get_rt_error_xml();
        }
    } else {
        std::cout << "return_type: " << data->return_type << "\n";
        print_document("xml1", data->get_xml_data1());
        print_document("xml2", data->get_xml_data2());
        print_document("rt", data->get_rt_data_xml());
        print_document("rt-error", data->get_rt_error_xml());
    }
    if (!finished) {
        std::cerr << "ruvo-plugin: the plug-in did not answer within " << timeout_ms << " ms\n";
        leave_now(EXIT_FAILED);
    }
    unload_plugin(plugin);
    return EXIT_DONE;
}

// Runs `job` on a worker within the time limit; throws host_failure when it does not finish
// or throws.
void run_plugin_call(const std::function<void()>& job, std::uint32_t timeout_ms, const char* what) {
    ruvo_plugin::abandonable_worker worker;
    if (!worker.run(job, timeout_ms)) {
        worker.abandon(QUIT_GRACE_MS, UNWIND_LIMIT_MS);
        std::cerr << "ruvo-plugin: the " << what << " did not finish within " << timeout_ms
                  << " ms\n";
        leave_now(EXIT_FAILED);
    }
    if (std::exception_ptr error = worker.error()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            throw host_failure(std::string("ruvo-plugin: the ") + what +
                               " failed: " + thrown.what() + "\n");
        }
    }
}

int run_callback(const command_line& line) {
    require_positional(line, 3, "PATH, CANDIDATE and COMPOSITION");
    const u16string candidate = from_argument(line.positional[1], "CANDIDATE");
    const u16string composition = from_argument(line.positional[2], "COMPOSITION");
    const std::uint32_t timeout_ms = number_option(line, "--timeout-ms", DEFAULT_TIMEOUT_MS);

    loaded_plugin plugin = load_plugin(line.positional[0], plugin_family_filter::direct);
    auto direct =
        std::dynamic_pointer_cast<ruvo_plugin::ruvo_direct_plugin_instance>(plugin.instance);
    if (!direct || !plugin.access->thread_call_is_enable_callback()) {
        throw host_failure("ruvo-plugin: " + line.positional[0] +
                           ": the plug-in has no callback\n");
    }
    std::shared_ptr<abstract_ruvo_plugin_message> message = direct->alloc_ruvo_plugin_message(0, 0);
    auto callback = std::make_shared<ruvo_plugin_callback>();
    callback->candidate_string.assign(candidate);
    callback->composition_string.assign(composition);
    std::shared_ptr<abstract_quit_flag> quit = std::make_shared<direct_quit_flag>();
    run_plugin_call(
        [direct, message, callback, quit] { direct->run_callback(message, *callback, quit); },
        timeout_ms, "callback");
    unload_plugin(plugin);
    return EXIT_DONE;
}

int run_preference(const command_line& line) {
    require_positional(line, 1, "PATH");
    const std::uint32_t timeout_ms = number_option(line, "--timeout-ms", DEFAULT_TIMEOUT_MS);
    loaded_plugin plugin = load_plugin(line.positional[0], family_option(line));
    if (!plugin.access->thread_call_is_enable_preference()) {
        throw host_failure("ruvo-plugin: " + line.positional[0] +
                           ": the plug-in has no preference function\n");
    }
    instance_pointer instance = plugin.instance;
    auto succeeded = std::make_shared<bool>(false);
    run_plugin_call([instance, succeeded] { *succeeded = instance->run_preference(0); }, timeout_ms,
                    "preference function");
    if (!*succeeded) {
        throw host_failure("ruvo-plugin: " + line.positional[0] +
                           ": the preference function failed\n");
    }
    unload_plugin(plugin);
    return EXIT_DONE;
}

// The palette cycle: the run starts on a worker and may keep going; the requests go out from
// this thread, one at a time, while it does; the quit request and the quit flag end it.
int run_palette(const command_line& line) {
    if (line.positional.size() < 2) {
        throw usage_error("palette takes PATH and at least one COMPOSITION");
    }
    std::vector<u16string> compositions;
    for (std::size_t i = 1; i < line.positional.size(); ++i) {
        compositions.push_back(from_argument(line.positional[i], "COMPOSITION"));
    }
    const auto window = whole_number_option<std::uint64_t>(line, "--window", 0);
    const auto value = whole_number_option<std::int32_t>(line, "--value", 0);
    const std::uint32_t start_ms = number_option(line, "--start-ms", PALETTE_START_MS);
    const std::uint32_t timeout_ms = number_option(line, "--timeout-ms", PALETTE_DELIVERY_LIMIT_MS);
    const std::string& path = line.positional[0];

    loaded_plugin plugin = load_plugin(path, plugin_family_filter::any);
    auto direct =
        std::dynamic_pointer_cast<ruvo_plugin::ruvo_direct_plugin_instance>(plugin.instance);
    if (!direct || !plugin.access->thread_call_is_enable_palette()) {
        throw host_failure("ruvo-plugin: " + path +
                           ": the plug-in is no palette plug-in; use ruvo-plugin run\n");
    }

    std::shared_ptr<abstract_ruvo_plugin_message> message =
        direct->alloc_ruvo_plugin_message(window, value);
    if (auto* palette = dynamic_cast<ruvo_plugin_message_run_palette*>(message.get())) {
        palette->set_delivery_limit_ms(timeout_ms);
    }
    std::shared_ptr<abstract_quit_flag> quit = std::make_shared<direct_quit_flag>();
    // The run itself gets an empty request: the compositions follow as requests of their own.
    auto start_request = std::make_shared<ruvo_direct_plugin_request>();
    ruvo_plugin::abandonable_worker run_worker;
    const bool run_ended =
        run_worker.run([direct, message, start_request,
                        quit] { direct->run_processing(message, *start_request, quit); },
                       start_ms);

    bool gave_up_a_request = false;
    std::string failure;
    try {
        for (const u16string& composition : compositions) {
            ruvo_direct_plugin_request request;
            request.composition_string.assign(composition);
            request.reading_string.assign(composition);
            // The palette message gives up on a request by itself and says nothing; one that
            // took the whole limit is taken as given up.
            const auto sent = std::chrono::steady_clock::now();
            direct->set_plugin_request_data(message, request);
            if (std::chrono::steady_clock::now() - sent >= std::chrono::milliseconds(timeout_ms)) {
                gave_up_a_request = true;
                std::cerr << "ruvo-plugin: the plug-in did not finish the request \""
                          << one_line(composition) << "\" within " << timeout_ms << " ms\n";
            }
            print_document(one_line(composition), direct->get_plugin_receive_palette_data(message));
            std::cout.flush();
        }
    } catch (const std::exception& error) {
        // The run may still be going: end it below before reporting.
        failure = std::string("ruvo-plugin: a request failed: ") + error.what() + "\n";
    }

    run_plugin_call([direct] { direct->set_quit_request_for_palette(); }, DESTROY_LIMIT_MS,
                    "quit request");
    quit->set(true);
    if (!run_ended && !run_worker.wait(timeout_ms)) {
        run_worker.abandon(QUIT_GRACE_MS, UNWIND_LIMIT_MS);
        std::cerr << failure << "ruvo-plugin: the palette run did not end within " << timeout_ms
                  << " ms of the quit\n";
        leave_now(EXIT_FAILED);
    }
    if (std::exception_ptr error = run_worker.error()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            failure += std::string("ruvo-plugin: the palette run failed: ") + thrown.what() + "\n";
        }
    }
    if (gave_up_a_request) {
        // An observer given up on may still be inside the palette message (a post that does not
        // return cannot be cancelled): end without tearing anything down.
        std::cerr << failure;
        leave_now(EXIT_FAILED);
    }
    unload_plugin(plugin);
    if (!failure.empty()) {
        throw host_failure(failure);
    }
    return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
    command_line line;
    try {
        line = parse_command_line(argc, argv);
        if (line.help) {
            std::cout << command_help(line.command);
            if (line.command.empty()) {
                std::cout << "\n" << SYNOPSIS;
            }
            return EXIT_DONE;
        }
        if (line.command == "info") {
            return run_info(line);
        }
        if (line.command == "run") {
            return run_request(line);
        }
        if (line.command == "callback") {
            return run_callback(line);
        }
        if (line.command == "palette") {
            return run_palette(line);
        }
        return run_preference(line);
    } catch (const usage_error& error) {
        std::cerr << "ruvo-plugin: " << error.what() << "\n\n" << SYNOPSIS;
        return EXIT_USAGE;
    } catch (const host_failure& error) {
        std::cerr << error.what();
        return EXIT_FAILED;
    } catch (const std::exception& error) {
        std::cerr << "ruvo-plugin: " << error.what() << "\n";
        return EXIT_FAILED;
    }
}
