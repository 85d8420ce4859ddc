/*
 * Drives install and uninstall runs, reporting to a progress object: process_start first, then
 * messages and rates, and process_end exactly once with one process_result, also after an
 * exception. After an install, the presence of a plug-in bridge on the session bus decides whether
 * a logout is asked for. Both managers share the pause used before and after the final rate, which
 * tests may shorten.
 */
#include "ruvo/setup_tool/process_manager.hpp"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "ruvo/platform/plugin_bridge_protocol.hpp"
#include "ruvo/platform/thread_access.hpp"
#include "ruvo/setup_tool/install_copy.hpp"

namespace ruvo_plugin {

namespace {

// Read before and after the final rate of 100; atomic so it may be set and read from different
// threads.
std::atomic<int> final_pause_ms{500};

// A bus that does not answer must not hold the end of an install for long.
constexpr std::uint64_t BRIDGE_QUERY_LIMIT_USEC = 1000000;

// True when an input-method bridge that loads new plug-ins by itself runs in this session: it
// owns its well-known name on the session bus. The call is driven here with its own deadline:
// a blocking call would first wait out the bus's start-up, which has a limit of its own of
// 90 seconds.
bool plugin_bridge_running() {
    // A session bus that cannot be opened counts as no bridge.
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    struct answer {
        // done is set by the reply callback; owned receives the D-Bus boolean, which sd-bus reads
        // into an int.
        bool done = false;
        int owned = 0;
    } result;
    // An error reply or an unreadable body still marks the call done, with owned at 0, so the loop
    // below ends.
    const auto on_reply = [](sd_bus_message* reply, void* data, sd_bus_error*) -> int {
        auto* got = static_cast<answer*>(data);
        got->done = true;
        if (sd_bus_message_is_method_error(reply, nullptr) ||
            sd_bus_message_read(reply, "b", &got->owned) < 0) {
            got->owned = 0;
        }
        return 0;
    };
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameHasOwner") >= 0 &&
        sd_bus_message_append(call, "s", ruvo_plugin::bridge_protocol::BUS_NAME) >= 0 &&
        sd_bus_call_async(bus, nullptr, call, on_reply, &result, BRIDGE_QUERY_LIMIT_USEC) >= 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds(BRIDGE_QUERY_LIMIT_USEC);
        // Processes pending messages and, when none were handled, waits for at most the time left;
        // the deadline or any bus error ends the loop with done still false.
        while (!result.done) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) {
                break;
            }
            if (processed == 0 && sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) < 0) {
                break;
            }
        }
    }
    sd_bus_message_unref(call);
    sd_bus_close_unref(bus);
    // True only when an answer came back and the name has an owner.
    return result.done && result.owned != 0;
}

// Integer percentage clamped at 100, with 100 for a total of 0; step 3 of 8 gives 300/8 = 37.
unsigned rate_of(unsigned long long step, unsigned long long total) {
    if (total == 0) {
        return 100;
    }
    const unsigned long long rate = step * 100ULL / total;
    return static_cast<unsigned>(rate > 100 ? 100 : rate);
}

}  // namespace

struct ruvo_direct_boot_utility::impl {
    bool flag = false;
};
ruvo_direct_boot_utility::ruvo_direct_boot_utility(bool flag)
    : impl_(std::make_unique<impl>(impl{flag})) {}
ruvo_direct_boot_utility::~ruvo_direct_boot_utility() = default;
void ruvo_direct_boot_utility::boot() {}
bool ruvo_direct_boot_utility::is_require_restart() const {
    // Without a bridge the input method picks up new plug-ins only at the next login.
    return !plugin_bridge_running();
}

setup_process_manager& setup_process_manager::getInstance() {
    static setup_process_manager instance;
    return instance;
}

void setup_process_manager::set_final_pause_ms_for_testing(int milliseconds) {
    final_pause_ms = milliseconds;
}

// Copies, records and runs the setup of each loaded plug-in in order, then copies the uninstaller,
// and ends with logout, next_application or ok in that order of precedence.
void setup_process_manager::process_start(std::unique_ptr<abstract_ruvo_plugin_progress>& progress,
                                          const std::vector<setup_info_ptr>& records,
                                          const setup::setup_bundle& bundle) const {
    progress->process_start();
    try {
        progress->set_progress_message(RUVO_PLUGIN_SETUP_PROGRESS_MESSAGE_CHECKING);
        ruvo_direct_boot_utility boot_utility(true);
        const unsigned total = setup::get_module_total_count(records);
        progress->set_progress_message(RUVO_PLUGIN_SETUP_PROGRESS_MESSAGE_RUNNING);
        unsigned counter = 0;
        bool logout = false;
        bool next_application = false;

        for (const auto& record : records) {
            // Records that are not loaded are skipped entirely.
            if (!record->is_loaded) {
                continue;
            }
            const std::u16string destination = setup::get_plugin_setup_path(true, record);
            const setup::install_data data = setup::copy_directory(
                bundle, record->plugin_file_name, destination, record->plugin_folder_path,
                destination, total, counter, progress.get());
            setup::save_plugin_install_info(bundle, record, data, destination);
            if (data.logout) {
                logout = true;
            }
            // The setup answer maps 0 to nothing, 1 to logout and 2 to next_application; any other
            // value aborts the run as failed.
            switch (setup::run_plugin_setup_process(data.module_path)) {
                case 0:
                    break;
                case 1:
                    logout = true;
                    break;
                case 2:
                    next_application = true;
                    break;
                default:
                    throw std::runtime_error(
                        "error : setup_process_manager::process_start() run_plugin_setup_process() "
                        "fault.");
            }
            // A plug-in whose mode is not set yet asks for the next application, and its mode is
            // set.
            if (!setup::get_plugin_mode(record)) {
                next_application = true;
                setup::set_plugin_mode(record);
            }
        }

        switch (setup::copy_uninstall_tool_module(bundle)) {
            case 0:
                break;
            case 1:
                logout = true;
                break;
            default:
                throw std::runtime_error(
                    "error : setup_process_manager::process_start() copy_uninstall_tool_module() "
                    "fault.");
        }
        boot_utility.boot();
        // A missing bridge always asks for logout; the old manager process is looked for only when
        // no logout is due yet.
        if (boot_utility.is_require_restart()) {
            logout = true;
        } else if (!logout && setup::is_exist_old_version_manager_process()) {
            logout = true;
        }
        utility::sleep(final_pause_ms);
        progress->set_progress_rate(100);
        utility::sleep(final_pause_ms);
        progress->process_end(logout             ? process_result::logout
                              : next_application ? process_result::next_application
                                                 : process_result::ok);
    } catch (...) {
        try {
            progress->set_progress_message(RUVO_PLUGIN_SETUP_PROGRESS_MESSAGE_ERROR);
        } catch (...) {
        }
        progress->process_end(process_result::failed);
    }
}

uninstall_process_manager& uninstall_process_manager::getInstance() {
    static uninstall_process_manager instance;
    return instance;
}

void uninstall_process_manager::process_start(
    std::unique_ptr<abstract_ruvo_plugin_progress>& progress,
    const std::vector<uninstall_info_ptr>& records, bool all,
    const setup::setup_bundle& bundle) const {
    progress->process_start();
    try {
        progress->set_progress_message(RUVO_PLUGIN_UNINSTALL_PROGRESS_MESSAGE_CHECKING);
        ruvo_direct_boot_utility boot_utility(true);
        // Counts one step per file, folder and record, plus one more; the extra step keeps the
        // rate under 100 until the final set. For records with 3 files and 1 folder, and with 2
        // folders, the total is 9, and the 8 steps taken end at 88.
        unsigned long long total = 1;
        for (const auto& record : records) {
            total += record->install_files.size() + record->install_folders.size() + 1;
        }
        progress->set_progress_message(RUVO_PLUGIN_UNINSTALL_PROGRESS_MESSAGE_RUNNING);
        process_result state = process_result::ok;
        unsigned long long step = 0;
        const auto advance = [&](int answer) {
            ++step;
            progress->set_progress_rate(rate_of(step, total));
            // An error, once seen, is kept; otherwise a logout need wins over plain success.
            if (answer == 2) {
                state = process_result::failed;
            } else if (state == process_result::ok && answer == 1) {
                state = process_result::logout;
            }
        };

        for (const auto& record : records) {
            // Each plug-in's own uninstall runs before any file is deleted; 1 asks for logout only
            // while nothing worse was seen, and any value but 0 or 1 aborts.
            switch (
                setup::run_plugin_uninstall_process(record->plugin_path + record->plugin_name)) {
                case 0:
                    break;
                case 1:
                    if (state == process_result::ok) {
                        state = process_result::logout;
                    }
                    break;
                default:
                    throw std::runtime_error(
                        "error : uninstall_process_manager::process_start() "
                        "run_plugin_uninstall_process() fault.");
            }
        }
        // All files of all records go before any folder.
        for (const auto& record : records) {
            for (const auto& file : record->install_files) {
                advance(setup::uninstall_file(file));
            }
        }
        for (const auto& record : records) {
            for (const auto& folder : record->install_folders) {
                advance(setup::uninstall_directory(folder));
            }
        }
        progress->set_progress_message(RUVO_PLUGIN_UNINSTALL_PROGRESS_MESSAGE_PREFERENCES);
        for (const auto& record : records) {
            setup::uninstall_tessaly_online_update(bundle, record);
            bool removed = true;
            for (const auto& [domain, key] : record->setup_info_keys) {
                // The call comes before &&, so every key is deleted even after an earlier one
                // failed.
                removed = setup::delete_preference_info(domain, key) && removed;
            }
            // One step per record, as the total counts it.
            advance(removed ? 0 : 2);
        }
        // Only a full uninstall clears all setup info and the uninstaller; an answer of 2 from the
        // uninstaller removal aborts.
        if (all) {
            setup::delete_all_setup_info();
            if (setup::delete_uninstall_tool_module() == 2) {
                throw std::runtime_error(
                    "error : uninstall_process_manager::process_start() "
                    "delete_uninstall_tool_module() fault.");
            }
        }
        boot_utility.boot();
        process_result result = state;
        // A failure stays failed; otherwise a missing bridge, a logout need or an old manager
        // process turns the result into logout.
        if (state != process_result::failed) {
            if (boot_utility.is_require_restart() || state == process_result::logout ||
                setup::is_exist_old_version_manager_process()) {
                result = process_result::logout;
            }
        }
        utility::sleep(final_pause_ms);
        progress->set_progress_rate(100);
        utility::sleep(final_pause_ms);
        progress->process_end(result);
    } catch (...) {
        try {
            progress->set_progress_message(RUVO_PLUGIN_UNINSTALL_PROGRESS_MESSAGE_ERROR);
        } catch (...) {
        }
        progress->process_end(process_result::failed);
    }
}

}  // namespace ruvo_plugin
