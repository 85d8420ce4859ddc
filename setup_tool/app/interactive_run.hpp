#pragma once
// The setup tool's interactive run: the wizard window on a display.

#include "ruvo/setup_tool/run_description.hpp"

namespace ruvo_plugin::setup {

// Runs the tool once with its wizard and answers the process's exit status. Without a display
// it prints one line to standard error and answers 2 before any window object exists.
int run_interactive(int argc, char** argv, const run_description& run);

}  // namespace ruvo_plugin::setup
