#pragma once
// Runs ruvo-im-standin, the program that plays the input method and its plug-in managers,
// for the lifetime of one object. Bus features need a session bus (tests registered with BUS).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruvo_test {

// The version blocks are shared memory of the whole login session, whatever bus a test runs
// on: tests that publish them, or that need them absent, hold this lock so that parallel test
// processes do not see (or remove) each other's blocks. It waits at most `limit`, then throws
// std::runtime_error.
class version_block_lock {
public:
    explicit version_block_lock(std::chrono::milliseconds limit = std::chrono::seconds(120));
    ~version_block_lock();
    version_block_lock(const version_block_lock&) = delete;
    version_block_lock& operator=(const version_block_lock&) = delete;

private:
    int fd_ = -1;
};

struct im_standin_options {
    // Publishes "com.ruvo.8" and "com.ruvo.9" (and holds a version_block_lock meanwhile).
    bool publish_version_blocks = false;
    std::int32_t version = 23;        // in the version blocks
    std::uint64_t window_handle = 1;  // likewise
    // Installs "VUDUZED.framework" below $RUVO_SYSTEM_ROOT (set it before starting).
    bool install_framework = false;
    std::optional<std::int32_t> latest_install_version;  // the framework's answer; default: version
    bool use_bus = true;  // false: no bus names and no progress recording
    // Also owns org.gnome.SessionManager and records "Logout <mode>"; the program refuses to
    // start when the session bus is not the test's own (dbus-run-session).
    bool session_manager = false;
};

class im_standin {
public:
    // Starts the program and waits, at most ready_limit, until it is ready; throws
    // std::runtime_error when it exits early or is not ready in time.
    explicit im_standin(const im_standin_options& options = {},
                        std::chrono::milliseconds ready_limit = std::chrono::seconds(20));
    // Stops it with SIGTERM and reaps it.
    ~im_standin();
    im_standin(const im_standin&) = delete;
    im_standin& operator=(const im_standin&) = delete;

    // Lines recorded so far: "R27I aevt RUVO 27 5" for a message, "Progress 0.5 phase" for
    // an update helper signal (see ruvo-im-standin --help).
    std::vector<std::string> recorded_lines() const;
    // Waits until `line` has been recorded; false after `limit`.
    bool wait_for_line(const std::string& line,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until at least `count` lines have been recorded and returns all of them (fewer
    // after `limit`).
    std::vector<std::string> wait_for_lines(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Stops the program now (also done by the destructor); returns its exit status as
    // reported by waitpid, or -1 when it was already stopped.
    int stop();

    int pid() const;
    const std::filesystem::path& record_file() const;

    static std::filesystem::path executable();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_test
