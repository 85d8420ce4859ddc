#pragma once
// Small helpers shared by the test suites.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ruvo_test {

// A fresh folder below the temporary folder, removed with everything in it at destruction.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or with std::nullopt, unsets) an environment variable for its lifetime.
class scoped_env {
public:
    scoped_env(std::string name, std::optional<std::string> value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Points the per-user folders (XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME)
// into a fresh temporary folder for its lifetime, for tests whose code writes below them.
class private_user_folders {
public:
    private_user_folders();
    ~private_user_folders();
    private_user_folders(const private_user_folders&) = delete;
    private_user_folders& operator=(const private_user_folders&) = delete;

    const std::filesystem::path& path() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Polls `predicate` until it holds or `limit` has passed; true when it held. For waiting on
// something a test can see (a flag, a file, a process gone) instead of sleeping a guessed time.
template <typename Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs `body` in a child process as another user (uid and gid `uid`; needs root). The child
// sends the body's answer back at once (answer(), -1 when it died first) and then waits until
// finish() or destruction before it ends with that answer (99 when the uid could not be
// taken), so that what it created and the locks it holds stay in place meanwhile.
class other_user_process {
public:
    other_user_process(uid_t uid, const std::function<int()>& body);
    ~other_user_process();
    other_user_process(const other_user_process&) = delete;
    other_user_process& operator=(const other_user_process&) = delete;

    int answer() const { return started_ ? answer_ : -1; }
    int finish();

private:
    pid_t pid_ = -1;
    int ready_ = -1;
    int go_ = -1;
    bool started_ = false;
    int answer_ = -1;
    int status_ = -1;
};

// Runs `body` in a child process as another user (as above) while the test goes on; the body
// polls `stop_requested` and returns once it holds. stop() asks it and answers its exit status
// (the body's answer, 99 when the uid could not be taken).
class racing_user_process {
public:
    racing_user_process(uid_t uid, const std::function<int(const std::function<bool()>&)>& body);
    ~racing_user_process();
    racing_user_process(const racing_user_process&) = delete;
    racing_user_process& operator=(const racing_user_process&) = delete;

    int stop();

private:
    pid_t pid_ = -1;
    int go_ = -1;
    int status_ = -1;
};

// A lock of the whole machine named `name`, for tests that share something of the login
// session or the machine: an abstract socket bound to the name, which only one process can
// hold and which leaves no file behind. Waits at most `limit`; the answer is the descriptor
// to close for unlocking, or -1 when the wait ran out.
int acquire_machine_lock(const std::string& name, std::chrono::milliseconds limit);

// True once the thread `tid` (from gettid) of this process has ended entirely.
bool thread_ended(pid_t tid);

void write_text_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_text_file(const std::filesystem::path& path);

// UTF-8 to UTF-16 and back through the platform's conversion; "" when the text has no
// counterpart (broken UTF-8, a lone surrogate).
std::u16string u16(const std::string& utf8);
std::u16string u16(const char* utf8);
std::u16string u16(const std::filesystem::path& path);
std::string u8(const std::u16string& text);

}  // namespace ruvo_test
