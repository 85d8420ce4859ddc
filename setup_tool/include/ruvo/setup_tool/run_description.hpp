#pragma once
// What one run of the setup tool is, read once from its command line and its bundle and handed
// down to everything that asks: the mode, whether the run is silent, and the uninstall's one
// display name.

#include <string>
#include <vector>

#include "ruvo/setup_tool/setup_tool_utility.hpp"

namespace ruvo_plugin {
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_SILENT_ARGUMENT = u"/S";
}  // namespace ruvo_plugin

namespace ruvo_plugin::setup {

struct run_description {
    setup_bundle bundle;     // the application's bundle, resolved
    bool uninstall = false;  // started as the uninstaller (no setup-info document)
    // No page and no alert: the install with "/S" as its first argument, the uninstaller with
    // "/S" as its second. The update service starts both so.
    bool silent = false;
    // "/S" anywhere on the command line, program name included: the launch's own refusal
    // (another run in progress) stays quiet then, even in a run that shows the wizard.
    bool quiet_launch = false;
    // A silent uninstall's third argument: only the installed plug-ins with this display name
    // are removed. Not given (or given empty): all of them.
    std::u16string display_name;
    // The third argument was given and not empty. A name that does not decode as UTF-8 reads as
    // empty text, and must then match nothing rather than mean "all of them".
    bool display_name_given = false;
};

// Install when the bundle has a "SETUPINFO.XML" resource or one lies beside it (a file, not a
// folder); uninstall otherwise.
bool is_uninstall_run(const setup_bundle& bundle);

// Reads the run from the command line as the process received it (program name first).
run_description describe_run(const setup_bundle& bundle, const std::vector<std::string>& arguments);

// "--help" or "-h" as the first argument: the program prints its usage and ends with 0, before
// it looks for its bundle.
bool is_help_request(const std::vector<std::string>& arguments);

}  // namespace ruvo_plugin::setup
