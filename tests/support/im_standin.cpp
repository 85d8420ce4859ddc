/*
 * Starts ruvo-im-standin as a child process, turning each option into a command-line flag, and
 * polls every 20 ms for its ready file before the constructor returns. The program writes what it
 * receives to a record file in a temporary folder; the query methods re-read that file and count
 * only lines that end in a newline. When version blocks are to be published, a per-user machine
 * lock is taken before the spawn and is held for as long as the object lives. The child is stopped
 * with SIGTERM and reaped either by stop or by the destructor; after that, pid reads -1.
 */
#include "im_standin.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "test_support.hpp"

extern char** environ;

namespace ruvo_test {

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // getline sets eof only when the text ended without a newline: with "a\nb" on disk, "a" is
        // kept and the unfinished "b" is dropped. A file that is missing gives no lines.
        if (!in.eof()) {  // a line still being written has no newline yet
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace

version_block_lock::version_block_lock(std::chrono::milliseconds limit) {
    // The lock name includes the user id, so tests run by different users do not wait on each
    // other.
    fd_ = acquire_machine_lock("ruvo-test-version-blocks-" + std::to_string(::getuid()), limit);
    if (fd_ < 0) {
        throw std::runtime_error("version blocks are held by another test for too long");
    }
}

version_block_lock::~version_block_lock() {
    ::close(fd_);
}

struct im_standin::impl {
    std::optional<version_block_lock> blocks_lock;  // released after the program is reaped
    temp_folder folder;
    // Initialised from folder, which therefore has to be declared above record and ready; members
    // are built in declaration order.
    std::filesystem::path record = folder / "record.txt";
    std::filesystem::path ready = folder / "ready";
    pid_t child = -1;

    // Waits for the child without blocking; true when it has ended (status filled in).
    bool reap_if_ended(int& status) {
        // WNOHANG gives 0 while the child still runs and -1 on error; only a return equal to the
        // child counts as ended.
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) {
            child = -1;
            return true;
        }
        return false;
    }

    // Returns the raw waitpid status, which can be checked with WIFEXITED and WIFSIGNALED, or -1
    // when the child has already been reaped.
    int terminate() {
        if (child < 0) {
            return -1;
        }
        ::kill(child, SIGTERM);
        int status = 0;
        // Waits again only when interrupted by a signal; on any other failure the status is left
        // at 0.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        child = -1;
        return status;
    }
};

im_standin::im_standin(const im_standin_options& options, std::chrono::milliseconds ready_limit)
    : impl_(std::make_unique<impl>()) {
    std::vector<std::string> args = {executable().string(),
                                     "--record",
                                     impl_->record.string(),
                                     "--ready-file",
                                     impl_->ready.string(),
                                     "--version",
                                     std::to_string(options.version),
                                     "--window-handle",
                                     std::to_string(options.window_handle)};
    if (options.publish_version_blocks) {
        // Takes the lock before the spawn, so no other test can see or remove the blocks while
        // this program publishes them; it throws after its default wait of 120 s.
        impl_->blocks_lock.emplace();
    } else {
        args.push_back("--no-version-blocks");
    }
    if (options.install_framework) {
        args.push_back("--install-framework");
    }
    if (options.latest_install_version) {
        args.push_back("--latest-install-version");
        args.push_back(std::to_string(*options.latest_install_version));
    }
    if (options.session_manager) {
        args.push_back("--session-manager");
    }
    if (!options.use_bus) {
        args.push_back("--no-bus");
    }
    // argv points into the strings held by args, so args must stay alive until posix_spawn
    // returns; the list is null-terminated, as exec requires.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // posix_spawn returns its error number instead of setting errno, so that number is the one
    // passed to strerror.
    const int error = ::posix_spawn(&impl_->child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        impl_->child = -1;
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    }

    const auto deadline = std::chrono::steady_clock::now() + ready_limit;
    while (!std::filesystem::exists(impl_->ready)) {
        int status = 0;
        // An early exit is checked before the deadline, so a program that fails at start reports
        // its status rather than a timeout.
        if (impl_->reap_if_ended(status)) {
            throw std::runtime_error("ruvo-im-standin ended during start-up, status " +
                                     std::to_string(status));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A throwing constructor does not run the destructor, so the child is killed here;
            // impl_ is still destroyed, which removes the folder and releases any lock.
            impl_->terminate();
            throw std::runtime_error("ruvo-im-standin was not ready in time");
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

im_standin::~im_standin() {
    impl_->terminate();
}

std::vector<std::string> im_standin::recorded_lines() const {
    return read_lines(impl_->record);
}

bool im_standin::wait_for_line(const std::string& line, std::chrono::milliseconds limit) const {
    return eventually(
        [&] {
            // Compares whole lines exactly; a line that is still being written does not match.
            const auto lines = recorded_lines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        limit);
}

std::vector<std::string> im_standin::wait_for_lines(std::size_t count,
                                                    std::chrono::milliseconds limit) const {
    std::vector<std::string> lines;
    // The result of eventually is ignored: after the limit, the lines read last are returned even
    // when there are fewer than count.
    eventually(
        [&] {
            lines = recorded_lines();
            return lines.size() >= count;
        },
        limit);
    return lines;
}

int im_standin::stop() {
    return impl_->terminate();
}

int im_standin::pid() const {
    return impl_->child;
}

const std::filesystem::path& im_standin::record_file() const {
    return impl_->record;
}

std::filesystem::path im_standin::executable() {
    return RUVO_IM_STANDIN_PATH;
}

}  // namespace ruvo_test
