#pragma once
// Runs a program, or a shell command ("/bin/sh -c"), and collects its standard output and
// standard error as raw bytes, on the calling thread. The command runs in its own process group,
// so that giving up on it stops everything it started, and it dies with this process: a host
// that is killed leaves no interpreter behind.

#include <cstddef>
#include <functional>
#include <limits>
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
// Nothing ran: a pipe could not be made, or the program could not be started.
inline constexpr int RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED = 1;
inline constexpr int RUVO_PLUGIN_RUN_COMMAND_TIMEOUT = 2;  // output discarded
// A stream went past its limit; the command was stopped and its output discarded.
inline constexpr int RUVO_PLUGIN_RUN_COMMAND_OUTPUT_LIMIT = 3;

// A command that something else starts and reaps, such as the child of a fork server:
// run_command hands it the ends of the three pipes and then watches, limits and stops it as it
// does its own commands. The command leads a process group of its own and is not this
// process's child.
class command_starter {
public:
    virtual ~command_starter() = default;
    // Starts the command with the three descriptors as its standard input, output and error;
    // its process id, or -1 when it did not start.
    virtual int start(int input, int output, int error) = 0;
    // The command has exited (or was stopped) and is no longer watched: it may be reaped now.
    virtual void release(int pid) = 0;
};

// How a command runs, beyond what it is.
struct run_command_options {
    // Abandon the command after `pass_limit` passes of 100 ms.
    bool time_limit = false;
    int pass_limit = RUVO_PLUGIN_RUN_COMMAND_PASS_LIMIT;
    // Written to standard input, followed by end of file (end of file at once without it).
    std::optional<std::string> input;
    // The most bytes kept of each stream; a command that writes more is stopped at once.
    std::size_t output_limit = std::numeric_limits<std::size_t>::max();
    std::size_t error_limit = std::numeric_limits<std::size_t>::max();
    // Starts the command instead of the spawner; the arguments are then not used.
    command_starter* starter = nullptr;
};

// Runs `arguments[0]`, which must be an absolute path (no search, no shell), with `arguments` as
// its argument vector, in `folder` (empty: the current folder). For result 0 each vector
// receives the bytes of its stream exactly, followed by one zero byte when the stream carried
// anything; for the other results they are left alone. The call returns once both outputs are
// closed and the program has exited; with the time limit, a program that lingers after closing
// its outputs is stopped at the limit and its output still returned with result 0. A program
// that cannot be started is result 1.
int run_command(const std::vector<std::string>& arguments, const std::u16string& folder,
                std::vector<char>& standard_output, std::vector<char>& standard_error,
                const run_command_options& options);

// Runs `command` with "/bin/sh -c", otherwise as above; a command the shell cannot execute
// still completes with result 0 and the shell's message on standard error.
int run_command(const std::u16string& command, const std::u16string& folder,
                std::vector<char>& standard_output, std::vector<char>& standard_error,
                const run_command_options& options);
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
// Calls this thread's pump once, if one is installed; other long waits on the thread use it.
void call_run_command_pump();

}  // namespace ruvo_plugin::utility
