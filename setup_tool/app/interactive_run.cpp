#include "interactive_run.hpp"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ruvo/gui_support/app_icon.hpp"
#include "ruvo/gui_support/app_layout.hpp"
#include "ruvo/gui_support/qt_message_box.hpp"
#include "ruvo/setup_tool/controller.hpp"
#include "ruvo/setup_tool/gui/core_services.hpp"
#include "ruvo/setup_tool/gui/wizard.hpp"

namespace ruvo_plugin::setup {

namespace {

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

int run_interactive(int argc, char** argv, const run_description& run) {
    if (!has_display()) {
        const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string()
                                             : "ruvo_plugin_setup_tool";
        std::fprintf(stderr, RUVO_SETUP_TOOL_TEXT_NO_DISPLAY, program.c_str());
        return RUVO_SETUP_EXIT_NO_DISPLAY;
    }
    // Qt takes its own options out of argv; the tool reads the command line it was given.
    gui::save_arguments(argc, argv);
    QApplication application(argc, argv);
    // Windows close through the wizard's rules; the run ends when its main routine returns.
    QApplication::setQuitOnLastWindowClosed(false);
    gui::install_qt_message_box();
    gui::install_application_icon("ruvo-plugin-setup-tool.png");

    setup_wizard wizard(run.uninstall, core_wizard_services(run.bundle));
    wizard.register_pages();
    wizard.set_running(true);
    const int status = run_setup_tool(run);
    wizard.set_running(false);
    return status;
}

}  // namespace ruvo_plugin::setup
