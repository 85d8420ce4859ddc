/*
 * Implements the shared test helpers: RAII holders for a temporary folder and for environment
 * variables, file and UTF-16 conversion helpers, child processes that run code under another uid,
 * and a machine-wide lock. Both process classes fork in their constructors and talk to the child
 * only through pipes. other_user_process waits for a single answer byte, then keeps the child
 * alive until its go pipe is closed. racing_user_process lets the child run until closing the go
 * pipe makes its stop check true. Each reaps its child once, in finish() or stop(), and the
 * destructors call those.
 */
#include "test_support.hpp"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ruvo/platform/string_encode.hpp"

namespace ruvo_test {

temp_folder::temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvo_test_XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is a mutable string; the
    // folder it creates is owner-only.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

temp_folder::~temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

scoped_env::scoped_env(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
    // The earlier value is copied now because the pointer getenv returns may not survive the
    // setenv below; when there was no earlier value, the destructor unsets the name.
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

scoped_env::~scoped_env() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

// Members are initialised in declaration order, so root exists before the scoped_env members use
// its path; they are destroyed in reverse order, so the variables are restored before the folder
// is removed.
struct private_user_folders::impl {
    temp_folder root;
    scoped_env data{"XDG_DATA_HOME", (root / "data").string()};
    scoped_env config{"XDG_CONFIG_HOME", (root / "config").string()};
    scoped_env cache{"XDG_CACHE_HOME", (root / "cache").string()};
    scoped_env state{"XDG_STATE_HOME", (root / "state").string()};
};

private_user_folders::private_user_folders() : impl_(std::make_unique<impl>()) {}
private_user_folders::~private_user_folders() = default;

const std::filesystem::path& private_user_folders::path() const {
    return impl_->root.path();
}

bool thread_ended(pid_t tid) {
    std::error_code ignored;
    // A thread appears as /proc/self/task/<tid> until it is gone; if the check itself fails,
    // exists returns false and the thread counts as ended.
    return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid), ignored);
}

void write_text_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A file that could not be opened also sets the stream's failbit, so that case lands here as
    // well.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::u16string u16(const std::string& utf8) {
    return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(utf8.c_str());
}

std::u16string u16(const char* utf8) {
    return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(utf8);
}

std::u16string u16(const std::filesystem::path& path) {
    return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(path.c_str());
}

std::string u8(const std::u16string& text) {
    return ruvo_plugin::string_encode::WideCharToMultiByteUTF8(text.c_str());
}

namespace {

bool become(uid_t uid) {
    // Supplementary groups are dropped first and the gid is set before the uid, because after
    // setuid the process can no longer change its groups; the gid taken is the same number as the
    // uid.
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

int wait_for(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // Returns -1 both when the wait fails and when the child did not exit normally, for example
    // when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

other_user_process::other_user_process(uid_t uid, const std::function<int()>& body) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(go[1]);
        if (!become(uid)) {
            _exit(99);
        }
        const int answer = body();
        // Only the low byte travels through the pipe, so answers outside 0..127 do not read back
        // unchanged: 300, for example, arrives as 44.
        const char byte = static_cast<char>(answer);
        [[maybe_unused]] ssize_t ignored = write(ready[1], &byte, 1);
        char wait_byte = 0;
        // Blocks until the parent closes go in finish(); the read then sees end of file and the
        // child exits with its answer.
        ignored = read(go[0], &wait_byte, 1);
        _exit(answer);
    }
    // The parent must close its own write end of ready. Otherwise the read below would never see
    // end of file when the child dies before writing.
    close(ready[1]);
    close(go[0]);
    ready_ = ready[0];
    go_ = go[1];
    char byte = 0;
    // A child that dies before writing (such as the exit 99 when become fails) gives end of file
    // here, so started_ stays false and answer() reports -1.
    started_ = read(ready_, &byte, 1) == 1;
    answer_ = byte;
}

other_user_process::~other_user_process() {
    finish();
}

int other_user_process::finish() {
    if (pid_ > 0) {
        // Closing go releases the child from its read, so it can exit and be reaped; pid_ = -1
        // makes later calls return the stored status.
        close(go_);
        close(ready_);
        status_ = wait_for(pid_);
        pid_ = -1;
    }
    return status_;
}

racing_user_process::racing_user_process(
    uid_t uid, const std::function<int(const std::function<bool()>&)>& body) {
    int go[2];
    if (pipe(go) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(go[1]);
        if (!become(uid)) {
            _exit(99);
        }
        const int stop_fd = go[0];
        // The pipe's end is readable (end of file) once the test closed its side.
        _exit(body([stop_fd] {
            pollfd each{stop_fd, POLLIN, 0};
            // A poll failure (-1) is also non-zero, so it counts as a stop request too.
            return poll(&each, 1, 0) != 0;
        }));
    }
    close(go[0]);
    go_ = go[1];
}

racing_user_process::~racing_user_process() {
    stop();
}

int racing_user_process::stop() {
    if (pid_ > 0) {
        close(go_);
        status_ = wait_for(pid_);
        pid_ = -1;
    }
    return status_;
}

int acquire_machine_lock(const std::string& name, std::chrono::milliseconds limit) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace: gone with the last descriptor.
    const std::string abstract = std::string(1, '\0') + name;
    // An abstract name needs no terminating NUL, so it may fill all of sun_path; the length given
    // to bind counts only the header plus the name.
    if (abstract.size() > sizeof(address.sun_path)) {
        throw std::runtime_error("lock name too long: " + name);
    }
    std::memcpy(address.sun_path, abstract.data(), abstract.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("cannot make a socket for the lock " + name);
    }
    // bind fails while another process holds the name, and eventually retries every 2 ms until
    // limit has passed.
    if (!eventually(
            [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0; },
            limit)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace ruvo_test
