// plugin_script_debugger: runs a script plug-in once with a typed text and shows its outputs.

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ruvo/gui_support/app_icon.hpp"
#include "ruvo/gui_support/app_layout.hpp"
#include "ruvo/gui_support/qt_message_box.hpp"
#include "ruvo/script_debugger/plugin_module_finder.hpp"
#include "ruvo/script_debugger/ui_controller.hpp"

namespace {

void print_usage(std::FILE* to, const std::string& program) {
    std::fprintf(to,
                 "Usage: %s [FOLDER]\n"
                 "Runs a Perl or Python script plug-in once with a typed text and shows its\n"
                 "syntax check, its result document and what it wrote to standard error.\n"
                 "\n"
                 "The scripts are listed from FOLDER, or without it from the folder last chosen\n"
                 "in the window, at first your own script folder\n"
                 "(${XDG_DATA_HOME:-~/.local/share}/ruvo/scripts, made on first start).\n"
                 "\n"
                 "  -h, --help  show this text and exit\n",
                 program.c_str());
}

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

int main(int argc, char** argv) {
    // The raw arguments are saved before QApplication is built and takes Qt's own options out of
    // them.
    ruvo_plugin::gui::save_arguments(argc, argv);
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string()
                                         : std::string("plugin_script_debugger");
    // Help is looked for first, so --help works even where no display is available.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            print_usage(stdout, program);
            return 0;
        }
    }
    // The run stops with status 2 before QApplication is built, so a missing display gets a plain
    // message naming the variables checked.
    if (!has_display()) {
        std::fprintf(stderr,
                     "%s: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset)\n",
                     program.c_str());
        return 2;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("スクリプトプラグインデバッガ"));
    // Qt has taken its own options out; what is left is ours.
    const QStringList arguments = QApplication::arguments();
    // At most one argument, the folder, is accepted; a leftover one starting with a dash is an
    // unknown option, and both cases print the usage and exit with 2.
    if (arguments.size() > 2 || (arguments.size() == 2 && arguments[1].startsWith(u'-'))) {
        print_usage(stderr, program);
        return 2;
    }
    if (arguments.size() == 2) {
        const std::filesystem::path given = arguments[1].toStdString();
        std::error_code error;
        // If the absolute path cannot be formed, the folder is used as typed instead.
        const std::filesystem::path folder = std::filesystem::absolute(given, error);
        ruvo_plugin::debugger::set_plugin_module_folder(error ? given : folder);
    }

    ruvo_plugin::gui::install_qt_message_box();
    ruvo_plugin::gui::install_application_icon("ruvo-plugin-script-debugger.png");
    // The controller is a single shared instance; its window is loaded before the launch notice
    // and unloaded only after the event loop returns.
    auto* controller = ruvo_plugin::debugger::ui_controller::getInstance();
    controller->load_window();
    controller->applicationDidFinishLaunching();
    const int status = QApplication::exec();
    controller->unload_window();
    return status;
}
