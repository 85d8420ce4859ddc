#pragma once
// The core's operations behind the wizard's pages.

#include "ruvo/setup_tool/gui/wizard.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"

namespace ruvo_plugin {

// The services of a run of the application in `bundle` (its main bundle): the administrator
// right, the install and uninstall processes, the flag reset before an uninstall, the
// uninstaller's removal and the log-out request.
wizard_services core_wizard_services(const setup::setup_bundle& bundle);

}  // namespace ruvo_plugin
