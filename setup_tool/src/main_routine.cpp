/*
 * Runs the whole setup and uninstall flows, in silent or dialog mode, and returns a code paired
 * with an optional process_result. Each flow checks its preconditions in a fixed order and refuses
 * with code 1 and no result at the first one that fails. Records are then chosen either all at
 * once (silent) or through the registered list pages. Chosen records go either to the singleton
 * process manager with a silent progress object, whose result result_of reads back, or to the
 * progress page, whose result the quit page then shows.
 */
#include "ruvo/setup_tool/main_routine.hpp"

#include <memory>

#include "ruvo/platform/string_utility.hpp"
#include "ruvo/setup_tool/dialog_rapper.hpp"
#include "ruvo/setup_tool/process_manager.hpp"
#include "ruvo/setup_tool/progress.hpp"
#include "ruvo/setup_tool/setup_info_collection.hpp"
#include "ruvo/setup_tool/setup_model.hpp"
#include "ruvo/setup_tool/uninstall_info_reader.hpp"

namespace ruvo_plugin {

namespace {

// Only a silent progress carries a result; any other progress object counts as failed.
process_result result_of(const std::unique_ptr<abstract_ruvo_plugin_progress>& progress) {
    const auto* silent = dynamic_cast<const ruvo_plugin_progress_silent*>(progress.get());
    return silent ? silent->get_result() : process_result::failed;
}

// A refusal is code 1 with no result, while ordinary endings, even with a failed result, are code
// 0.
main_routine_outcome refused() {
    return {1, std::nullopt};
}

bool is_rt_record(const ruvo_plugin_module_setup_info& record) {
    return dynamic_cast<const ruvo_plugin_rt_module_setup_info*>(&record) != nullptr;
}

// Warns when an install would bring a family above its limit; reinstalls do not count.
void check_installed_limit(const std::vector<setup_info_ptr>& chosen) {
    // Counts installed records per family, then adds each chosen record that module_info_functor
    // matches to no installed one. Example: if the limit were 10, with nine direct plug-ins
    // installed and two new direct ones chosen, the direct count is 11 and the warning appears,
    // but the install is not stopped.
    try {
        const auto installed = setup::read_plugin_uninstall_info_list(setup::get_setup_model());
        int direct_count = 0;
        int rt_count = 0;
        for (const auto& record : installed) {
            // Any installed record that is not rt counts as direct.
            if (dynamic_cast<const ruvo_plugin_rt_module_uninstall_info*>(record.get())) {
                ++rt_count;
            } else {
                ++direct_count;
            }
        }
        for (const auto& record : chosen) {
            const setup::module_info_functor same(*record);
            bool reinstall = false;
            for (const auto& known : installed) {
                if (same(*known)) {
                    reinstall = true;
                    break;
                }
            }
            if (!reinstall) {
                ++(is_rt_record(*record) ? rt_count : direct_count);
            }
        }
        if (direct_count > RUVO_PLUGIN_SETUP_MAX_INSTALLED_PER_FAMILY ||
            rt_count > RUVO_PLUGIN_SETUP_MAX_INSTALLED_PER_FAMILY) {
            // Shown in dialog form, since only the interactive path calls this check.
            setup::draw_error_message(
                std::u16string(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_MAX_COUNT_SETUP1) +
                    utility::convert_integer_to_string(RUVO_PLUGIN_SETUP_MAX_INSTALLED_PER_FAMILY) +
                    RUVO_PLUGIN_SETUP_ALERT_MESSAGE_MAX_COUNT_SETUP2,
                setup::get_setup_model().get_platform_strings().get_setup_alert_title(), 0);
        }
    } catch (...) {
        // The warning is advice only; the install goes on.
    }
}

}  // namespace

main_routine_outcome setup_main_routine(const setup::setup_bundle& bundle,
                                        const setup::run_description& run) {
    const setup::setup_model& model = setup::get_setup_model();
    const std::u16string title = model.get_platform_strings().get_setup_alert_title();
    const bool silent = run.silent;
    const int silent_flag = silent ? 1 : 0;
    // Every refusal before a dialog honours the silent flag and yields the refusal outcome.
    const auto refuse = [&](const std::u16string& message) {
        setup::draw_error_message(message, title, silent_flag);
        return refused();
    };

    // Checks run in this order, and the first failure decides the message: authorization,
    // installed host version, own module path, package description, entry count, and finally at
    // least one loaded plug-in.
    if (!setup::check_authorization()) {
        return refuse(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_UNAUTHORIZED);
    }
    if (setup::get_ruvo_latest_install_version() < model.get_required_ruvo_version()) {
        return refuse(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_REQUIRE_RUVO_VERSION_NOTFOUND);
    }
    if (setup::get_own_module_path(bundle).empty()) {
        return refuse(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_UNKNOWN_ERROR);
    }
    setup::module_setup_info_array collection;
    // An exception of any type while reading the package description becomes the
    // bad-preference-file message.
    try {
        collection = setup::get_module_setup_info_array(bundle, model);
    } catch (...) {
        return refuse(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_BAD_PREFERENCE_FILE_LOAD_ERROR);
    }
    if (collection.setup_infos.size() > RUVO_PLUGIN_SETUP_MAX_PACKAGE_ENTRIES) {
        return refuse(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_INSTALL_PLUGIN_EXCESSIVE);
    }
    // Load errors are appended, each after a BR separator, only when no plug-in loaded at all.
    if (collection.loaded_count == 0) {
        std::u16string message = RUVO_PLUGIN_SETUP_ALERT_MESSAGE_INSTALL_PLUGIN_NOT_FOUND;
        if (!collection.load_errors.empty()) {
            message += RUVO_PLUGIN_SETUP_ALERT_MESSAGE_BR;
            message += RUVO_PLUGIN_SETUP_ALERT_MESSAGE_INSTALL_PLUGINS_LOAD_ERROR;
            message += RUVO_PLUGIN_SETUP_ALERT_MESSAGE_BR;
            for (const auto& text : collection.load_errors) {
                message += RUVO_PLUGIN_SETUP_ALERT_MESSAGE_BR;
                message += text;
            }
        }
        return refuse(message);
    }

    std::vector<setup_info_ptr> chosen;
    // Silent runs take every record, loaded or not, and skip both the license page and the limit
    // warning.
    if (silent) {
        chosen = collection.setup_infos;
    } else {
        const std::u16string license = setup::read_license_file(bundle);
        // An empty license text skips the license page.
        if (!license.empty()) {
            setup_license_dlg_rapper page(license);
            // Declining either page shows the abort message, always in dialog form, and refuses.
            if (!page.dialog_open()) {
                setup::draw_error_message(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_ABORT_SETUP, title, 0);
                return refused();
            }
        }
        {
            setup_list_dlg_rapper page(collection.setup_infos);
            if (!page.dialog_open()) {
                setup::draw_error_message(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_ABORT_SETUP, title, 0);
                return refused();
            }
            // The chosen list comes from the registered plug-in page.
            chosen = page.get_rsult();
        }
        check_installed_limit(chosen);
    }

    if (silent) {
        std::unique_ptr<abstract_ruvo_plugin_progress> progress =
            std::make_unique<ruvo_plugin_progress_silent>();
        // process_start returns before the result is read back from the same progress object.
        setup_process_manager::getInstance().process_start(progress, chosen, bundle);
        const process_result result = result_of(progress);
        // A plug-in that did not load was never copied: its line says so.
        for (const auto& record : chosen) {
            setup::output_log(record->plugin_file_name,
                              record->is_loaded ? result : process_result::failed, 0);
        }
        return {0, result};
    }
    process_result result = process_result::failed;
    {
        setup_progress_dlg_rapper page(chosen);
        // The dialog's own return value is not used; only the page's progress result counts.
        page.dialog_open();
        result = page.get_progress_result();
    }
    setup_quit_dlg_rapper quit(result);
    quit.dialog_open();
    return {0, result};
}

main_routine_outcome uninstall_main_routine(const setup::setup_bundle& bundle,
                                            const setup::run_description& run) {
    const std::u16string title =
        setup::get_setup_model().get_strings().get_uninstaller_alert_title();
    const bool silent = run.silent;
    const int silent_flag = silent ? 1 : 0;
    const auto refuse = [&](const std::u16string& message) {
        setup::draw_error_message(message, title, silent_flag);
        return refused();
    };

    if (!setup::check_authorization()) {
        return refuse(RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_UNAUTHORIZED);
    }
    if (setup::get_own_module_path(bundle).empty()) {
        return refuse(RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_UNKNOWN_ERROR);
    }
    std::vector<std::shared_ptr<ruvo_plugin_module_uninstall_info>> installed;
    try {
        installed = setup::read_plugin_uninstall_info_list(setup::get_setup_model());
    } catch (...) {
        return refuse(RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_BAD_PREFERENCE_FILE_LOAD_ERROR);
    }
    // An empty install list is reported, but as a normal end with code 0 and no result, not as a
    // refusal.
    if (installed.empty()) {
        setup::draw_error_message(RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_INSTALL_PLUGIN_NOT_FOUND,
                                  title, silent_flag);
        return {0, std::nullopt};
    }
    // Converted to the list type that the pages and the process manager take.
    const std::vector<uninstall_info_ptr> all_records(installed.begin(), installed.end());

    std::vector<uninstall_info_ptr> chosen;
    if (silent) {
        const std::u16string& name = run.display_name;
        // Without a display name every installed record is chosen. With one, records match by
        // plugin_data_name, and no match ends with code 0, no message and no result.
        if (!run.display_name_given) {
            chosen = all_records;
        } else {
            for (const auto& record : all_records) {
                if (record->plugin_data_name == name) {
                    chosen.push_back(record);
                }
            }
            if (chosen.empty()) {
                return {0, std::nullopt};
            }
        }
    } else {
        uninstall_list_dlg_rapper page(all_records);
        if (!page.dialog_open()) {
            setup::draw_error_message(RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_ABORT_UNINSTALL, title,
                                      0);
            return refused();
        }
        chosen = page.get_rsult();
    }
    // all is true when the number chosen equals the installed count, for example three of three;
    // it is passed on to the process manager or the progress page.
    const bool all = chosen.size() == all_records.size();

    if (silent) {
        std::unique_ptr<abstract_ruvo_plugin_progress> progress =
            std::make_unique<ruvo_plugin_progress_silent>();
        uninstall_process_manager::getInstance().process_start(progress, chosen, all, bundle);
        const process_result result = result_of(progress);
        for (const auto& record : chosen) {
            // Logged under plugin_name with flag 1, while setup logs use plugin_file_name and flag
            // 0.
            setup::output_log(record->plugin_name, result, 1);
        }
        return {0, result};
    }
    process_result result = process_result::failed;
    {
        uninstall_progress_dlg_rapper page(chosen, all);
        page.dialog_open();
        result = page.get_progress_result();
    }
    uninstall_quit_dlg_rapper quit(result);
    quit.dialog_open();
    return {0, result};
}

}  // namespace ruvo_plugin
