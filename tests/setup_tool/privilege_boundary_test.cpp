// The setup tool as an unprivileged user and the helper as root, meeting through the
// completion flag and a set-user-ID stand-in for pkexec: the way a real install runs, with
// and without an audit session id. Needs root to create the user and install the stand-in.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "ruvo/platform/share_memory.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/setup_tool/install_copy.hpp"
#include "ruvo/setup_tool/privileged_operations.hpp"
#include "ruvo/setup_tool/privileged_operations_testing.hpp"
#include "setup_test_support.hpp"

extern char** environ;

namespace fs = std::filesystem;
namespace setup = ruvo_plugin::setup;
using ruvo_test::read_text_file;
using ruvo_test::write_text_file;

namespace {

std::u16string u16(const fs::path& path) {
    return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(path.c_str());
}

// A user created for the test and deleted afterwards.
class test_user {
public:
    test_user() : name_("ruvo-t" + std::to_string(::getpid())) {
        ruvo_test::program_result made = ruvo_test::run_program(
            {"/usr/sbin/useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name_});
        if (made.status != 0) {
            error_ = made.standard_error;
            return;
        }
        if (const passwd* entry = ::getpwnam(name_.c_str())) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
            created_ = true;
        }
    }
    ~test_user() {
        if (created_) {
            ruvo_test::run_program({"/usr/sbin/userdel", name_});
        }
    }
    test_user(const test_user&) = delete;
    test_user& operator=(const test_user&) = delete;

    bool created() const { return created_; }
    const std::string& error() const { return error_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    std::string error_;
    bool created_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

class PrivilegeBoundary : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists("/usr/sbin/useradd")) {
            GTEST_SKIP() << "needs root and useradd";
        }
        user_.emplace();
        if (!user_->created()) {
            GTEST_SKIP() << "cannot create a test user: " << user_->error();
        }
        lock_.emplace();
        sandbox_.emplace();
        plugins_ = sandbox_->direct_plugins();
        // The user's own files: the package to install and a temporary folder.
        home_ = sandbox_->outside() / "home";
        fs::create_directories(home_ / "tmp");
        write_text_file(home_ / "plugin.txt", "from the user");
        write_text_file(sandbox_->outside() / "root-only", "secret");
        ::chmod((sandbox_->outside() / "root-only").c_str(), 0600);
        ruvo_test::run_program({"/bin/chown", "-R",
                                std::to_string(user_->uid()) + ":" + std::to_string(user_->gid()),
                                home_.string()});
        // The stand-in for pkexec, set-user-ID root like the real one.
        launcher_ = sandbox_->outside() / "pkexec";
        fs::copy_file(RUVO_TEST_PKEXEC_STANDIN, launcher_);
        ASSERT_EQ(::chown(launcher_.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(launcher_.c_str(), 04755), 0);
        // The user cannot reach the build tree when the checkout sits in a private folder
        // (a clone below /root, say): the client checks the helper as the user, so it gets a
        // root-owned copy beside the launcher. As root the helper still finds its libraries.
        helper_ = sandbox_->outside() / "helper";
        fs::copy_file(ruvo_test::helper_path(), helper_);
        ASSERT_EQ(::chmod(helper_.c_str(), 0755), 0);
        struct statvfs volume {};
        if (::statvfs(launcher_.c_str(), &volume) == 0 && (volume.f_flag & ST_NOSUID) != 0) {
            GTEST_SKIP() << "the temporary folder is mounted nosuid";
        }
    }

    // Runs `body` in a child process as the test user (with a fresh audit session when asked)
    // and answers its exit status.
    int as_user(bool new_session, const std::function<int()>& body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (new_session) {
                std::ofstream loginuid("/proc/self/loginuid");
                loginuid << user_->uid();
                loginuid.close();
                if (!loginuid) {
                    ::_exit(90);
                }
            }
            if (::setgroups(0, nullptr) != 0 ||
                ::setresgid(user_->gid(), user_->gid(), user_->gid()) != 0 ||
                ::setresuid(user_->uid(), user_->uid(), user_->uid()) != 0) {
                ::_exit(91);
            }
            int status = 99;
            try {
                status = body();
            } catch (...) {
                status = 98;
            }
            ::_exit(status);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // In the user's process: creates the flag at 0, has the launcher run the helper as root
    // with a command it does not know, and answers 0 when the helper set the flag.
    int flag_round_trip() {
        ruvo_plugin::share_memory_utility flag(0, "com.ruvo.dsetup2", 1, true);
        if (!flag.is_valid()) {
            return 10;
        }
        *static_cast<unsigned char*>(flag.lock_share_memory()) = 0;
        flag.unlock_share_memory();
        std::string launcher = launcher_.string();
        std::string helper = helper_.string();
        std::string command = "obtain_right";
        char* argv[] = {launcher.data(), helper.data(), command.data(), nullptr};
        pid_t child = -1;
        if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ) != 0) {
            return 11;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return 12;
        }
        const unsigned char value = *static_cast<unsigned char*>(flag.lock_share_memory());
        flag.unlock_share_memory();
        return value == 1 ? 0 : 13;
    }

    // In the user's process: the client's operations through the launcher.
    int client_operations() {
        setup::testing::set_launcher_path(launcher_);
        setup::testing::set_helper_path(helper_);
        ::setenv("TMPDIR", (home_ / "tmp").c_str(), 1);
        if (setup::is_privileged_helper_available() != true) {
            return 20;
        }
        setup::auth_ref_raii::get_instance().get_auth_ref();
        setup::path_check(u16(plugins_ / "plugin") + u"/");
        auto [code, path] = setup::copy_file(u16(home_) + u"/", u"plugin.txt",
                                             u16(plugins_ / "plugin") + u"/", u"plugin.txt");
        if (code != 0 || path.empty()) {
            return 21;
        }
        setup::write_user_defaults({{"DirectMode", true}}, u"com.tessaly.ruvo.Plugin2");
        // A file the user cannot read is not copied for them.
        try {
            setup::copy_file(u16(sandbox_->outside()) + u"/", u"root-only",
                             u16(plugins_ / "plugin") + u"/", u"root-only");
            return 22;
        } catch (const std::runtime_error& error) {
            if (std::string(error.what()) != "authorization_execute() call error4") {
                return 23;
            }
        }
        return 0;
    }

    std::optional<test_user> user_;
    std::optional<ruvo_test::helper_flag_lock> lock_;
    std::optional<ruvo_test::sandbox_root> sandbox_;
    fs::path plugins_;
    fs::path home_;
    fs::path launcher_;
    fs::path helper_;
};

TEST_F(PrivilegeBoundary, TheRootHelperSetsTheUsersFlagWithoutAnAuditSession) {
    EXPECT_EQ(as_user(false, [this] { return flag_round_trip(); }), 0);
}

TEST_F(PrivilegeBoundary, TheRootHelperSetsTheUsersFlagInAnAuditSession) {
    int status = as_user(true, [this] { return flag_round_trip(); });
    if (status == 90) {
        GTEST_SKIP() << "this kernel gives no audit session ids";
    }
    EXPECT_EQ(status, 0);
}

TEST_F(PrivilegeBoundary, TheClientInstallsAsTheUser) {
    ASSERT_EQ(as_user(false, [this] { return client_operations(); }), 0);
    EXPECT_EQ(read_text_file(plugins_ / "plugin" / "plugin.txt"), "from the user");
    auto copied = ruvo_test::facts(plugins_ / "plugin" / "plugin.txt");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->uid, 0u);
    EXPECT_EQ(copied->mode, 0664u);
    EXPECT_FALSE(fs::exists(plugins_ / "plugin" / "root-only"));
    EXPECT_EQ(ruvo_test::plistlib_json(sandbox_->library() / "Preferences" /
                                       "com.tessaly.ruvo.Plugin2.plist"),
              R"({"DirectMode": true})");
    EXPECT_TRUE(fs::is_empty(home_ / "tmp"));
}

}  // namespace
