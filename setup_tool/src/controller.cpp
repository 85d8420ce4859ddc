/*
 * Starts one setup or uninstall run and turns its outcome into an exit status. describe_run reads
 * the command line into a run_description, and run_setup_tool calls launch. launch refuses a
 * second run in two steps, first an exclusive flock on a per-session lock file and then the
 * shared-memory probe. It then publishes its own 4-byte setup-running word and calls the install
 * or uninstall main routine. Whether a run uninstalls depends only on whether a SETUPINFO.XML is
 * found for the bundle, and every exception from launch ends in RUVO_SETUP_EXIT_REFUSED.
 */
#include "ruvo/setup_tool/controller.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/share_memory.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/setup_tool/main_routine.hpp"
#include "ruvo/setup_tool/setup_model.hpp"

namespace fs = std::filesystem;

namespace ruvo_plugin::setup {

namespace {

using string_encode::to_native;
using string_encode::to_u16;

// Closes the lock file (and so releases the lock) when the run ends.
struct lock_file {
    // -1 means no lock file was opened, and the destructor then has nothing to close.
    int fd = -1;
    ~lock_file() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// The kind of the run holding the lock, read without removing its word: true for install.
bool other_run_is_install() {
    // Mode 3, as for the version blocks, opens the word only when it already exists.
    share_memory_utility memory(3, RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY_NAME, 4, true);
    if (!memory.is_valid()) {
        return true;  // a fresh word reads as an install run
    }
    std::int32_t word = 0;
    // A failed mapping leaves word at 0, which reports an install run.
    void* address = memory.lock_share_memory();
    if (address != MAP_FAILED && address != nullptr) {
        std::memcpy(&word, address, sizeof(word));
    }
    memory.unlock_share_memory();
    // Only 0 means install; launch writes 1 for an uninstall run.
    return word == 0;
}

int launch(const run_description& run) {
    const setup_bundle bundle = resolve_bundle(run.bundle);
    const bool uninstall_run = run.uninstall;
    const std::u16string title =
        uninstall_run ? get_setup_model().get_strings().get_uninstaller_alert_title()
                      : get_setup_model().get_platform_strings().get_setup_alert_title();
    // Any /S on the command line sends launch's own alerts to standard error, even when run.silent
    // is false.
    const int silent_flag = run.quiet_launch ? 1 : 0;

    try {
        lock_file guard;
        // An empty path means no folder for the lock was found; the run then goes on without the
        // file lock and relies on the probe alone.
        const std::string lock_path = get_run_lock_path();
        if (!lock_path.empty()) {
            // O_NOFOLLOW refuses a lock path that is a symbolic link, and O_CLOEXEC keeps the
            // descriptor out of child processes; a failed open leaves fd at -1 and skips the lock
            // check.
            guard.fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            paths::give_to_session_user(lock_path);
        }
        // LOCK_NB makes a held lock fail at once instead of waiting; the lock lasts until guard
        // closes the file when launch returns.
        if (guard.fd >= 0 && flock(guard.fd, LOCK_EX | LOCK_NB) != 0) {
            draw_error_message(other_run_is_install()
                                   ? RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_INSTALL
                                   : RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_UNINSTALL,
                               title, silent_flag);
            return RUVO_SETUP_EXIT_REFUSED;
        }

        bool install_found = false;
        std::unique_ptr<setup_running_checker> probe(get_setup_model().create_running_checker());
        // The probe also catches a run that holds no file lock, such as one that found no lock
        // path.
        if (probe->is_setup_running(install_found)) {
            draw_error_message(install_found ? RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_INSTALL
                                             : RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_UNINSTALL,
                               title, silent_flag);
            return RUVO_SETUP_EXIT_REFUSED;
        }
        // The probe is released before this run publishes its own word under the same name.
        probe.reset();

        share_memory_utility published(0, RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY_NAME, 4, true);
        {
            void* address = published.lock_share_memory();
            if (address != MAP_FAILED && address != nullptr) {
                // The value another launch reads back in other_run_is_install.
                const std::int32_t word = uninstall_run ? 1 : 0;
                std::memcpy(address, &word, sizeof(word));
            }
            published.unlock_share_memory();
        }

        // The uninstall routine gets a null bundle; only the install routine uses the resolved
        // one.
        const main_routine_outcome outcome =
            uninstall_run ? uninstall_main_routine(nullptr, run) : setup_main_routine(bundle, run);
        // A non-zero answer means the routine refused or was aborted; a failed result means the
        // run stopped part-way.
        if (outcome.answer != 0) {
            return RUVO_SETUP_EXIT_REFUSED;
        }
        return outcome.result == process_result::failed ? RUVO_SETUP_EXIT_ERROR
                                                        : RUVO_SETUP_EXIT_OK;
    } catch (...) {
        draw_error_message(uninstall_run ? RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_UNKNOWN_ERROR
                                         : RUVO_PLUGIN_SETUP_ALERT_MESSAGE_UNKNOWN_ERROR,
                           title, silent_flag);
        return RUVO_SETUP_EXIT_REFUSED;
    }
}

}  // namespace

// No bundle counts as an uninstall run. Otherwise SETUPINFO.XML in the bundle's resources, or a
// non-directory of that name in the folder holding the bundle, makes it an install; a check that
// errors counts as absent.
bool is_uninstall_run(const setup_bundle& given) {
    const setup_bundle bundle = resolve_bundle(given);
    if (!bundle) {
        return true;
    }
    std::error_code error;
    if (fs::exists(bundle->resource_folder() / "SETUPINFO.XML", error)) {
        return false;
    }
    const fs::path beside =
        to_native(get_own_module_path(bundle) + RUVO_PLUGIN_SETUP_INFO_TEXT_NAME);
    return !(fs::exists(beside, error) && !fs::is_directory(beside, error));
}

run_description describe_run(const setup_bundle& bundle,
                             const std::vector<std::string>& arguments) {
    run_description run;
    run.bundle = resolve_bundle(bundle);
    run.uninstall = is_uninstall_run(run.bundle);
    const auto argument = [&arguments](std::size_t index) {
        return index < arguments.size() ? to_u16(arguments[index]) : std::u16string();
    };
    // /S is argument 1 for an install and argument 2 for an uninstall. For "tool x /S" an
    // uninstall run is silent, while an install run is not, though it still gets quiet_launch from
    // the loop below.
    run.silent = argument(run.uninstall ? 2 : 1) == RUVO_PLUGIN_SETUP_SILENT_ARGUMENT;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        run.quiet_launch = run.quiet_launch || argument(index) == RUVO_PLUGIN_SETUP_SILENT_ARGUMENT;
    }
    if (run.uninstall && run.silent) {
        // The display name is argument 3, read only for a silent uninstall; an empty one counts as
        // not given.
        run.display_name = argument(3);
        run.display_name_given = arguments.size() > 3 && !arguments[3].empty();
    }
    return run;
}

// The file name carries the security session id, so runs in different sessions do not share a
// lock.
std::string get_run_lock_path() {
    std::uint32_t session = 0;
    getSecuritySessionId(&session, true);
    const std::string name = "ruvo-setup-" + std::to_string(session) + ".lock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when it is absolute, a directory and owned by the effective
    // user; otherwise the user library folder holds the file.
    if (runtime && runtime[0] == '/') {
        struct stat info {};
        if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()) {
            return std::string(runtime) + "/" + name;
        }
    }
    const fs::path library = paths::user_library_folder();
    return library.empty() ? std::string() : (library / name).string();
}

bool is_help_request(const std::vector<std::string>& arguments) {
    // Only the first argument is checked, so "tool /S --help" starts a run.
    return arguments.size() > 1 && (arguments[1] == "--help" || arguments[1] == "-h");
}

int run_setup_tool(const run_description& run) {
    try {
        // This catch also covers what launch throws outside its own try, such as from
        // resolve_bundle or the model's title lookup, and exits without an alert.
        return launch(run);
    } catch (...) {
        return RUVO_SETUP_EXIT_REFUSED;
    }
}

}  // namespace ruvo_plugin::setup
