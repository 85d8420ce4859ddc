#pragma once
// Shared by the helper's and the client's tests: a sandbox system root, running a program
// with its outputs captured, the lock that keeps tests from sharing the helper's flag, and
// Python's plistlib as an independent reader.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace ruvo_test {

// The helper's completion flag has one name per login session, so tests that run the helper
// hold this lock (a file lock in /tmp) while they do.
class helper_flag_lock {
public:
    helper_flag_lock();
    ~helper_flag_lock();
    helper_flag_lock(const helper_flag_lock&) = delete;
    helper_flag_lock& operator=(const helper_flag_lock&) = delete;

private:
    int fd_ = -1;
};

// Gives this process (and the helpers it starts) an audit session of its own, so that the
// session-scoped flag name is this test's alone whatever else runs on the machine; root can
// do that by writing its login uid. False where the kernel keeps no audit sessions (the
// helper_flag_lock still keeps this project's tests apart there).
bool enter_private_audit_session();

// A system root below a fresh folder (mode 0755, so other users can reach it), with
// RUVO_SYSTEM_ROOT set to it for the object's lifetime, and the folders an installed toolkit
// has: Library/Preferences, Library/Application Support/Tessaly, Library/Receipts and
// Applications.
class sandbox_root {
public:
    sandbox_root();
    ~sandbox_root();
    sandbox_root(const sandbox_root&) = delete;
    sandbox_root& operator=(const sandbox_root&) = delete;

    // The folder around the root, for files outside it.
    const std::filesystem::path& outside() const;
    const std::filesystem::path& root() const;
    std::filesystem::path library() const { return root() / "Library"; }
    std::filesystem::path tessaly_ruvo() const {
        return library() / "Application Support" / "Tessaly" / "RUVO";
    }
    // .../RUVO/RUVO Direct/Plugins, created with its parents.
    std::filesystem::path direct_plugins() const;
    std::filesystem::path uninstall_folder() const {
        return root() / "Applications" / "Tessaly" / "RUVO" / "RUVO Direct" / "Uninstall";
    }
    std::filesystem::path ticket_store() const {
        return library() / "Preferences" / "Tessaly" / "Tessaly Online Update" / "tessaly.tix";
    }

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

struct program_result {
    int status = -1;  // exit status; -1 when killed by a signal
    std::string standard_output;
    std::string standard_error;
};

// Runs the program with the arguments (argv[0] is the program) and the extra environment
// entries, and waits for it.
program_result run_program(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& extra_environment = {});

// The built helper.
std::filesystem::path helper_path();

// The file read by Python's plistlib and printed as JSON with sorted keys (bytes and dates as
// text); "" with the error on standard error of the test when it cannot be read.
std::string plistlib_json(const std::filesystem::path& file);

// The group the helper gives its files: the first of admin, sudo and wheel, else root.
gid_t expected_admin_group();

// Mode bits (07777) and owner of a path, links not followed.
struct file_facts {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
std::optional<file_facts> facts(const std::filesystem::path& path);

// Every path below the folder (links not followed) with its kind, mode, owner, size,
// modification time, link target and file content.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& folder);

}  // namespace ruvo_test
