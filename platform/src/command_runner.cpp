#include "ruvo/platform/command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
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

// ---- the spawner thread -----------------------------------------------------------------------
//
// A command must die with the process that started it, also when that process is killed
// outright. The kernel's parent-death signal does this, but it fires when the *thread* that
// forked the child ends, not the process, and commands are often started from worker threads
// that end (or are abandoned) while the host lives on. So every child is forked by one thread
// that lives as long as the process: the spawner. Callers hand it a request and wait for the
// child's id; the wait is short (until the child has called exec) and is kept free of thread
// cancellation so that a cancelled caller cannot leave the spawner writing into a dead frame.
// A reaper process watching the host would do as well, but would cost a process per host and a
// round trip per command.

struct spawn_request {
    const char* program = nullptr;
    char* const* arguments = nullptr;
    const char* folder = nullptr;  // nullptr: stay in the current folder
    int input = -1;
    int output = -1;
    int error = -1;
    pid_t pid = -1;  // set by the spawner: the child, or -1 when it could not be started
    bool done = false;
};

// Tells the spawner why the child could not exec, and ends the child.
[[noreturn]] void report_start_failure(int status) {
    const int code = errno;
    [[maybe_unused]] const ssize_t ignored = write(status, &code, sizeof code);
    _exit(127);
}

// The child's side, between vfork and exec: async-signal-safe system calls only, no memory
// written but its own stack. A failure is reported
// to the spawner as the errno value on `status`.
[[noreturn]] void start_child(const spawn_request& request, pid_t parent, int status) {
    const auto fail = [status] { report_start_failure(status); };
    // SIGKILL when the spawner thread, and so the process, ends; a parent already gone before
    // this took effect is caught by the check after it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        fail();
    }
    if (getppid() != parent) {
        _exit(127);
    }
    if (setpgid(0, 0) != 0) {
        fail();
    }
    // No signal blocked or ignored by the host leaks into the command.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) {
        sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    pthread_sigmask(SIG_SETMASK, &empty, nullptr);
    // The pipe ends lie above the standard descriptors (make_pipe), so dup2 never meets itself.
    if (dup2(request.input, STDIN_FILENO) < 0 || dup2(request.output, STDOUT_FILENO) < 0 ||
        dup2(request.error, STDERR_FILENO) < 0) {
        fail();
    }
    if (request.folder != nullptr && chdir(request.folder) != 0) {
        fail();
    }
    execve(request.program, request.arguments, environ);
    report_start_failure(status);
}

// Forks and execs one request; the child's id, or -1 when it did not get as far as exec.
pid_t fork_and_exec(const spawn_request& request) {
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t parent = getpid();
    // vfork: the child borrows this thread's memory until exec instead of copying the host's
    // page tables, which in a large host costs more than the rest of the start. The child only
    // makes system calls on its own stack frame and the request (start_child).
    const pid_t pid = vfork();
    if (pid == 0) {
        close(status[0]);
        start_child(request, parent, status[1]);
    }
    close(status[1]);
    if (pid < 0) {
        close(status[0]);
        return -1;
    }
    // End of file once exec closed the pipe; an errno value when the child failed before.
    int code = 0;
    ssize_t count;
    while ((count = read(status[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    close(status[0]);
    if (count == 0) {
        return pid;
    }
    int exit_status = 0;
    while (waitpid(pid, &exit_status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

class spawner {
public:
    // The process's spawner, started on first use. A child forked from this process gets a new
    // one: the spawner thread is not copied by fork.
    static spawner* get() {
        std::lock_guard lock(creation_mutex());
        if (current() == nullptr) {
            static const bool registered = [] {
                pthread_atfork([] { creation_mutex().lock(); }, [] { creation_mutex().unlock(); },
                               [] {
                                   current() = nullptr;  // the old one's thread is not here
                                   creation_mutex().unlock();
                               });
                return true;
            }();
            (void)registered;
            // Never destroyed: the thread serves until the process ends.
            auto* created = new spawner;
            if (!created->start()) {
                delete created;
                return nullptr;
            }
            current() = created;
        }
        return current();
    }

    pid_t spawn(spawn_request& request) {
        std::unique_lock lock(mutex_);
        queue_.push_back(&request);
        work_.notify_one();
        done_.wait(lock, [&request] { return request.done; });
        return request.pid;
    }

private:
    static std::mutex& creation_mutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static spawner*& current() {
        static spawner* instance = nullptr;
        return instance;
    }

    bool start() {
        // The thread takes no signals meant for the process.
        sigset_t all;
        sigfillset(&all);
        sigset_t previous;
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        bool started = true;
        try {
            std::thread([this] { serve(); }).detach();
        } catch (const std::exception&) {
            started = false;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return started;
    }

    [[noreturn]] void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return !queue_.empty(); });
            spawn_request* request = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const pid_t pid = fork_and_exec(*request);
            lock.lock();
            request->pid = pid;
            request->done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<spawn_request*> queue_;
};

// Hands the request to the spawner with cancellation held off for the short wait.
pid_t spawn_through_spawner(spawn_request& request) {
    spawner* service = spawner::get();
    if (service == nullptr) {
        return -1;
    }
    int previous_state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_state);
    const pid_t pid = service->spawn(request);
    pthread_setcancelstate(previous_state, nullptr);
    return pid;
}

// The command and its process group. Whatever way run_command leaves, nothing it started is
// left running or unreaped.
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

    // Starts `arguments[0]` (an absolute path) through the process's spawner thread.
    bool spawn(const std::vector<std::string>& arguments, const std::string& folder, int input,
               int output, int error) {
        std::vector<char*> words;
        words.reserve(arguments.size() + 1);
        for (const std::string& word : arguments) {
            words.push_back(const_cast<char*>(word.c_str()));
        }
        words.push_back(nullptr);
        spawn_request request;
        request.program = arguments.front().c_str();
        request.arguments = words.data();
        request.folder = folder.empty() ? nullptr : folder.c_str();
        request.input = input;
        request.output = output;
        request.error = error;
        const pid_t pid = spawn_through_spawner(request);
        if (pid <= 0) {
            return false;
        }
        pid_ = pid;
        // Readable once the program has exited, so that its end can be waited for with the
        // pipes. Older kernels have none; the program is then checked for every 2 ms.
        exit_notice_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        return true;
    }

    // Starts the command through `starter`; the command is then no child of this process, so
    // its exit is seen through its pidfd (or /proc) and the starter reaps it on release.
    bool start(command_starter& starter, int input, int output, int error) {
        const int pid = starter.start(input, output, error);
        if (pid <= 0) {
            return false;
        }
        pid_ = pid;
        starter_ = &starter;
        exit_notice_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        external_notice_ = exit_notice_.valid();
        return true;
    }

    // True once the shell has exited and been reaped.
    bool poll_exit() {
        if (!reaped_) {
            reap(pid_, WNOHANG);
        }
        return reaped_;
    }

    // Whether an external command has exited: its pidfd is readable, or without one, /proc
    // shows it a zombie (its starter reaps it only on release).
    bool external_exited() const {
        if (external_notice_) {
            pollfd notice{exit_notice_.get(), POLLIN, 0};
            return poll(&notice, 1, 0) > 0;
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid_);
        file_descriptor stat_file(open(path, O_RDONLY | O_CLOEXEC));
        char buffer[256] = {};
        const ssize_t count =
            stat_file.valid() ? read(stat_file.get(), buffer, sizeof buffer - 1) : -1;
        if (count <= 0) {
            return true;
        }
        const char* end_of_name = std::strrchr(buffer, ')');
        return end_of_name == nullptr || end_of_name[1] == '\0' || end_of_name[2] == 'Z' ||
               end_of_name[2] == 'X';
    }

    // A descriptor that polls readable once the shell has exited, or -1 when there is none to
    // wait on: the kernel cannot give one, or it has already reported the exit.
    int exit_notice() const { return exit_notice_.get(); }

    // The exit notice became readable. It is not waited on again: should the shell not be
    // reapable yet (as under a tracer), the short checks take over instead of a busy loop.
    void exit_noticed() {
        if (starter_ == nullptr) {
            exit_notice_.reset();
        }
    }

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
            if (!reaped_) {
                std::this_thread::sleep_for(milliseconds(1));  // an external command's end
            }
        }
    }

private:
    void signal_group(int signal_number) { kill(-pid_, signal_number); }

    bool group_gone() const { return kill(-pid_, 0) != 0 && errno == ESRCH; }

    void reap(pid_t which, int options) {
        if (starter_ != nullptr) {
            // Not our child: reaped by its starter once it has exited.
            if (!reaped_ && external_exited()) {
                reaped_ = true;
                starter_->release(pid_);
            }
            return;
        }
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
            for (; starter_ == nullptr;) {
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
    command_starter* starter_ = nullptr;
    bool external_notice_ = false;
};

struct stream {
    file_descriptor fd;
    bool finished = false;
    bool over_limit = false;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    std::vector<char> data;

    void read_available() {
        char buffer[READ_CHUNK];
        // Bounded per wake-up so that one flooding stream cannot starve the other.
        for (int round = 0; round < 16; ++round) {
            const ssize_t count = read(fd.get(), buffer, sizeof buffer);
            if (count > 0) {
                const auto size = static_cast<std::size_t>(count);
                if (size > limit - data.size()) {
                    over_limit = true;  // nothing past the limit is kept
                    return;
                }
                data.insert(data.end(), buffer, buffer + size);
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

int run_arguments(const std::vector<std::string>& arguments, const std::string& working_folder,
                  std::vector<char>& standard_output, std::vector<char>& standard_error,
                  const run_command_options& options) {
    if (options.starter == nullptr &&
        (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/')) {
        return RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;
    }
    for (const std::string& word : arguments) {
        if (word.find('\0') != std::string::npos) {
            return RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;  // it would reach the program cut short
        }
    }

    stream output;
    stream error;
    output.limit = options.output_limit;
    error.limit = options.error_limit;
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
    const bool started =
        options.starter != nullptr
            ? child.start(*options.starter, input_read.get(), output_write.get(), error_write.get())
            : child.spawn(arguments, working_folder, input_read.get(), output_write.get(),
                          error_write.get());
    if (!started) {
        return RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;
    }
    output_write.reset();
    error_write.reset();
    input_read.reset();

    // The input block is fed as the command reads it, so a large block cannot deadlock against
    // output the command is waiting to write.
    const std::optional<std::string>& input = options.input;
    std::size_t input_offset = 0;
    if (!input || input->empty()) {
        input_write.reset();
    }

    const int pass_limit = std::max(options.pass_limit, 1);
    const milliseconds pass_length(RUVO_PLUGIN_RUN_COMMAND_PASS_MS);
    auto pass_end = clock_type::now() + pass_length;
    int passes = 0;

    for (;;) {
        if (output.over_limit || error.over_limit) {
            // A flood: the command is stopped before the host grows with it.
            output.fd.reset();
            error.fd.reset();
            input_write.reset();
            child.terminate();
            return RUVO_PLUGIN_RUN_COMMAND_OUTPUT_LIMIT;
        }
        const bool outputs_done = output.finished && error.finished;
        // Completion is both outputs at end of file; the program is then reaped as well.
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
        // Only once the outputs have ended: a program that exits while something it started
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
            wait = std::min(wait, milliseconds(2));  // the program is about to exit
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
        if (options.time_limit && passes >= pass_limit) {
            output.fd.reset();
            error.fd.reset();
            input_write.reset();
            child.terminate();
            if (output.finished && error.finished && !output.over_limit && !error.over_limit) {
                // Everything was written; only the program lingered.
                output.deliver(standard_output);
                error.deliver(standard_error);
                return RUVO_PLUGIN_RUN_COMMAND_OK;
            }
            return RUVO_PLUGIN_RUN_COMMAND_TIMEOUT;
        }
    }
}

}  // namespace

void call_run_command_pump() {
    call_pump();
}

run_command_pump set_run_command_pump(run_command_pump pump) {
    run_command_pump previous = std::move(current_pump);
    current_pump = std::move(pump);
    return previous;
}

int run_command(const std::vector<std::string>& arguments, const std::u16string& folder,
                std::vector<char>& standard_output, std::vector<char>& standard_error,
                const run_command_options& options) {
    const std::string working_folder = string_encode::WideCharToMultiByteFilePath(folder.c_str());
    if (working_folder.empty() && !folder.empty() && folder[0] != u'\0') {
        return RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;
    }
    return run_arguments(arguments, working_folder, standard_output, standard_error, options);
}

int run_command(const std::u16string& command, const std::u16string& folder,
                std::vector<char>& standard_output, std::vector<char>& standard_error,
                const run_command_options& options) {
    const std::string command_line = string_encode::WideCharToMultiByteUTF8(command.c_str());
    const std::string working_folder = string_encode::WideCharToMultiByteFilePath(folder.c_str());
    // Text without a UTF-8 form must not silently become another (empty) command.
    if ((command_line.empty() && !command.empty() && command[0] != u'\0') ||
        (working_folder.empty() && !folder.empty() && folder[0] != u'\0')) {
        return RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;
    }
    return run_arguments({"/bin/sh", "-c", command_line}, working_folder, standard_output,
                         standard_error, options);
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
    run_command_options options;
    options.time_limit = time_limit;
    options.pass_limit = pass_limit;
    options.input = input;
    return run_command(command, folder, standard_output, standard_error, options);
}

}  // namespace ruvo_plugin::utility
