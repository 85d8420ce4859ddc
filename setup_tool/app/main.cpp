// ruvo_plugin_setup_tool: installs the plug-ins of the setup package it lies in, or, started
// from the copy an install leaves in the uninstall folder, removes them again. This program
// reads its command line once, into the run description everything below is given, before
// any window object exists: silent runs ("/S") need neither a display nor a terminal. Other
// runs show the wizard.

#include <cstdio>
#include <string>
#include <vector>

#include "interactive_run.hpp"
#include "ruvo/setup_tool/controller.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"

int main(int argc, char** argv) {
    using namespace ruvo_plugin::setup;
    const std::vector<std::string> arguments(argv, argv + argc);
    if (is_help_request(arguments)) {
        std::fputs(ruvo_plugin::RUVO_SETUP_TOOL_TEXT_USAGE, stdout);
        return RUVO_SETUP_EXIT_OK;
    }

    const setup_bundle bundle = get_main_bundle();
    if (!bundle) {
        std::fputs(ruvo_plugin::RUVO_SETUP_TOOL_TEXT_NOT_IN_BUNDLE, stderr);
        return RUVO_SETUP_EXIT_REFUSED;
    }
    const run_description run = describe_run(bundle, arguments);
    if (!run.silent) {
        return run_interactive(argc, argv, run);
    }
    return run_setup_tool(run);
}
