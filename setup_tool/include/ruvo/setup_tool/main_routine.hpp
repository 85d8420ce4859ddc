#pragma once
// The install and uninstall main routines: the whole run after launch, interactive through the
// page wrappers or silent ("/S") without any page, as the run description says. Each answers 1
// after a refusal or abort and 0 otherwise, together with the result of the install or
// uninstall when one ran.

#include <cstddef>
#include <optional>

#include "ruvo/setup_tool/process_result.hpp"
#include "ruvo/setup_tool/run_description.hpp"
#include "ruvo/setup_tool/setup_texts.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"

namespace ruvo_plugin {

// Package and installed-count limits.
inline constexpr std::size_t RUVO_PLUGIN_SETUP_MAX_PACKAGE_ENTRIES = 10;
inline constexpr int RUVO_PLUGIN_SETUP_MAX_INSTALLED_PER_FAMILY = 100;

struct main_routine_outcome {
    int answer = 1;  // 1 after a refusal or abort, 0 otherwise
    // How the install or uninstall ended; empty when none ran (a refusal, an abort, nothing to
    // do).
    std::optional<process_result> result;
};

// `run` gives the silent flag and, for the uninstall, the display name; the bundle is passed
// apart because the uninstaller runs with the main bundle (null).
main_routine_outcome setup_main_routine(const setup::setup_bundle& bundle,
                                        const setup::run_description& run);
main_routine_outcome uninstall_main_routine(const setup::setup_bundle& bundle,
                                            const setup::run_description& run);

}  // namespace ruvo_plugin
