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
#include "text_conversion.hpp"

namespace fs = std::filesystem;

namespace ruvo_plugin::setup {

namespace {

using text_conversion::to_native;

// Closes the lock file (and so releases the lock) when the run ends.
struct lock_file {
    int fd = -1;
    ~lock_file() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// The kind of the run holding the lock, read without removing its word: true for install.
bool other_run_is_install() {
    share_memory_utility memory(3, RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY_NAME, 4, true);
    if (!memory.is_valid()) {
        return true;  // a fresh word reads as an install run
    }
    std::int32_t word = 0;
    void* address = memory.lock_share_memory();
    if (address != MAP_FAILED && address != nullptr) {
        std::memcpy(&word, address, sizeof(word));
    }
    memory.unlock_share_memory();
    return word == 0;
}

int launch(const setup_bundle& given) {
    const setup_bundle bundle = resolve_bundle(given);
    const bool uninstall_run = is_uninstall_run(bundle);
    const std::u16string title =
        uninstall_run ? get_setup_model().get_strings().get_uninstaller_alert_title()
                      : get_setup_model().get_platform_strings().get_setup_alert_title();
    // The running message is silenced by "/S" anywhere on the command line.
    bool silent = false;
    for (int index = 0; index < get_argument_count(); ++index) {
        silent = silent || get_argument(index) == RUVO_PLUGIN_SETUP_SILENT_ARGUMENT;
    }
    const int silent_flag = silent ? 1 : 0;

    try {
        lock_file guard;
        const std::string lock_path = get_run_lock_path();
        if (!lock_path.empty()) {
            guard.fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            paths::give_to_session_user(lock_path);
        }
        if (guard.fd >= 0 && flock(guard.fd, LOCK_EX | LOCK_NB) != 0) {
            draw_error_message(other_run_is_install()
                                   ? RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_INSTALL
                                   : RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_UNINSTALL,
                               title, silent_flag);
            return RUVO_SETUP_EXIT_REFUSED;
        }

        bool install_found = false;
        std::unique_ptr<setup_running_checker> probe(get_setup_model().create_running_checker());
        if (probe->is_setup_running(install_found)) {
            draw_error_message(install_found ? RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_INSTALL
                                             : RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_UNINSTALL,
                               title, silent_flag);
            return RUVO_SETUP_EXIT_REFUSED;
        }
        probe.reset();

        share_memory_utility published(0, RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY_NAME, 4, true);
        {
            void* address = published.lock_share_memory();
            if (address != MAP_FAILED && address != nullptr) {
                const std::int32_t word = uninstall_run ? 1 : 0;
                std::memcpy(address, &word, sizeof(word));
            }
            published.unlock_share_memory();
        }

        const int answer =
            uninstall_run ? uninstall_main_routine(nullptr) : setup_main_routine(bundle);
        if (answer != 0) {
            return RUVO_SETUP_EXIT_REFUSED;
        }
        return last_process_result() == 3 ? RUVO_SETUP_EXIT_ERROR : RUVO_SETUP_EXIT_OK;
    } catch (...) {
        draw_error_message(uninstall_run ? RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_UNKNOWN_ERROR
                                         : RUVO_PLUGIN_SETUP_ALERT_MESSAGE_UNKNOWN_ERROR,
                           title, silent_flag);
        return RUVO_SETUP_EXIT_REFUSED;
    }
}

}  // namespace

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

bool is_silent_run(bool uninstall_run, const std::vector<std::string>& arguments) {
    const std::size_t position = uninstall_run ? 2 : 1;
    return arguments.size() > position && arguments[position] == "/S";
}

std::string get_run_lock_path() {
    std::uint32_t session = 0;
    getSecuritySessionId(&session, true);
    const std::string name = "ruvo-setup-" + std::to_string(session) + ".lock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat info {};
        if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()) {
            return std::string(runtime) + "/" + name;
        }
    }
    const fs::path library = paths::user_library_folder();
    return library.empty() ? std::string() : (library / name).string();
}

int run_setup_tool(const setup_bundle& bundle) {
    try {
        return launch(bundle);
    } catch (...) {
        return RUVO_SETUP_EXIT_REFUSED;
    }
}

}  // namespace ruvo_plugin::setup
