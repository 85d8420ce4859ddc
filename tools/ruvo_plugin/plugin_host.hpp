#pragma once
// What ruvo-plugin does with one plug-in, apart from reading its command line and printing:
// find its kind, load and describe it, run a request, a callback, the preference function or a
// palette cycle on workers that can be abandoned, and unload it. A library of its own
// (ruvo_plugin_host_core), so that tests can drive a plug-in the way the tool does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"
#include "ruvo/plugin_framework/receive_data.hpp"

namespace ruvo_plugin_host {

using ruvo_plugin::u16string;

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// A script run gives up by itself after 601 passes of 100 ms; the host waits a little longer
// so that a script's own limit, which also cleans up after it, strikes first.
inline constexpr std::uint32_t DEFAULT_TIMEOUT_MS = 65000;
// After a time-out, how long a plug-in may take to notice its quit flag before its worker is
// cancelled, and how long the cancelled worker may take to clean up.
inline constexpr std::uint32_t QUIT_GRACE_MS = 1000;
inline constexpr std::uint32_t UNWIND_LIMIT_MS = 5000;
// Unloading gets the load sequence's limit.
inline constexpr std::uint32_t DESTROY_LIMIT_MS = ruvo_plugin::module_thread_access::LOAD_LIMIT_MS;
// A palette run registers its observer and either returns or keeps running until it is told
// to quit; nothing says when the observer is in place, so requests wait this long for the run
// to return, then go out to a run that is still going.
inline constexpr std::uint32_t PALETTE_START_MS = 1000;
// The palette message's own limit for delivering one request.
inline constexpr std::uint32_t PALETTE_DELIVERY_LIMIT_MS = 30000;

// Wrong use of the command line; what() is the reason (exit status 2).
class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plug-in that could not be loaded or run; what() is the whole text to print (exit status 1).
class host_failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// After a plug-in call was abandoned, its thread was cancelled (or still runs) and the objects
// it used are in no known state: prints what there is and ends the process without tearing
// anything down.
[[noreturn]] void leave_now(int status);

// UTF-8 text of the command line as UTF-16; throws usage_error naming `what` when it is not
// valid UTF-8.
u16string from_argument(const std::string& text, const char* what);
// A value on one "key: value" line: line breaks become spaces.
std::string one_line(const u16string& text);

// Which rows of the factory to try.
using ruvo_plugin::plugin_family_filter;

// The plug-in at `path` as the factory builds it, or the reasons it did not.
struct created_plugin {
    std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance> instance;
    std::vector<u16string> load_errors;
};

// Splits `path` into its folder (ending in "/") and its last name, after making it absolute
// (a script runs in the work folder, so a relative path would point elsewhere) and dropping a
// trailing "/" of a bundle folder.
void split_plugin_path(const std::string& path, std::string& folder, std::string& file_name);

// The file in the user's cache folder that keeps successful interpreter checks between runs.
inline constexpr const char* SYNTAX_CHECK_CACHE_FILE_NAME = "syntax_checks";

// Finds the plug-in's kind; successful interpreter checks are kept in the cache file.
created_plugin create_plugin(const u16string& folder, const u16string& file_name,
                             plugin_family_filter family);

// The family's module thread access for `instance`.
std::unique_ptr<ruvo_plugin::module_thread_access> describe_plugin(
    const std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance>& instance);

// Sets the time limit of a script instance's runs (rounded up to 100 ms passes); false when
// the instance is no script.
bool set_script_limit(ruvo_plugin::abstract_ruvo_plugin_instance& instance, std::uint32_t limit_ms);

// A plug-in found, loaded and described.
struct loaded_plugin {
    std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance> instance;
    std::unique_ptr<ruvo_plugin::module_thread_access> access;
};

// Finds the plug-in's kind and runs its load sequence. Throws host_failure with the reasons; a
// load that does not finish in time is reported and ends the process (leave_now).
loaded_plugin load_plugin(const std::string& path, plugin_family_filter family);

// The end of a plug-in's use: run_destroy on a worker, like every other call into it.
void unload_plugin(loaded_plugin& plugin);

// Runs `job` on a worker within the time limit; throws host_failure when it throws. One that
// does not finish is reported and ends the process. `what` names the call in the reports.
void run_plugin_call(const std::function<void()>& job, std::uint32_t timeout_ms, const char* what);

// One conversion request.
struct request_options {
    u16string composition;
    u16string reading;
    std::uint32_t generation_id = 0;
    std::uint32_t plugin_index = 0;
    std::uint32_t timeout_ms = DEFAULT_TIMEOUT_MS;
    std::optional<std::uint32_t> script_limit_ms;
};

struct request_answer {
    std::shared_ptr<ruvo_plugin_receive_data> data;
    // False when the plug-in ran past the limit: the data is then the kind's time-out answer,
    // and the caller ends the process once it has printed it (leave_now).
    bool finished = true;
    // The worker given up on, kept so that nothing of its job is torn down before the process
    // ends.
    std::unique_ptr<ruvo_plugin::abandonable_worker> abandoned_worker;
};

// Runs the request as the input method does: allocates the answer message, runs the plug-in on
// a worker, and on a time-out sets the quit flag, abandons the worker and records the time-out
// in the message. Throws host_failure for a palette plug-in and when the plug-in threw.
request_answer run_request(const loaded_plugin& plugin, const std::string& path,
                           const request_options& options);

// The palette cycle.
struct palette_options {
    std::vector<u16string> compositions;
    std::uint64_t window = 0;
    std::int32_t value = 0;
    std::uint32_t start_ms = PALETTE_START_MS;
    std::uint32_t timeout_ms = PALETTE_DELIVERY_LIMIT_MS;
};

// Starts the palette run on a worker, hands each composition to the plug-in as a request (with
// the same text as its reading) and calls `on_document` with the composition and the palette
// notification document after each; then asks the plug-in to quit and unloads it. Returns the
// exit status; throws host_failure for a plug-in that is no palette plug-in and when a request
// or the run failed. A run that does not end after the quit, or a request given up on, ends
// the process (leave_now) after its report.
int run_palette(loaded_plugin& plugin, const std::string& path, const palette_options& options,
                const std::function<void(const u16string&, const std::string&)>& on_document);

}  // namespace ruvo_plugin_host
