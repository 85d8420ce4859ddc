#pragma once
// Runs a shell command ("/bin/sh -c") and collects its standard output and standard error as
// raw bytes, on the calling thread. The command runs in its own process group, so that giving
// up on it stops everything it started.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ruvo_plugin::utility {

// Output is collected in passes of 100 ms; with the time limit the command is abandoned after
// 601 passes (about 60 seconds).
inline constexpr int RUVO_PLUGIN_RUN_COMMAND_PASS_MS = 100;
inline constexpr int RUVO_PLUGIN_RUN_COMMAND_PASS_LIMIT = 601;
// After SIGTERM, how long the process group gets before SIGKILL.
inline constexpr int RUVO_PLUGIN_RUN_COMMAND_TERMINATE_GRACE_MS = 500;

// Results of run_command.
inline constexpr int RUVO_PLUGIN_RUN_COMMAND_OK = 0;  // both outputs reached end of file
inline constexpr int RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED = 1;
inline constexpr int RUVO_PLUGIN_RUN_COMMAND_TIMEOUT = 2;  // output discarded

// Runs `command` with "/bin/sh -c" in `folder` (empty: the current folder). Standard input
// receives `input` followed by end of file (end of file at once without it). For result 0 each
// vector receives the bytes of its stream exactly, followed by one zero byte when the stream
// carried anything; for the other results they are left alone. The call returns once both
// outputs are closed and the shell has exited. Without the time limit a command that never
// gets there blocks the caller; with it, a shell that lingers after closing its outputs is
// stopped at the limit and its output still returned with result 0.
int run_command(const std::u16string& command, const std::u16string& folder,
                std::vector<char>& standard_output, std::vector<char>& standard_error,
                bool time_limit, const std::optional<std::string>& input = std::nullopt);
// The same with another number of 100 ms passes for the time limit.
int run_command(const std::u16string& command, const std::u16string& folder,
                std::vector<char>& standard_output, std::vector<char>& standard_error,
                bool time_limit, const std::optional<std::string>& input, int pass_limit);

// A callback that run_command calls on this thread (about every 10 ms) while it waits, so that
// a GUI thread keeps its event loop turning. Returns the previous one; an empty function
// removes it.
using run_command_pump = std::function<void()>;
run_command_pump set_run_command_pump(run_command_pump pump);

}  // namespace ruvo_plugin::utility
