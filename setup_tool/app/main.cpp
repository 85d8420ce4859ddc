// ruvo_plugin_setup_tool: installs the plug-ins of the setup package it lies in, or, started
// from the copy an install leaves in the uninstall folder, removes them again. This program
// decides silent runs ("/S") before any window object exists: they need neither a display nor
// a terminal. Other runs show the wizard.

#include <cstdio>
#include <string>
#include <vector>

#include "interactive_run.hpp"
#include "ruvo/setup_tool/controller.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"

int main(int argc, char** argv) {
    using namespace ruvo_plugin::setup;
    std::vector<std::string> arguments(argv, argv + argc);
    set_arguments(arguments);

    const setup_bundle bundle = get_main_bundle();
    if (!bundle) {
        std::fputs(RUVO_SETUP_TOOL_TEXT_NOT_IN_BUNDLE, stderr);
        return RUVO_SETUP_EXIT_REFUSED;
    }
    const bool uninstall_run = is_uninstall_run(bundle);
    if (!is_silent_run(uninstall_run, arguments)) {
        return run_interactive(argc, argv, bundle, uninstall_run);
    }
    return run_setup_tool(bundle);
}
