/*
 * Loads, drives and unloads one plug-in for the command-line tool. load_plugin splits the path,
 * has the factory find the plug-in's kind, and runs the load and initialization calls through the
 * family's module thread access. run_request, run_palette and unload_plugin then call into the
 * plug-in on abandonable workers with time limits, and the quit flag is shared between the host
 * and the running call. A call that overruns gets a grace period, then its worker is abandoned,
 * and the process ends through leave_now without tearing anything down. An exception a finished
 * job threw comes back as host_failure.
 */
#include "plugin_host.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <utility>

#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/framework.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/request.hpp"
#include "ruvo/plugin_framework/rt_instance_script.hpp"
#include "ruvo/plugin_message/run_palette.hpp"

namespace ruvo_plugin_host {

namespace {

using instance_pointer = std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance>;

// What a finished job threw, as a host_failure naming the call; nothing when it returned.
void report_error(const ruvo_plugin::abandonable_worker& worker, const std::string& prefix) {
    // A job that returned leaves error() empty. Rethrowing is how what() is reached; anything not
    // derived from std::exception passes through the catch unchanged.
    if (std::exception_ptr error = worker.error()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            throw host_failure(prefix + thrown.what() + "\n");
        }
    }
}

}  // namespace

// std::_Exit runs no atexit handlers or static destructors and flushes nothing. That is why both
// streams and every C stdio stream are flushed first, and why no object an abandoned worker may
// still use is destroyed.
[[noreturn]] void leave_now(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// An empty argument returns at once: below, an empty result is what marks invalid UTF-8, so an
// empty argument would otherwise be rejected.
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

using ruvo_plugin::string_encode::to_utf8;

// In UTF-8 the bytes '\n' and '\r' never occur inside a multi-byte sequence, so replacing bytes
// splits no character. For example, "a\r\nb" becomes "a  b" with two spaces.
std::string one_line(const u16string& text) {
    std::string line = to_utf8(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

// Example: "x/y.bundle/" run from "/w" is normalized to "/w/x/y.bundle/". The trailing '/' is
// popped, giving folder "/w/x/" and file name "y.bundle". The size guard keeps a bare "/" intact.
void split_plugin_path(const std::string& path, std::string& folder, std::string& file_name) {
    std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
    std::string text = absolute.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    const std::size_t slash = text.rfind('/');
    folder = text.substr(0, slash + 1);
    file_name = text.substr(slash + 1);
}

created_plugin create_plugin(const u16string& folder, const u16string& file_name,
                             plugin_family_filter family) {
    // The factory tries only the rows of `family`.
    ruvo_plugin::setup_ruvo_plugin_instance_factory factory(family);
    // Every run is a process of its own: without the kept checks each would start the
    // interpreter twice.
    if (const std::filesystem::path cache = ruvo_plugin::paths::cache_folder(); !cache.empty()) {
        factory.set_syntax_check_cache_file(cache / SYNTAX_CHECK_CACHE_FILE_NAME);
    }
    created_plugin result;
    result.instance = factory.create_instance(folder, file_name);
    if (!result.instance) {
        // Load errors are gathered only when no instance was built.
        result.load_errors = factory.get_load_error_messages();
    }
    return result;
}

std::unique_ptr<ruvo_plugin::module_thread_access> describe_plugin(
    const std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance>& instance) {
    return ruvo_plugin::plugin_framework_for(instance->family())
        .create_module_thread_access(instance);
}

bool set_script_limit(ruvo_plugin::abstract_ruvo_plugin_instance& instance,
                      std::uint32_t limit_ms) {
    // Rounds up to whole 100 ms passes: 250 ms gives (250 + 99) / 100 = 3 passes, and 0 gives 0.
    // Widening to 64 bits keeps the +99 from overflowing near UINT32_MAX.
    const int passes = static_cast<int>((static_cast<std::uint64_t>(limit_ms) + 99) / 100);
    return instance.set_script_pass_limit(passes);
}

loaded_plugin load_plugin(const std::string& path, plugin_family_filter family) {
    std::string folder;
    std::string file_name;
    split_plugin_path(path, folder, file_name);
    created_plugin created =
        create_plugin(from_argument(folder, "PATH"), from_argument(file_name, "PATH"), family);
    if (!created.instance) {
        std::string reasons;
        for (const u16string& text : created.load_errors) {
            reasons += to_utf8(text) + "\n";
        }
        // The factory may reject every kind without giving a reason, so a generic line stands in.
        if (reasons.empty()) {
            reasons = "ruvo-plugin: " + path + ": no plug-in kind accepts this file\n";
        }
        throw host_failure(reasons);
    }
    loaded_plugin plugin;
    plugin.instance = created.instance;
    plugin.access = describe_plugin(created.instance);
    bool loaded = false;
    // Any exception from the load call is reported as a load that did not finish in time, and the
    // process ends instead of returning a failure.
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

void unload_plugin(loaded_plugin& plugin) {
    ruvo_plugin::abandonable_worker worker;
    // The lambda captures its own copy of the shared pointer, so the instance stays alive for as
    // long as the worker's job does.
    instance_pointer instance = plugin.instance;
    if (!worker.run([instance] { instance->run_destroy(); }, DESTROY_LIMIT_MS)) {
        // Destroy has no quit flag: the worker simply gets QUIT_GRACE_MS, is then cancelled, and
        // gets UNWIND_LIMIT_MS to unwind.
        worker.abandon(QUIT_GRACE_MS, UNWIND_LIMIT_MS);
        std::cerr << "ruvo-plugin: unloading the plug-in did not finish within " << DESTROY_LIMIT_MS
                  << " ms\n";
        leave_now(EXIT_FAILED);
    }
}

void run_plugin_call(const std::function<void()>& job, std::uint32_t timeout_ms, const char* what) {
    ruvo_plugin::abandonable_worker worker;
    if (!worker.run(job, timeout_ms)) {
        worker.abandon(QUIT_GRACE_MS, UNWIND_LIMIT_MS);
        std::cerr << "ruvo-plugin: the " << what << " did not finish within " << timeout_ms
                  << " ms\n";
        leave_now(EXIT_FAILED);
    }
    // Reached only when the job finished; if it threw, the exception becomes host_failure prefixed
    // with "the <what> failed: ".
    report_error(worker, std::string("ruvo-plugin: the ") + what + " failed: ");
}

request_answer run_request(const loaded_plugin& plugin, const std::string& path,
                           const request_options& options) {
    // Palette plug-ins are turned away before anything is allocated or changed.
    if (plugin.access->thread_call_is_enable_palette()) {
        throw host_failure("ruvo-plugin: " + path +
                           ": a palette plug-in answers through notifications; use "
                           "ruvo-plugin palette PATH COMPOSITION...\n");
    }
    // The result of set_script_limit is ignored, so a plug-in that is no script keeps running
    // under its own limit.
    if (options.script_limit_ms) {
        set_script_limit(*plugin.instance, *options.script_limit_ms);
    }

    instance_pointer instance = plugin.instance;
    // The message and request are created outside the worker and captured by shared pointer. They
    // outlive the job, and the message is read after it.
    std::shared_ptr<abstract_ruvo_plugin_message> message =
        instance->alloc_ruvo_plugin_message(0, 0);
    auto request = std::make_shared<ruvo_direct_plugin_request>();
    request->composition_string.assign(options.composition);
    request->reading_string.assign(options.reading);
    std::shared_ptr<abstract_quit_flag> quit = std::make_shared<direct_quit_flag>();

    // The worker is kept on the heap so that, once abandoned, it can be moved into the answer
    // rather than destroyed here.
    auto worker = std::make_unique<ruvo_plugin::abandonable_worker>();
    request_answer answer;
    answer.finished = worker->run(
        [instance, message, request, quit] { instance->run_processing(message, *request, quit); },
        options.timeout_ms);
    if (!answer.finished) {
        // Ask the plug-in to stop, end its worker, and only then record the time-out, so that
        // the message is never written by two threads at once.
        quit->set(true);
        worker->abandon(QUIT_GRACE_MS, UNWIND_LIMIT_MS);
        instance->set_plugin_error_data(message);
        answer.abandoned_worker = std::move(worker);
    } else {
        report_error(*worker, "ruvo-plugin: the request failed: ");
    }
    // Read in both branches: after a time-out, the message holds what set_plugin_error_data
    // recorded.
    answer.data =
        instance->get_plugin_receive_data(message, options.generation_id, options.plugin_index);
    return answer;
}

int run_palette(loaded_plugin& plugin, const std::string& path, const palette_options& options,
                const std::function<void(const u16string&, const std::string&)>& on_document) {
    // Palette calls exist only on the direct instance, so any other kind fails with the same
    // message as a plug-in whose palette is not enabled.
    auto direct =
        std::dynamic_pointer_cast<ruvo_plugin::ruvo_direct_plugin_instance>(plugin.instance);
    if (!direct || !plugin.access->thread_call_is_enable_palette()) {
        throw host_failure("ruvo-plugin: " + path +
                           ": the plug-in is no palette plug-in; use ruvo-plugin run\n");
    }

    std::shared_ptr<abstract_ruvo_plugin_message> message =
        direct->alloc_ruvo_plugin_message(options.window, options.value);
    // The delivery limit is set only when the message is the run-palette kind.
    if (auto* palette = dynamic_cast<ruvo_plugin_message_run_palette*>(message.get())) {
        palette->set_delivery_limit_ms(options.timeout_ms);
    }
    std::shared_ptr<abstract_quit_flag> quit = std::make_shared<direct_quit_flag>();
    // The run itself gets an empty request: the compositions follow as requests of their own.
    auto start_request = std::make_shared<ruvo_direct_plugin_request>();
    ruvo_plugin::abandonable_worker run_worker;
    // A false result is expected here: the run may keep going until it is told to quit. After
    // start_ms the requests go out anyway.
    const bool run_ended =
        run_worker.run([direct, message, start_request,
                        quit] { direct->run_processing(message, *start_request, quit); },
                       options.start_ms);

    bool gave_up_a_request = false;
    std::string failure;
    try {
        for (const u16string& composition : options.compositions) {
            ruvo_direct_plugin_request request;
            request.composition_string.assign(composition);
            request.reading_string.assign(composition);
            // The palette message gives up on a request by itself and says nothing; one that
            // took the whole limit is taken as given up.
            const auto sent = std::chrono::steady_clock::now();
            direct->set_plugin_request_data(message, request);
            // Example: with a 30000 ms limit, a delivery that took 30000 ms or more counts as
            // given up, even if the plug-in answered right at the edge.
            if (std::chrono::steady_clock::now() - sent >=
                std::chrono::milliseconds(options.timeout_ms)) {
                gave_up_a_request = true;
                std::cerr << "ruvo-plugin: the plug-in did not finish the request \""
                          << one_line(composition) << "\" within " << options.timeout_ms << " ms\n";
            }
            // Called even for a request that was given up on, with whatever palette data the
            // message holds at that point.
            on_document(composition, direct->get_plugin_receive_palette_data(message));
        }
    } catch (const std::exception& error) {
        // The run may still be going: end it below before reporting.
        failure = std::string("ruvo-plugin: a request failed: ") + error.what() + "\n";
    }

    // The quit request is sent even after a failed request, because the run must still be ended; a
    // quit request that overruns ends the process.
    run_plugin_call([direct] { direct->set_quit_request_for_palette(); }, DESTROY_LIMIT_MS,
                    "quit request");
    quit->set(true);
    // A run that already returned within start_ms needs no wait. Otherwise the run gets timeout_ms
    // to end once both the quit request and the flag have been given.
    if (!run_ended && !run_worker.wait(options.timeout_ms)) {
        run_worker.abandon(QUIT_GRACE_MS, UNWIND_LIMIT_MS);
        std::cerr << failure << "ruvo-plugin: the palette run did not end within "
                  << options.timeout_ms << " ms of the quit\n";
        leave_now(EXIT_FAILED);
    }
    // The run's own exception is added after any request failure, so the report lists both.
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
    // The plug-in is unloaded before failures are thrown, so it is destroyed even when the run
    // reports one.
    unload_plugin(plugin);
    if (!failure.empty()) {
        throw host_failure(failure);
    }
    return EXIT_DONE;
}

}  // namespace ruvo_plugin_host
