#pragma once
// The launch of the setup tool without its user interface: the mode, the one-run-at-a-time
// guard, the published run and the main routine of the mode, ending in the process's exit
// status:
//   0  the run reached its end with result 0, 1 or 2, or had nothing to do
//   1  a refusal or an abort, or another run in progress
//   3  the install or uninstall ended with result 3
// (2, an interactive run without a display, is decided by the application before this.)

#include <string>
#include <vector>

#include "ruvo/setup_tool/run_description.hpp"
#include "ruvo/setup_tool/setup_texts.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"

namespace ruvo_plugin::setup {

inline constexpr const char* RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY_NAME = "com.ruvo.dsetup1";
using ruvo_plugin::RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_INSTALL;
using ruvo_plugin::RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_UNINSTALL;

// The exit statuses.
inline constexpr int RUVO_SETUP_EXIT_OK = 0;
inline constexpr int RUVO_SETUP_EXIT_REFUSED = 1;
inline constexpr int RUVO_SETUP_EXIT_NO_DISPLAY = 2;
inline constexpr int RUVO_SETUP_EXIT_ERROR = 3;

// The per-session lock file that keeps a second run from starting:
// $XDG_RUNTIME_DIR/ruvo-setup-<session id>.lock, else in the user Library folder.
std::string get_run_lock_path();

// Runs the whole tool once (main thread) as `run` describes and answers the exit status. Never
// throws.
int run_setup_tool(const run_description& run);

}  // namespace ruvo_plugin::setup
