// ruvo-plugin: hosts one plug-in through the framework the way the input method does, so that
// a plug-in can be identified, described and run from a shell. Each command is one row of the
// command table below: its usage, its help, the options it takes and its handler; what the
// handlers do with the plug-in is in plugin_host.hpp.
//
// Exit status: 0 done, 1 the plug-in could not be loaded or run, 2 wrong usage.

#include <charconv>
#include <cstdint>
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
#include "plugin_server.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/request.hpp"
#include "ruvo/plugin_framework/script_language.hpp"
#include "ruvo/plugin_framework/warm_interpreter.hpp"

namespace {

using ruvo_plugin::u16string;
using ruvo_plugin_host::EXIT_DONE;
using ruvo_plugin_host::EXIT_FAILED;
using ruvo_plugin_host::EXIT_USAGE;
using ruvo_plugin_host::from_argument;
using ruvo_plugin_host::host_failure;
using ruvo_plugin_host::loaded_plugin;
using ruvo_plugin_host::one_line;
using ruvo_plugin_host::plugin_family_filter;
using ruvo_plugin_host::usage_error;
using instance_pointer = std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance>;

// Hosts one plug-in from a shell through a table of commands, where each row carries its usage
// lines, help, accepted options and handler. main passes serve to serve_main; for every other
// command it turns the warm interpreter off, and then parse_command_line checks the command name
// against the table, splits the remaining arguments into positional ones and options, and rejects
// any option that the row does not list. The chosen handler reads its options through option,
// whole_number_option and family_option, loads the plug-in with load_plugin, calls it, prints the
// result and unloads it. Usage mistakes throw usage_error and are shown with a synopsis built from
// every row as status 2, while host_failure and other exceptions give status 1.
struct command_line;

// One command: its name, the one line MAIN_HELP gives it, its usage lines (the first begins
// with the name; the others continue it), its help, the options it takes (all of them take a
// value) and its handler.
struct command {
    // Matched exactly by find_command against the first argument.
    const char* name;
    // Printed after the name, padded to 12 columns, in main_help.
    const char* summary;
    // Every line, the last included, ends in a newline, because synopsis splits the text at each
    // newline.
    const char* usage;
    // Printed as it is for COMMAND --help.
    const char* help;
    // Full names with their dashes, compared with the part of an argument before any =.
    std::vector<std::string> options;
    // Returns the exit status that main passes on.
    int (*handler)(const command_line& line);
};

// Declared early because parse_command_line uses it before the table is defined.
const command* find_command(const std::string& name);

// Filled only by parse_command_line. command stays empty only when --help or -h came before any
// command.
struct command_line {
    std::string command;
    std::vector<std::string> positional;
    // A repeated option overwrites the earlier value.
    std::map<std::string, std::string> options;
    bool help = false;
};

// A leading --help or -h returns at once with no command; otherwise the second argument must name
// a row. For example, run P x --reading=a --timeout-ms 5 gives the positional arguments P and x
// and the options --reading=a and --timeout-ms=5.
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
    const command* known = find_command(line.command);
    if (known == nullptr) {
        throw usage_error("unknown command \"" + line.command + "\"");
    }
    bool options_ended = false;
    for (; index < argc; ++index) {
        const std::string argument = argv[index];
        // A lone "-", any argument without a leading dash, and every argument after "--" count as
        // positional; this is how COMPOSITION "-" gets through.
        if (options_ended || argument.size() < 2 || argument.compare(0, 1, "-") != 0) {
            line.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // --help after the command does not stop parsing, so a later unknown option still throws.
        if (argument == "--help" || argument == "-h") {
            line.help = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // The text after = may be empty, so --reading= gives an empty value. Without =, the next
        // argument is taken as the value even when it begins with a dash.
        if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        bool accepted = false;
        for (const std::string& option : known->options) {
            // No break; once a row option matches, accepted stays true.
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

// Returns a copy of the value, or nullopt when the option was not given.
std::optional<std::string> option(const command_line& line, const std::string& name) {
    const auto found = line.options.find(name);
    if (found == line.options.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The fallback is used only when the option is absent. A value that is given but empty, has
// trailing text or lies outside Number's range throws usage_error naming the range: 5ms is
// rejected, and so is -1 for an unsigned Number, since from_chars takes no minus sign for unsigned
// types.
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

// Accepts 0 to 4294967295.
std::uint32_t number_option(const command_line& line, const std::string& name,
                            std::uint32_t fallback) {
    return whole_number_option<std::uint32_t>(line, name, fallback);
}

// Without --family every family is tried.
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

// The count must match exactly; names is only used in the message.
void require_positional(const command_line& line, std::size_t count, const char* names) {
    if (line.positional.size() != count) {
        throw usage_error(line.command + " takes " + names);
    }
}

// ---- texts ----------------------------------------------------------------------------------

const char* flag(bool value) {
    return value ? "true" : "false";
}

// ---- the commands ---------------------------------------------------------------------------

int run_info(const command_line& line) {
    // Output is one "key: value" line per fact, in a fixed order, with every text passed through
    // one_line.
    require_positional(line, 1, "PATH");
    loaded_plugin plugin = ruvo_plugin_host::load_plugin(line.positional[0], family_option(line));
    ruvo_plugin::module_thread_access& access = *plugin.access;

    // The family is taken from the loaded instance, not from --family, which is only a filter on
    // loading.
    const bool rt = plugin.instance->family() == ruvo_plugin::plugin_family::rt;
    // The RT load sequence does not collect the processing types: each RT kind has a fixed
    // answer that calls no plug-in code, so the instance is asked directly.
    const ruvo_plugin::processing_type_set processing_types =
        rt ? plugin.instance->get_detailed_processing_type()
           : access.thread_call_get_detailed_processing_type();
    std::string types;
    for (const u16string& type : processing_types) {
        // Joined with ", ", e.g. the types A and B give "A, B".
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
    // unload_plugin runs only after every line has been written.
    ruvo_plugin_host::unload_plugin(plugin);
    return EXIT_DONE;
}

// An empty document prints nothing, not even its header. A missing final newline is added so that
// the next header starts on a line of its own.
void print_document(const std::string& header, const std::string& document) {
    if (document.empty()) {
        return;
    }
    std::cout << "== " << header << " ==\n" << document;
    if (document.back() != '\n') {
        std::cout << "\n";
    }
}

// With --document only that document's bytes are written, with no header and no added newline.
// run_request has already checked the name, so the last branch is rt-error.
void print_answer(const std::optional<std::string>& document,
                  const ruvo_plugin_receive_data& data) {
    if (document) {
        if (*document == "xml1") {
            std::cout << data.get_xml_data1();
        } else if (*document == "xml2") {
            std::cout << data.get_xml_data2();
        } else if (*document == "rt") {
            std::cout << data.get_rt_data_xml();
        } else {
            std::cout << data.get_rt_error_xml();
        }
    } else {
        // Without --document the return type comes first, followed by each non-empty document in
        // the fixed order xml1, xml2, rt, rt-error.
        std::cout << "return_type: " << data.return_type << "\n";
        print_document("xml1", data.get_xml_data1());
        print_document("xml2", data.get_xml_data2());
        print_document("rt", data.get_rt_data_xml());
        print_document("rt-error", data.get_rt_error_xml());
    }
}

// COMPOSITION "-": one composition a line from standard input, each answered in turn by the same
// host, so that a script plug-in answers through its warm interpreter.
constexpr const char* FROM_STANDARD_INPUT = "-";

// --document is checked before anything is loaded, so a bad name fails with status 2 without
// touching the plug-in.
int run_request(const command_line& line) {
    require_positional(line, 2, "PATH and COMPOSITION");
    const std::optional<std::string> document = option(line, "--document");
    if (document && *document != "xml1" && *document != "xml2" && *document != "rt" &&
        *document != "rt-error") {
        throw usage_error("--document takes xml1, xml2, rt or rt-error, not \"" + *document + "\"");
    }
    ruvo_plugin_host::request_options request;
    // In the many mode the composition and the reading are filled in for each line inside the loop
    // below, not here.
    const bool many = line.positional[1] == FROM_STANDARD_INPUT;
    const std::optional<std::string> reading = option(line, "--reading");
    if (!many) {
        request.composition = from_argument(line.positional[1], "COMPOSITION");
        // The reading defaults to the composition itself.
        request.reading = reading ? from_argument(*reading, "--reading") : request.composition;
    }
    request.generation_id = number_option(line, "--generation-id", 0);
    request.plugin_index = number_option(line, "--plugin-index", 0);
    request.timeout_ms = number_option(line, "--timeout-ms", ruvo_plugin_host::DEFAULT_TIMEOUT_MS);
    // script_limit_ms is set only when the option is given; otherwise the request keeps its own
    // default.
    if (option(line, "--script-limit-ms")) {
        request.script_limit_ms = number_option(line, "--script-limit-ms", 0);
    }
    const plugin_family_filter family = family_option(line);
    if (many) {
        // Undoes main's set_enabled(false) only for the many mode, so that the lines of standard
        // input share one interpreter.
        ruvo_plugin::warm_interpreter::set_enabled(std::nullopt);
    }

    const std::string& path = line.positional[0];
    loaded_plugin plugin = ruvo_plugin_host::load_plugin(path, family);
    std::string text;
    // In the single mode the body runs once and then breaks; in the many mode it ends when
    // standard input runs out, and an empty line becomes an empty composition.
    while (!many || std::getline(std::cin, text)) {
        if (many) {
            request.composition = from_argument(text, "a line of standard input");
            request.reading = reading ? from_argument(*reading, "--reading") : request.composition;
        }
        const ruvo_plugin_host::request_answer answer =
            ruvo_plugin_host::run_request(plugin, path, request);
        print_answer(document, *answer.data);
        // Flushed after each answer so that a reader on a pipe sees it before the next line is
        // read.
        std::cout.flush();
        if (!answer.finished) {
            std::cerr << "ruvo-plugin: the plug-in did not answer within " << request.timeout_ms
                      << " ms\n";
            // The answer, which is the kind's time-out error, has already been printed and flushed
            // by the time leave_now is called with EXIT_FAILED.
            ruvo_plugin_host::leave_now(EXIT_FAILED);
        }
        if (!many) {
            break;
        }
    }
    ruvo_plugin_host::unload_plugin(plugin);
    return EXIT_DONE;
}

// Loads with the direct filter only, and then also requires a direct instance with its callback
// enabled.
int run_callback(const command_line& line) {
    require_positional(line, 3, "PATH, CANDIDATE and COMPOSITION");
    const u16string candidate = from_argument(line.positional[1], "CANDIDATE");
    const u16string composition = from_argument(line.positional[2], "COMPOSITION");
    const std::uint32_t timeout_ms =
        number_option(line, "--timeout-ms", ruvo_plugin_host::DEFAULT_TIMEOUT_MS);

    loaded_plugin plugin =
        ruvo_plugin_host::load_plugin(line.positional[0], plugin_family_filter::direct);
    auto direct =
        std::dynamic_pointer_cast<ruvo_plugin::ruvo_direct_plugin_instance>(plugin.instance);
    // A host_failure message carries its own prefix and newline, because main prints it unchanged.
    if (!direct || !plugin.access->thread_call_is_enable_callback()) {
        throw host_failure("ruvo-plugin: " + line.positional[0] +
                           ": the plug-in has no callback\n");
    }
    std::shared_ptr<abstract_ruvo_plugin_message> message = direct->alloc_ruvo_plugin_message(0, 0);
    auto callback = std::make_shared<ruvo_plugin_callback>();
    callback->candidate_string.assign(candidate);
    callback->composition_string.assign(composition);
    // The lambda captures shared pointers by value, so its copies of the instance, the message,
    // the callback data and the quit flag do not depend on this frame.
    std::shared_ptr<abstract_quit_flag> quit = std::make_shared<direct_quit_flag>();
    ruvo_plugin_host::run_plugin_call(
        [direct, message, callback, quit] { direct->run_callback(message, *callback, quit); },
        timeout_ms, "callback");
    ruvo_plugin_host::unload_plugin(plugin);
    return EXIT_DONE;
}

// Works for either family, but only when the plug-in reports a preference function.
int run_preference(const command_line& line) {
    require_positional(line, 1, "PATH");
    const std::uint32_t timeout_ms =
        number_option(line, "--timeout-ms", ruvo_plugin_host::DEFAULT_TIMEOUT_MS);
    loaded_plugin plugin = ruvo_plugin_host::load_plugin(line.positional[0], family_option(line));
    if (!plugin.access->thread_call_is_enable_preference()) {
        throw host_failure("ruvo-plugin: " + line.positional[0] +
                           ": the plug-in has no preference function\n");
    }
    instance_pointer instance = plugin.instance;
    // The result lives in shared state that the lambda writes and this frame reads after
    // run_plugin_call returns; if the call never sets it, it stays false and counts as a failure.
    auto succeeded = std::make_shared<bool>(false);
    ruvo_plugin_host::run_plugin_call(
        [instance, succeeded] { *succeeded = instance->run_preference(0); }, timeout_ms,
        "preference function");
    if (!*succeeded) {
        throw host_failure("ruvo-plugin: " + line.positional[0] +
                           ": the preference function failed\n");
    }
    ruvo_plugin_host::unload_plugin(plugin);
    return EXIT_DONE;
}

// Every positional argument after PATH is one composition, handed to the plug-in in order.
int run_palette(const command_line& line) {
    if (line.positional.size() < 2) {
        throw usage_error("palette takes PATH and at least one COMPOSITION");
    }
    ruvo_plugin_host::palette_options palette;
    for (std::size_t i = 1; i < line.positional.size(); ++i) {
        palette.compositions.push_back(from_argument(line.positional[i], "COMPOSITION"));
    }
    // --window is read as a 64-bit unsigned number and --value as a 32-bit signed one, so only
    // --value takes negative numbers. All options are checked before the plug-in is loaded.
    palette.window = whole_number_option<std::uint64_t>(line, "--window", 0);
    palette.value = whole_number_option<std::int32_t>(line, "--value", 0);
    palette.start_ms = number_option(line, "--start-ms", ruvo_plugin_host::PALETTE_START_MS);
    palette.timeout_ms =
        number_option(line, "--timeout-ms", ruvo_plugin_host::PALETTE_DELIVERY_LIMIT_MS);
    const std::string& path = line.positional[0];
    loaded_plugin plugin = ruvo_plugin_host::load_plugin(path, plugin_family_filter::any);
    // The status comes straight from ruvo_plugin_host::run_palette, which decides whether the run
    // counts as failed.
    return ruvo_plugin_host::run_palette(
        plugin, path, palette, [](const u16string& composition, const std::string& document) {
            // Called once for each composition with its palette document; the header is the
            // composition flattened by one_line, and the flush makes each result appear as it
            // arrives.
            print_document(one_line(composition), document);
            std::cout.flush();
        });
}

// The languages come from the framework's language table.
std::string main_help_intro() {
    // Built at run time because the list of script languages comes from the framework.
    return "Hosts one plug-in (a bundle folder or a " + ruvo_plugin::script_language_list() +
           " script) the way the input\n"
           "method does: finds out its kind, loads it on a worker thread and runs it.\n"
           "\n";
}
// Printed in main_help after the list of command summaries.
constexpr const char* MAIN_HELP_REST =
    "\n"
    "Texts on the command line are UTF-8. A script plug-in is taken as one of the direct\n"
    "family unless --family rt is given. Script plug-ins use their own folders below\n"
    "${XDG_DATA_HOME:-~/.local/share}/ruvo. That an interpreter runs the script runner\n"
    "is checked once and remembered in ${XDG_CACHE_HOME:-~/.cache}/ruvo/syntax_checks\n"
    "until the interpreter or the runner changes; a failed check is tried again.\n"
    "\n"
    "Exit status: 0 done, 1 the plug-in could not be loaded or run, 2 wrong usage.\n";

// --script-limit-ms, left out of the help, shortens a script's own run limit of about 60 seconds
// so that tests can reach it.
const std::vector<command>& commands() {
    // Built once, on the first call, and kept for the life of the program, so the pointers
    // returned by find_command stay valid. The order of the rows sets the order in both synopsis
    // and main_help.
    static const std::vector<command> table = {
        {"info",
         "describes the plug-in, one \"key: value\" line per fact",
         "info PATH [--family direct|rt]\n",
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
         "error and the exit status is 1.\n",
         {"--family"},
         &run_info},
        {"run",
         "runs one conversion request and prints the answer documents",
         "run PATH COMPOSITION [--reading R] [--generation-id N] [--plugin-index N]\n"
         "                [--timeout-ms MS] [--family direct|rt]\n"
         "                [--document xml1|xml2|rt|rt-error]\n",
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
         "COMPOSITION \"-\" reads one composition a line from standard input and prints each\n"
         "answer in turn, all from the same host: a script plug-in then answers through its\n"
         "warm interpreter, started on the first line (lines read before it is up, and a\n"
         "single COMPOSITION, start the interpreter for their one call instead).\n"
         "\n"
         "Texts longer than a request holds (200 UTF-16 code units) are cut. A palette plug-in\n"
         "answers through notifications rather than documents: run refuses it (exit status 1);\n"
         "use ruvo-plugin palette.\n",
         {"--reading", "--generation-id", "--plugin-index", "--timeout-ms", "--family",
          "--document", "--script-limit-ms"},
         &run_request},
        {"callback",
         "tells the plug-in that one of its candidates was chosen",
         "callback PATH CANDIDATE COMPOSITION [--timeout-ms MS]\n",
         "Usage: ruvo-plugin callback PATH CANDIDATE COMPOSITION [--timeout-ms MS]\n"
         "\n"
         "Tells a plug-in of the direct family that offers a callback that CANDIDATE was chosen\n"
         "while converting COMPOSITION. Prints nothing. A plug-in without a callback is an error\n"
         "(exit status 1).\n"
         "\n"
         "  --timeout-ms MS  give up after MS milliseconds (default 65000)\n",
         {"--timeout-ms"},
         &run_callback},
        {"preference",
         "runs the plug-in's preference (settings) function",
         "preference PATH [--family direct|rt] [--timeout-ms MS]\n",
         "Usage: ruvo-plugin preference PATH [--family direct|rt] [--timeout-ms MS]\n"
         "\n"
         "Runs the plug-in's preference (settings) function. A plug-in without one is an error\n"
         "(exit status 1).\n"
         "\n"
         "  --family direct|rt  try only that family's kinds\n"
         "  --timeout-ms MS     give up after MS milliseconds (default 65000)\n",
         {"--family", "--timeout-ms"},
         &run_preference},
        {"palette",
         "runs a palette plug-in and prints what it sends for each composition",
         "palette PATH COMPOSITION... [--window N] [--value N] [--start-ms MS]\n"
         "                    [--timeout-ms MS]\n",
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
         "A plug-in that is no palette plug-in is an error (exit status 1); use run for it.\n",
         {"--window", "--value", "--start-ms", "--timeout-ms"},
         &run_palette},
    };
    return table;
}

// A linear, exact and case-sensitive match; returns nullptr for a name that is not in the table.
const command* find_command(const std::string& name) {
    for (const command& entry : commands()) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

// Every command's usage lines, as the tool shows them after a usage error.
std::string synopsis() {
    // The first usage line of each row gets "  ruvo-plugin " in front of it and continuation lines
    // get two spaces, so the padding already inside run's second and third lines keeps them
    // aligned under the first.
    std::string text = "Usage:\n";
    for (const command& entry : commands()) {
        std::string_view usage = entry.usage;
        bool first = true;
        while (!usage.empty()) {
            const std::size_t end = usage.find('\n') + 1;
            text += (first ? "  ruvo-plugin " : "  ");
            text += usage.substr(0, end);
            usage.remove_prefix(end);
            first = false;
        }
    }
    return text + "  ruvo-plugin [COMMAND] --help\n";
}

std::string main_help() {
    std::string text = main_help_intro();
    for (const command& entry : commands()) {
        std::string name = entry.name;
        // resize pads each name with spaces to 12 columns so that the summaries line up;
        // "preference", the longest name, is 10 characters.
        name.resize(12, ' ');
        text += "  " + name + entry.summary + "\n";
    }
    return text + MAIN_HELP_REST;
}

}  // namespace

// serve is checked before anything else, so it skips command-line parsing, the warm-interpreter
// setting and the exception handling below.
int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "serve") {  // the input-method bridge's host
        return ruvo_plugin_host::serve_main(std::vector<std::string>(argv + 2, argv + argc));
    }
    // One call per process: a warm interpreter would only add its start to the call. The many
    // readings of "run PLUGIN -" turn it back on.
    ruvo_plugin::warm_interpreter::set_enabled(false);
    try {
        const command_line line = parse_command_line(argc, argv);
        // chosen is null only when --help came before any command; parse_command_line throws for
        // an unknown name.
        const command* chosen = line.command.empty() ? nullptr : find_command(line.command);
        if (line.help) {
            // --help alone prints the main help followed by the synopsis, while COMMAND --help
            // prints only that row's help, even when the positional arguments are wrong, because
            // the handlers check their counts.
            std::cout << (chosen != nullptr ? std::string(chosen->help)
                                            : main_help() + "\n" + synopsis());
            return EXIT_DONE;
        }
        // When help was not asked for, parse_command_line has already required a known command, so
        // chosen is not null here.
        return chosen->handler(line);
    } catch (const usage_error& error) {
        std::cerr << "ruvo-plugin: " << error.what() << "\n\n" << synopsis();
        return EXIT_USAGE;
    } catch (const host_failure& error) {
        // Printed without a prefix or newline because every host_failure thrown here already
        // carries "ruvo-plugin: " and a trailing newline.
        std::cerr << error.what();
        return EXIT_FAILED;
    } catch (const std::exception& error) {
        std::cerr << "ruvo-plugin: " << error.what() << "\n";
        return EXIT_FAILED;
    }
}
