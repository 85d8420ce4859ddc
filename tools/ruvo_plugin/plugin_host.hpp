#pragma once
// What ruvo-plugin does with one plug-in, apart from reading its command line: find its kind,
// load and describe it, and run requests on a worker that can be abandoned.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"

namespace ruvo_plugin_host {

using ruvo_plugin::u16string;

// Runs one job on a ruvo_plugin::thread_access worker. A job that outlives its limit is
// abandoned: the worker is cancelled, and the unwinding ends what the job started (a script's
// interpreter, its runner file). Owned and used by one thread. After abandon() the objects the
// job used are in no known state, so the owner ends the process rather than destroy them.
class abandonable_worker {
public:
    abandonable_worker();
    ~abandonable_worker();
    abandonable_worker(const abandonable_worker&) = delete;
    abandonable_worker& operator=(const abandonable_worker&) = delete;

    // Starts `job` and waits at most `limit_ms` for it. True when it finished in time; an
    // exception it threw is then kept for error(). False on a time-out: the job still runs
    // until abandon(). Only one job per worker.
    bool run(std::function<void()> job, std::uint32_t limit_ms);

    // After a time-out of run(): waits at most `limit_ms` more for the job to finish by itself
    // (a job that keeps running on purpose, such as a palette run). True when it has; its
    // exception is then kept for error().
    bool wait(std::uint32_t limit_ms);

    // After a time-out: waits `grace_ms` for the job to end by itself (a plug-in that polls its
    // quit flag), then cancels the worker and waits at most `unwind_ms` for it to leave. True
    // when the worker is gone; false when it still runs code that cannot be cancelled.
    bool abandon(std::uint32_t grace_ms, std::uint32_t unwind_ms);

    // What the finished job threw; null when it returned.
    std::exception_ptr error() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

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

}  // namespace ruvo_plugin_host
