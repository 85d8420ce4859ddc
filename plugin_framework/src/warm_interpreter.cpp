#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "ruvo/platform/file_descriptor.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/plugin_error_log.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/plugin_framework/warm_interpreter.hpp"
#include "warm_server.hpp"

extern char** environ;

namespace ruvo_plugin::warm_interpreter {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a server may take to load its runner, and to answer one message.
constexpr milliseconds START_LIMIT{10000};
constexpr milliseconds ANSWER_LIMIT{5000};

// What identifies a file's version: a server whose interpreter or runner file no longer has
// the identity it started with is replaced.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const file_identity&) const = default;
};

std::optional<file_identity> identity_of(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return file_identity{
        status.st_dev, status.st_ino, status.st_size,
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

// Sends the whole text; false when the server is gone. MSG_NOSIGNAL: a dead server is an error
// here, not a SIGPIPE for the host.
bool send_all(int socket, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = send(socket, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

class server : public std::enable_shared_from_this<server> {
public:
    server() = default;
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Ends the server: the end of its channel ends its loop, and its children die with it.
    ~server() {
        channel_.reset();
        if (pid_ <= 0) {
            return;
        }
        const auto deadline = clock_type::now() + milliseconds(1000);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (clock_type::now() >= deadline) {
                kill(pid_, SIGKILL);
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    }

    enum class phase { starting, ready, failed };

    // Starts `interpreter` on the runner at `runner_path` as a fork server, without waiting for
    // it to come up (settle); the reason when it could not be started.
    std::string start(const std::string& program_path, const std::string& runner_file) {
        int sockets[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
            return "no socket pair";
        }
        file_descriptor host_end(sockets[0]);
        file_descriptor server_end(sockets[1]);
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, server_end.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, server_end.get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, "/");
        // No signal the host blocks or ignores reaches the server or its calls.
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigfillset(&signals);
        sigdelset(&signals, SIGKILL);
        sigdelset(&signals, SIGSTOP);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        // The server's command line names only the interpreter and the runner.
        std::string serve = "--serve";
        std::string program = program_path;
        std::string runner = runner_file;
        char* arguments[] = {program.data(), runner.data(), serve.data(), nullptr};
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, program_path.c_str(), &actions, &attributes, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            return "the interpreter did not start";
        }
        pid_ = pid;
        channel_ = std::move(host_end);
        server_end.reset();
        started_at_ = clock_type::now();
        return {};
    }

    // Whether the server has come up, waiting at most `wait` for it; a server that has not
    // said it is ready within the start limit has failed.
    phase settle(milliseconds wait) {
        std::lock_guard lock(mutex_);
        if (state_ == phase::starting) {
            const auto left = std::chrono::duration_cast<milliseconds>(started_at_ + START_LIMIT -
                                                                       clock_type::now());
            std::string line;
            if (read_line(line, std::max(std::min(wait, left), milliseconds(0)))) {
                state_ = line == "ready" ? phase::ready : phase::failed;
            } else if (closed_ || left <= wait) {
                state_ = phase::failed;
            }
        }
        return state_;
    }

    // Forks a call with the host's descriptors as its standard streams; its process id, or -1
    // (the server is then marked dead when the channel failed).
    int fork_call(int input, int output, int error, const std::string& request_tail) {
        std::lock_guard lock(mutex_);
        if (dead_) {
            return -1;
        }
        const std::string request = std::to_string(input) + " " + std::to_string(output) + " " +
                                    std::to_string(error) + " " + request_tail + "\n";
        std::string line;
        if (!send_all(channel_.get(), request) || !read_line(line, ANSWER_LIMIT)) {
            dead_ = true;
            return -1;
        }
        int pid = 0;
        const auto [end, fault] = std::from_chars(line.data(), line.data() + line.size(), pid);
        if (fault != std::errc() || end != line.data() + line.size() || pid <= 0) {
            return -1;  // the server could not fork or open the streams; it still serves
        }
        return pid;
    }

    void reap(int pid) {
        std::lock_guard lock(mutex_);
        if (!dead_ && !send_all(channel_.get(), "reap " + std::to_string(pid) + "\n")) {
            dead_ = true;
        }
    }

    bool dead() {
        std::lock_guard lock(mutex_);
        if (!dead_) {
            // A server that ended by itself (killed, crashed) has closed its end of the channel.
            pollfd state{channel_.get(), POLLIN, 0};
            if (poll(&state, 1, 0) > 0) {
                dead_ = true;
            }
        }
        return dead_;
    }

    int pid() const { return pid_; }

    std::optional<file_identity> interpreter_identity;
    std::optional<file_identity> runner_identity;
    std::string interpreter;
    std::string runner_path;
    std::size_t environment = 0;
    std::atomic<clock_type::time_point> last_use{clock_type::now()};

private:
    // One line from the server, without its line break; false on end of file, error or time-out.
    bool read_line(std::string& line, milliseconds limit) {
        const auto deadline = clock_type::now() + limit;
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - clock_type::now()).count();
            if (left < 0) {
                return false;  // (with no time left, what has arrived is still read)
            }
            pollfd state{channel_.get(), POLLIN, 0};
            const int ready = poll(&state, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return false;
            }
            char chunk[256];
            const ssize_t count = recv(channel_.get(), chunk, sizeof chunk, 0);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                closed_ = true;
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    std::mutex mutex_;
    pid_t pid_ = -1;
    file_descriptor channel_;
    std::string buffer_;
    bool dead_ = false;
    bool closed_ = false;  // the server's end of the channel is closed
    phase state_ = phase::starting;
    clock_type::time_point started_at_;
};

// run_command's view of one call: the server starts the child and reaps it when told.
class call_starter : public utility::command_starter {
public:
    call_starter(server& owner, std::string request_tail)
        : owner_(owner), request_tail_(std::move(request_tail)) {}

    int start(int input, int output, int error) override {
        return owner_.fork_call(input, output, error, request_tail_);
    }
    void release(int pid) override { owner_.reap(pid); }

private:
    server& owner_;
    std::string request_tail_;
};

struct server_key {
    std::string interpreter;
    script_family family;

    bool operator<(const server_key& other) const {
        return std::tie(interpreter, family) < std::tie(other.interpreter, other.family);
    }
};

// A call's child inherits the server's environment, not the host's; a host that changed its
// environment since gets a new server, as a process started now would see the change.
std::size_t environment_hash() {
    std::size_t hash = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        hash = hash * 1000003 ^ std::hash<std::string_view>()(*entry);
    }
    return hash;
}

// The host's servers. Never destroyed: calls on other threads may outlive static destruction,
// and at exit the end of the channels ends the servers.
class pool {
public:
    static pool& get() {
        static pool& instance = *new pool;
        return instance;
    }

    // The server for the key; nullptr when none serves yet. One missing, dead or out of date
    // is started when `start` says so: it serves once it has come up, and until then calls go
    // the old way, unless the pool waits for starts (then it always starts one).
    std::shared_ptr<server> acquire(const server_key& key, const std::string& runner_path,
                                    bool start) {
        const std::optional<file_identity> interpreter = identity_of(key.interpreter);
        const std::optional<file_identity> runner = identity_of(runner_path);
        const std::size_t environment = environment_hash();
        std::shared_ptr<server> retired;  // ended outside the lock
        std::unique_lock lock(mutex_);
        auto found = servers_.find(key);
        if (found != servers_.end()) {
            server& current = *found->second;
            if (current.interpreter_identity == interpreter && current.runner_identity == runner &&
                current.runner_path == runner_path && current.environment == environment) {
                const server::phase state = current.settle(milliseconds(0));
                if (state == server::phase::starting) {
                    return nullptr;
                }
                if (state == server::phase::failed) {
                    return fail(lock, found);
                }
                if (!current.dead()) {
                    current.last_use = clock_type::now();
                    return found->second;
                }
            }
            retired = std::move(found->second);
            servers_.erase(found);
        }
        if (!interpreter || !runner || !(start || wait_for_start_)) {
            return nullptr;
        }
        // One that could not start is not tried again until its interpreter or runner changes.
        const auto failed = failures_.find(key);
        if (failed != failures_.end() && failed->second == std::make_pair(*interpreter, *runner)) {
            return nullptr;
        }
        auto started = std::make_shared<server>();
        const std::string reason = started->start(key.interpreter, runner_path);
        if (!reason.empty()) {
            failures_[key] = std::make_pair(*interpreter, *runner);
            lock.unlock();
            report_once(key.interpreter + ": " + reason);
            return nullptr;
        }
        started->interpreter_identity = interpreter;
        started->runner_identity = runner;
        started->interpreter = key.interpreter;
        started->runner_path = runner_path;
        started->environment = environment;
        const auto entry = servers_.insert_or_assign(key, started).first;
        start_janitor();
        janitor_wake_.notify_all();
        if (!wait_for_start_) {
            return nullptr;
        }
        if (started->settle(START_LIMIT) != server::phase::ready) {
            return fail(lock, entry);
        }
        return started;
    }

    void set_wait_for_start(bool wait) {
        std::lock_guard lock(mutex_);
        wait_for_start_ = wait;
    }

    // Forgets a server found dead during a call, unless another already replaced it.
    void forget(const server_key& key, const std::shared_ptr<server>& dead) {
        std::shared_ptr<server> retired;
        std::lock_guard lock(mutex_);
        const auto found = servers_.find(key);
        if (found != servers_.end() && found->second == dead) {
            retired = std::move(found->second);
            servers_.erase(found);
        }
    }

    void set_idle_limit(milliseconds limit) {
        std::lock_guard lock(mutex_);
        idle_limit_ = limit;
        janitor_wake_.notify_all();
    }

    // The servers that serve, once those starting have come up or failed.
    std::vector<int> pids() {
        std::vector<int> result;
        std::unique_lock lock(mutex_);
        for (auto entry = servers_.begin(); entry != servers_.end();) {
            if (entry->second->settle(START_LIMIT) == server::phase::failed) {
                fail(lock, entry);
                lock.lock();
                entry = servers_.begin();  // the map may have changed meanwhile
                result.clear();
                continue;
            }
            result.push_back(entry->second->pid());
            ++entry;
        }
        return result;
    }

    void stop_all() {
        std::map<server_key, std::shared_ptr<server>> retired;
        std::lock_guard lock(mutex_);
        retired.swap(servers_);
        failures_.clear();
    }

private:
    pool() = default;

    // A server that did not come up: forgotten, not tried again until its interpreter or runner
    // changes, and reported once. Returns with the lock released.
    std::nullptr_t fail(std::unique_lock<std::mutex>& lock,
                        std::map<server_key, std::shared_ptr<server>>::iterator entry) {
        const std::shared_ptr<server> retired = std::move(entry->second);
        const server_key key = entry->first;
        servers_.erase(entry);
        if (retired->interpreter_identity && retired->runner_identity) {
            failures_[key] =
                std::make_pair(*retired->interpreter_identity, *retired->runner_identity);
        }
        lock.unlock();
        report_once(key.interpreter + ": the runner did not start serving");
        return nullptr;
    }

    void report_once(const std::string& reason) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) {
            const std::string text =
                "[SCRIPT] warm interpreter unavailable, calls start the "
                "interpreter each time: " +
                reason;
            utility::output_error_log(std::u16string(text.begin(), text.end()));
        }
    }

    // Ends servers idle past the limit, so that an idle host holds no interpreters. A server
    // with a call under way is not idle.
    void start_janitor() {
        if (janitor_started_) {
            return;
        }
        janitor_started_ = true;
        std::thread([this] { janitor(); }).detach();
    }

    [[noreturn]] void janitor() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = clock_type::now();
            auto next = now + idle_limit_;
            std::vector<std::shared_ptr<server>> retired;
            for (auto entry = servers_.begin(); entry != servers_.end();) {
                const auto idle_end = entry->second->last_use.load() + idle_limit_;
                if (idle_end <= now && entry->second.use_count() == 1) {
                    retired.push_back(std::move(entry->second));
                    entry = servers_.erase(entry);
                    continue;
                }
                next = std::min(next, std::max(idle_end, now + milliseconds(10)));
                ++entry;
            }
            if (!retired.empty()) {
                lock.unlock();
                retired.clear();
                lock.lock();
                continue;
            }
            janitor_wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable janitor_wake_;
    bool janitor_started_ = false;
    milliseconds idle_limit_ = DEFAULT_IDLE_LIMIT;
    bool wait_for_start_ = false;
    std::map<server_key, std::shared_ptr<server>> servers_;
    std::map<server_key, std::pair<file_identity, file_identity>> failures_;
};

std::mutex& enabled_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<bool>& enabled_override() {
    static std::optional<bool> value;
    return value;
}

}  // namespace

bool enabled() {
    static const bool from_environment = [] {
        const char* setting = std::getenv("RUVO_WARM_INTERPRETERS");
        return setting == nullptr || std::string_view(setting) != "0";
    }();
    std::lock_guard lock(enabled_mutex());
    return from_environment && enabled_override().value_or(true);
}

void set_enabled(std::optional<bool> value) {
    std::lock_guard lock(enabled_mutex());
    enabled_override() = value;
}

void set_wait_for_start_for_testing(bool wait) {
    pool::get().set_wait_for_start(wait);
}

void set_idle_limit_for_testing(std::chrono::milliseconds limit) {
    pool::get().set_idle_limit(limit);
}

std::vector<int> server_pids_for_testing() {
    return pool::get().pids();
}

void stop_servers_for_testing() {
    pool::get().stop_all();
}

namespace {

// The runner file a server for the call loads; "" when the call cannot have one.
std::string runner_for(const call& request) {
    if (!enabled() || find_script_runner(request.encoded_runner).language == nullptr) {
        return {};
    }
    return cached_runner_path(request.encoded_runner);
}

}  // namespace

void start_after_call(const call& request) {
    const std::string runner_path = runner_for(request);
    if (!runner_path.empty()) {
        pool::get().acquire(server_key{request.interpreter, request.family}, runner_path, true);
    }
}

std::optional<int> run(const call& request, std::vector<char>& output, std::vector<char>& error,
                       utility::run_command_options options) {
    const std::string runner_path = runner_for(request);
    if (runner_path.empty()) {
        return std::nullopt;
    }
    const server_key key{request.interpreter, request.family};
    // The request names the call's folder and the runner's arguments, all URL-encoded, so that
    // they hold no blank; the request fields go to the child's standard input as before.
    // The runner's arguments go as they are: URL-encoded already, or plain words.
    std::string tail = utility::url_encode(request.folder);
    for (const std::string& argument : request.arguments) {
        if (argument.empty() ||
            argument.find_first_of(std::string_view(" \t\n\r\v\f\0", 7)) != std::string::npos) {
            return std::nullopt;
        }
        tail += " " + argument;
    }
    // A server found dead is replaced once; after that the call goes the old way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::shared_ptr<server> chosen = pool::get().acquire(key, runner_path, false);
        if (!chosen) {
            return std::nullopt;
        }
        call_starter starter(*chosen, tail);
        options.starter = &starter;
        const int result = utility::run_command(std::vector<std::string>(), std::u16string(),
                                                output, error, options);
        chosen->last_use = clock_type::now();
        if (result != utility::RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED) {
            return result;
        }
        if (!chosen->dead()) {
            return std::nullopt;
        }
        pool::get().forget(key, chosen);
    }
    return std::nullopt;
}

}  // namespace ruvo_plugin::warm_interpreter
