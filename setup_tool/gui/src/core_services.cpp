/*
 * Builds the callbacks the wizard calls for authorization, running the install and uninstall
 * processes, clearing plug-in file flags, deleting the uninstaller and logging out. Each callback
 * is a lambda over the process managers and setup helpers. The two process runners capture the
 * bundle by value, so the returned services keep their own copy after the caller's bundle is gone.
 */
#include "ruvo/setup_tool/gui/core_services.hpp"

#include <stdexcept>

#include "ruvo/setup_tool/gui/wizard_pages.hpp"
#include "ruvo/setup_tool/install_copy.hpp"
#include "ruvo/setup_tool/privileged_operations.hpp"
#include "ruvo/setup_tool/process_manager.hpp"

namespace ruvo_plugin {

wizard_services core_wizard_services(const setup::setup_bundle& bundle) {
    wizard_services services;
    // Success means get_auth_ref returned, since its value is ignored; only exceptions derived
    // from std::exception turn into false.
    services.obtain_authorization = [] {
        try {
            setup::auth_ref_raii::get_instance().get_auth_ref();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    services.run_install = [bundle](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter,
                                    const std::vector<setup_info_ptr>& records) {
        setup_process_manager::getInstance().process_start(reporter, records, bundle);
    };
    services.run_uninstall = [bundle](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter,
                                      const std::vector<uninstall_info_ptr>& records, bool all) {
        uninstall_process_manager::getInstance().process_start(reporter, records, all, bundle);
        // The process asks for the uninstaller's removal by marking the completion page.
        setup_wizard* wizard = setup_wizard::current();
        if (wizard != nullptr && wizard->uninstall_quit_page() &&
            setup::is_delete_uninstall_tool_module_requested()) {
            wizard->uninstall_quit_page()->set_delete_uninstall_tool_module();
        }
    };
    services.clear_plugin_flags = [] {
        // A fresh Direct module record is made only to look up the plug-in setup path, below which
        // the flags are cleared recursively.
        const auto direct = std::make_shared<ruvo_plugin_direct_module_setup_info>();
        setup::chflags_file_recursive(setup::get_plugin_setup_path(false, direct));
    };
    services.delete_uninstall_tool = [] { setup::run_delete_uninstall_tool_module(); };
    services.log_out = [] {
        setup::SendAppleEventToSystemProcess(setup::RUVO_APPLE_EVENT_ID_LOG_OUT);
    };
    return services;
}

}  // namespace ruvo_plugin
