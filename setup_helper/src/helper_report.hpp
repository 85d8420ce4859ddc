#pragma once
// The helper's one line on standard error per refusal or failure.

#include <string>

namespace ruvo_plugin::setup_helper {

// "<helper>: <command>: <text>"; control characters in the text are shown escaped so that the
// report stays one line whatever a path holds. Standard output stays empty.
void report(const std::string& command, const std::string& text);

// The one usage line, for a run without a command: who runs the helper and its commands.
void report_usage();

}  // namespace ruvo_plugin::setup_helper
