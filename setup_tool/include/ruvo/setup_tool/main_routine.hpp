#pragma once
// The install and uninstall main routines: the whole run after launch, interactive through the
// page wrappers or silent ("/S") without any page. Each returns 1 after a refusal or abort and
// 0 otherwise; the result code of a run that reached the install or uninstall is given out
// through last_result.

#include "ruvo/setup_tool/setup_texts.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"

namespace ruvo_plugin {

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_SILENT_ARGUMENT = u"/S";

// Package and installed-count limits.
inline constexpr std::size_t RUVO_PLUGIN_SETUP_MAX_PACKAGE_ENTRIES = 10;
inline constexpr int RUVO_PLUGIN_SETUP_MAX_INSTALLED_PER_FAMILY = 100;

int setup_main_routine(const setup::setup_bundle& bundle);
int uninstall_main_routine(const setup::setup_bundle& bundle);

// The result code (0 to 3) of the last install or uninstall that this process ran; -1 when
// none ran (a refusal, an abort, nothing to do).
int last_process_result();

}  // namespace ruvo_plugin
