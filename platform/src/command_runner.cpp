#include "ruvo/platform/command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "ruvo/platform/file_descriptor.hpp"
#include "ruvo/platform/string_encode.hpp"

extern char** environ;

namespace ruvo_plugin::utility {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

thread_local run_command_pump current_pump;

// While a pump is installed, waits are cut into slices of this length so that it keeps turning.
constexpr milliseconds PUMP_SLICE{10};
// How long to wait for the process group to vanish after SIGKILL.
constexpr milliseconds KILL_WAIT{1000};
constexpr std::size_t READ_CHUNK = 65536;

// A close-on-exec pipe whose ends are above the standard descriptors, so that placing them on
// 0, 1 and 2 in the child never hits "dup2 onto itself", which would keep close-on-exec.
bool make_pipe(file_descriptor& read_end, file_descriptor& write_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    for (int& fd : fds) {
        if (fd <= STDERR_FILENO) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fd);
            fd = moved;
        }
    }
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return read_end.valid() && write_end.valid();
}

bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// write() that reports a vanished reader as EPIPE instead of killing the process with SIGPIPE:
// the signal is blocked on this thread for the call, and one it raised is consumed.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const ssize_t count = write(fd, data, size);
    const int error = errno;
    if (count < 0 && error == EPIPE && !already_pending) {
        const struct timespec no_wait {};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return count;
}

// The shell and its process group. Whatever way run_command leaves, nothing it started is left
// running or unreaped.
class child_group {
public:
    child_group() = default;
    ~child_group() {
        if (pid_ > 0 && !reaped_) {
            terminate();
        }
    }
    child_group(const child_group&) = delete;
    child_group& operator=(const child_group&) = delete;

    bool spawn(const std::string& command, const std::string& folder, int input, int output,
               int error) {
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            return false;
        }
        posix_spawnattr_t attributes;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        bool ok = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO) == 0 &&
                  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) == 0 &&
                  posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO) == 0;
        if (ok && !folder.empty()) {
            ok = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0;
        }
        // Own process group; no signal blocked or ignored by the host leaks into the command.
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGCHLD, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) {
            sigaddset(&defaults, signal_number);
        }
        ok = ok &&
             posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF) == 0 &&
             posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
             posix_spawnattr_setsigmask(&attributes, &empty) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;
        if (ok) {
            std::string shell = "/bin/sh";
            std::string option = "-c";
            std::string line = command;
            char* arguments[] = {shell.data(), option.data(), line.data(), nullptr};
            pid_t pid = -1;
            ok = posix_spawn(&pid, shell.c_str(), &actions, &attributes, arguments, environ) == 0 &&
                 pid > 0;
            if (ok) {
                pid_ = pid;
                // Readable once the shell has exited, so that its end can be waited for with
                // the pipes. Older kernels have none; the shell is then checked for every 2 ms.
                exit_notice_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
            }
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return ok;
    }

    // True once the shell has exited and been reaped.
    bool poll_exit() {
        if (!reaped_) {
            reap(pid_, WNOHANG);
        }
        return reaped_;
    }

    // A descriptor that polls readable once the shell has exited, or -1 when there is none to
    // wait on: the kernel cannot give one, or it has already reported the exit.
    int exit_notice() const { return exit_notice_.get(); }

    // The exit notice became readable. It is not waited on again: should the shell not be
    // reapable yet (as under a tracer), the short checks take over instead of a busy loop.
    void exit_noticed() { exit_notice_.reset(); }

    // SIGTERM to the group, SIGKILL after the grace period, then reap the shell and whatever
    // of the group has become our child.
    void terminate() {
        signal_group(SIGTERM);
        if (!wait_for_group(milliseconds(RUVO_PLUGIN_RUN_COMMAND_TERMINATE_GRACE_MS))) {
            signal_group(SIGKILL);
            wait_for_group(KILL_WAIT);
        }
        while (!reaped_) {
            reap(pid_, 0);  // SIGKILL'ed: this returns
        }
    }

private:
    void signal_group(int signal_number) { kill(-pid_, signal_number); }

    bool group_gone() const { return kill(-pid_, 0) != 0 && errno == ESRCH; }

    void reap(pid_t which, int options) {
        int status = 0;
        const pid_t result = waitpid(which, &status, options);
        if (result == pid_ || (result < 0 && errno == ECHILD && which == pid_)) {
            reaped_ = true;  // ECHILD: someone else (SIGCHLD ignored) reaped it
        }
    }

    bool wait_for_group(milliseconds limit) {
        const auto deadline = clock_type::now() + limit;
        for (;;) {
            // Children of the group only: the shell, and its orphans when this process is
            // their subreaper.
            for (;;) {
                int status = 0;
                const pid_t result = waitpid(-pid_, &status, WNOHANG);
                if (result <= 0) {
                    break;
                }
                if (result == pid_) {
                    reaped_ = true;
                }
            }
            if (!reaped_) {
                reap(pid_, WNOHANG);
            }
            if (group_gone()) {
                return true;
            }
            if (clock_type::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    file_descriptor exit_notice_;
};

struct stream {
    file_descriptor fd;
    bool finished = false;
    std::vector<char> data;

    void read_available() {
        char buffer[READ_CHUNK];
        // Bounded per wake-up so that one flooding stream cannot starve the other.
        for (int round = 0; round < 16; ++round) {
            const ssize_t count = read(fd.get(), buffer, sizeof buffer);
            if (count > 0) {
                data.insert(data.end(), buffer, buffer + count);
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            finished = true;  // end of file, or a read error that ends the stream just as well
            fd.reset();
            return;
        }
    }

    void deliver(std::vector<char>& target) {
        if (!data.empty()) {
            data.push_back('\0');
        }
        target = std::move(data);
    }
};

void call_pump() {
    if (current_pump) {
        const run_command_pump pump = current_pump;  // it may replace itself
        pump();
    }
}

}  // namespace

run_command_pump set_run_command_pump(run_command_pump pump) {
    run_command_pump previous = std::move(current_pump);
    current_pump = std::move(pump);
    return previous;
}

int run_command(const std::u16string& command, const std::u16string& folder,
                std::vector<char>& standard_output, std::vector<char>& standard_error,
                bool time_limit, const std::optional<std::string>& input) {
    return run_command(command, folder, standard_output, standard_error, time_limit, input,
                       RUVO_PLUGIN_RUN_COMMAND_PASS_LIMIT);
}

int run_command(const std::u16string& command, const std::u16string& folder,
                std::vector<char>& standard_output, std::vector<char>& standard_error,
                bool time_limit, const std::optional<std::string>& input, int pass_limit) {
    const std::string command_line = string_encode::WideCharToMultiByteUTF8(command.c_str());
    const std::string working_folder = string_encode::WideCharToMultiByteFilePath(folder.c_str());
    // Text without a UTF-8 form must not silently become another (empty) command.
    if ((command_line.empty() && !command.empty() && command[0] != u'\0') ||
        (working_folder.empty() && !folder.empty() && folder[0] != u'\0')) {
        return RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;
    }

    stream output;
    stream error;
    file_descriptor output_write;
    file_descriptor error_write;
    file_descriptor input_read;
    file_descriptor input_write;
    if (!make_pipe(output.fd, output_write) || !make_pipe(error.fd, error_write) ||
        !make_pipe(input_read, input_write) || !set_nonblocking(output.fd.get()) ||
        !set_nonblocking(error.fd.get()) || !set_nonblocking(input_write.get())) {
        return RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;
    }

    child_group child;
    if (!child.spawn(command_line, working_folder, input_read.get(), output_write.get(),
                     error_write.get())) {
        return RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;
    }
    output_write.reset();
    error_write.reset();
    input_read.reset();

    // The input block is fed as the command reads it, so a large block cannot deadlock against
    // output the command is waiting to write.
    std::size_t input_offset = 0;
    if (!input || input->empty()) {
        input_write.reset();
    }

    pass_limit = std::max(pass_limit, 1);
    const milliseconds pass_length(RUVO_PLUGIN_RUN_COMMAND_PASS_MS);
    auto pass_end = clock_type::now() + pass_length;
    int passes = 0;

    for (;;) {
        const bool outputs_done = output.finished && error.finished;
        // Completion is both outputs at end of file; the shell is then reaped as well.
        if (outputs_done && child.poll_exit()) {
            output.deliver(standard_output);
            error.deliver(standard_error);
            return RUVO_PLUGIN_RUN_COMMAND_OK;
        }

        pollfd fds[4];
        nfds_t count = 0;
        stream* streams[2] = {nullptr, nullptr};
        for (stream* s : {&output, &error}) {
            if (!s->finished) {
                streams[count] = s;
                fds[count++] = pollfd{s->fd.get(), POLLIN, 0};
            }
        }
        const nfds_t input_index = count;
        if (input_write.valid()) {
            fds[count++] = pollfd{input_write.get(), POLLOUT, 0};
        }
        // Only once the outputs have ended: a shell that exits while something it started
        // still writes would otherwise keep the notice readable and the loop spinning.
        const bool wait_for_exit = outputs_done && child.exit_notice() >= 0;
        const nfds_t exit_index = count;
        if (wait_for_exit) {
            fds[count++] = pollfd{child.exit_notice(), POLLIN, 0};
        }

        auto now = clock_type::now();
        auto wait = std::chrono::duration_cast<milliseconds>(pass_end - now) + milliseconds(1);
        if (current_pump) {
            wait = std::min(wait, PUMP_SLICE);
        }
        if (outputs_done && !wait_for_exit) {
            wait = std::min(wait, milliseconds(2));  // the shell is about to exit
        }
        wait = std::max(wait, milliseconds(0));
        const int ready = poll(fds, count, static_cast<int>(wait.count()));
        if (ready > 0) {
            for (nfds_t i = 0; i < input_index; ++i) {
                if (fds[i].revents != 0) {
                    streams[i]->read_available();
                }
            }
            if (wait_for_exit && fds[exit_index].revents != 0) {
                child.exit_noticed();
            }
            if (input_index < exit_index && fds[input_index].revents != 0) {
                const ssize_t written = write_without_sigpipe(
                    input_write.get(), input->data() + input_offset, input->size() - input_offset);
                if (written > 0) {
                    input_offset += static_cast<std::size_t>(written);
                }
                const bool blocked = written < 0 && (errno == EAGAIN || errno == EINTR);
                if (input_offset == input->size() || (written < 0 && !blocked)) {
                    input_write.reset();  // end of file for the command, or it stopped reading
                }
            }
        }
        call_pump();

        // A pump that held the thread for long counts for every pass it took.
        now = clock_type::now();
        while (now >= pass_end) {
            ++passes;
            pass_end += pass_length;
        }
        if (time_limit && passes >= pass_limit) {
            output.fd.reset();
            error.fd.reset();
            input_write.reset();
            child.terminate();
            if (output.finished && error.finished) {
                // Everything was written; only the shell lingered.
                output.deliver(standard_output);
                error.deliver(standard_error);
                return RUVO_PLUGIN_RUN_COMMAND_OK;
            }
            return RUVO_PLUGIN_RUN_COMMAND_TIMEOUT;
        }
    }
}

}  // namespace ruvo_plugin::utility
