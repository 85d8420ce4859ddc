/*
 * Implements the shared test support: a per-user machine lock around the helper's flag, a switch
 * into a fresh audit session, and a sandbox system root exported through RUVO_SYSTEM_ROOT.
 * run_program spawns a program with a merged environment and drains both of its output pipes
 * before reaping it. plistlib_json and the sandbox's destructor both go through run_program.
 * snapshot_tree records the stat data and content of each path so tests can compare a tree before
 * and after a command.
 */
#include "setup_test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ruvo_test {

namespace fs = std::filesystem;

// The lock's name includes the real uid, and the wait lasts up to an hour; a negative descriptor
// is taken to mean the wait ran out.
helper_flag_lock::helper_flag_lock() {
    fd_ = acquire_machine_lock("ruvo-test-helper-flag-" + std::to_string(::getuid()),
                               std::chrono::hours(1));
    if (fd_ < 0) {
        throw std::runtime_error("the helper's flag stayed locked for an hour");
    }
}

helper_flag_lock::~helper_flag_lock() {
    ::close(fd_);
}

// Reads the session id, writes the real uid to loginuid, and reads the id again. Success means the
// id changed.
bool enter_private_audit_session() {
    auto session = [] {
        std::ifstream in("/proc/self/sessionid");
        std::string text;
        std::getline(in, text);
        return text;
    };
    const std::string before = session();
    {
        std::ofstream out("/proc/self/loginuid");
        out << ::getuid();
    }
    const std::string after = session();
    // 4294967295 is -1 as an unsigned 32-bit number, the value shown when no session is set; an
    // empty text means the file could not be read.
    return !after.empty() && after != before && after != "4294967295";
}

// Member order matters. root is initialised from folder's path, and environment is destroyed
// first, so the variable is restored before the folder goes away.
struct sandbox_root::impl {
    temp_folder folder;
    fs::path root = folder.path() / "root";
    std::optional<scoped_env> environment;
};

sandbox_root::sandbox_root() : impl_(std::make_unique<impl>()) {
    fs::permissions(impl_->folder.path(), fs::perms(0755));
    for (const fs::path& folder :
         {library() / "Preferences", library() / "Application Support" / "Tessaly",
          library() / "Receipts", root() / "Applications"}) {
        fs::create_directories(folder);
    }
    // Walks from the support folder up to, but not including, outside(), setting 0755 on each
    // level. outside() itself got its mode above, and the folders made by create_directories
    // otherwise depend on the umask.
    for (fs::path walk = library() / "Application Support" / "Tessaly"; walk != outside();
         walk = walk.parent_path()) {
        fs::permissions(walk, fs::perms(0755));
    }
    fs::permissions(root() / "Applications", fs::perms(0755));
    impl_->environment.emplace("RUVO_SYSTEM_ROOT", root().string());
}

// chattr -R -f -i clears the immutable attribute recursively and without error messages, before
// the members are destroyed.
sandbox_root::~sandbox_root() {
    // Clear immutable flags and odd modes a test may have left, then remove everything.
    run_program({"/usr/bin/chattr", "-R", "-f", "-i", impl_->folder.path().string()});
}

const fs::path& sandbox_root::outside() const {
    return impl_->folder.path();
}
const fs::path& sandbox_root::root() const {
    return impl_->root;
}

fs::path sandbox_root::direct_plugins() const {
    fs::path plugins = tessaly_ruvo() / "RUVO Direct" / "Plugins";
    fs::create_directories(plugins);
    return plugins;
}

program_result run_program(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& extra_environment) {
    std::vector<std::string> environment_texts;
    // Inherited entries are copied except those whose name, the text before the first '=', is
    // overridden; the overrides are appended afterwards.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (!extra_environment.contains(text.substr(0, text.find('=')))) {
            environment_texts.push_back(text);
        }
    }
    for (const auto& [name, value] : extra_environment) {
        environment_texts.push_back(name + "=" + value);
    }
    // These pointers point into environment_texts, which must not change size from here on.
    std::vector<char*> environment;
    for (std::string& text : environment_texts) {
        environment.push_back(text.data());
    }
    environment.push_back(nullptr);
    // posix_spawn takes non-const char*, so the arguments are copied into mutable strings.
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    int out[2];
    int err[2];
    // Close-on-exec keeps every pipe end out of the child except the dup2 copies, so each read end
    // reaches end-of-file once the child and its descendants exit.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path.
    int spawned =
        ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    program_result result;
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
    // Both pipes are drained together, so a child that fills one pipe cannot block while the other
    // is being read.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* targets[2] = {&result.standard_output, &result.standard_error};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int index = 0; index < 2; ++index) {
            if (fds[index].fd >= 0 && fds[index].revents != 0) {
                char buffer[4096];
                ssize_t got = ::read(fds[index].fd, buffer, sizeof buffer);
                // Zero bytes (end of file) or an error closes that side, and the negative fd makes
                // poll ignore its entry.
                if (got > 0) {
                    targets[index]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    ::close(fds[index].fd);
                    fds[index].fd = -1;
                    --open_count;
                }
            }
        }
    }
    int status = 0;
    // Retries waitpid while a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

fs::path helper_path() {
    return RUVO_TEST_HELPER_PATH;
}

// default=str turns bytes and dates into text, since JSON has no such types.
std::string plistlib_json(const fs::path& file) {
    const char* script =
        "import json, plistlib, sys\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    value = plistlib.load(f)\n"
        "print(json.dumps(value, sort_keys=True, ensure_ascii=False, default=str))\n";
    program_result result = run_program({"/usr/bin/python3", "-c", script, file.string()});
    if (result.status != 0) {
        std::fprintf(stderr, "plistlib: %s", result.standard_error.c_str());
        return "";
    }
    // print adds a final newline, which is stripped so results compare against plain JSON.
    while (!result.standard_output.empty() && result.standard_output.back() == '\n') {
        result.standard_output.pop_back();
    }
    return result.standard_output;
}

gid_t expected_admin_group() {
    // The first of these groups that exists wins; 0 is returned when none exists.
    for (const char* name : {"admin", "sudo", "wheel"}) {
        if (const group* found = ::getgrnam(name)) {
            return found->gr_gid;
        }
    }
    return 0;
}

std::optional<file_facts> facts(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // 07777 keeps the permission bits together with the setuid, setgid and sticky bits.
    return file_facts{static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid};
}

std::map<std::string, std::string> snapshot_tree(const fs::path& folder) {
    std::map<std::string, std::string> result;
    std::error_code error;
    // An error from the iterator ends the walk quietly; paths that vanish before lstat are
    // skipped.
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat info {};
        const fs::path& path = it->path();
        if (::lstat(path.c_str(), &info) != 0) {
            continue;
        }
        // The full st_mode includes the file type, and nanosecond times catch rewrites within the
        // same second.
        std::string text = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" +
                           std::to_string(info.st_gid) + " " + std::to_string(info.st_size) + " " +
                           std::to_string(info.st_mtim.tv_sec) + "." +
                           std::to_string(info.st_mtim.tv_nsec);
        if (S_ISLNK(info.st_mode)) {
            text += " -> " + fs::read_symlink(path, error).string();
        } else if (S_ISREG(info.st_mode)) {
            // Including the content catches a rewrite that keeps the same size and time.
            text += " " + read_text_file(path);
        }
        result[path.string()] = text;
    }
    return result;
}

}  // namespace ruvo_test
