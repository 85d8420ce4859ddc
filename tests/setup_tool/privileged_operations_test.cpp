// The privileged operations client against the real helper in a sandbox root (as root; the
// pkexec path is exercised with stand-in launchers).

#include "ruvo/setup_tool/privileged_operations.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/setup_helper/update_ticket_store.hpp"
#include "ruvo/setup_tool/install_copy.hpp"
#include "ruvo/setup_tool/privileged_operations_testing.hpp"
#include "setup_test_support.hpp"

namespace fs = std::filesystem;
namespace setup = ruvo_plugin::setup;
using ruvo_test::facts;
using ruvo_test::read_text_file;
using ruvo_test::write_text_file;

namespace {

// The client's paths are UTF-16; the path's bytes are read as UTF-8.
std::u16string u16(const fs::path& path) {
    return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(path.c_str());
}
// The client's folder arguments end with a slash, unlike file names.
std::u16string folder16(const fs::path& path) {
    return u16(path) + u"/";
}

// Sets access and modification time to the same second, on the link itself when the path is a
// symbolic link; the ASSERT only leaves this helper.
void set_mtime(const fs::path& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void write_executable(const fs::path& path, const std::string& text) {
    write_text_file(path, text);
    fs::permissions(path, fs::perms(0755));
}

// Expects `call` to throw std::runtime_error with exactly `text`.
template <typename Call>
void expect_error(Call&& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected \"" << text << "\"";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), text);
    }
}

class PrivilegedOperations : public ::testing::Test {
protected:
    // Every hook is set freshly per test: the lock is held throughout, the sandbox is fresh,
    // TMPDIR points at a private folder so leftover temporary preference files show, and the kept
    // authorisation is dropped so each test obtains its own.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the client's tests run the helper as root";
        }
        ruvo_test::enter_private_audit_session();
        lock_.emplace();
        sandbox_.emplace();
        temporary_.emplace();
        tmpdir_.emplace("TMPDIR", temporary_->path().string());
        setup::testing::set_helper_path(ruvo_test::helper_path());
        setup::testing::reset_auth_ref();
        plugins_ = sandbox_->direct_plugins();
        sources_ = sandbox_->outside() / "sources";
        fs::create_directory(sources_);
    }
    // Hooks go back to their defaults, then the members are released in reverse order of creation,
    // so TMPDIR is restored before its folder is removed and the lock is released last.
    void TearDown() override {
        setup::testing::set_helper_path(std::nullopt);
        setup::testing::set_launcher_path(std::nullopt);
        setup::testing::set_running_as_root(std::nullopt);
        setup::testing::set_wait_limit(std::nullopt);
        setup::testing::reset_auth_ref();
        tmpdir_.reset();
        temporary_.reset();
        sandbox_.reset();
        lock_.reset();
    }

    // A package with a bundle version (none when empty).
    fs::path make_package(const fs::path& path, const std::string& version,
                          const std::string& content) {
        fs::create_directories(path / "Contents" / "Linux");
        std::string info =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>";
        if (!version.empty()) {
            info += "<key>CFBundleVersion</key><string>" + version + "</string>";
        }
        write_text_file(path / "Contents" / "Info.plist", info + "</dict></plist>");
        write_text_file(path / "Contents" / "Linux" / "code", content);
        return path;
    }

    ruvo_test::sandbox_root& sandbox() { return *sandbox_; }

    fs::path plugins_;
    fs::path sources_;
    std::optional<ruvo_test::temp_folder> temporary_;

private:
    std::optional<ruvo_test::helper_flag_lock> lock_;
    std::optional<ruvo_test::sandbox_root> sandbox_;
    std::optional<ruvo_test::scoped_env> tmpdir_;
};

// A plain file is copied when the destination is missing, the same age or older, and kept when
// newer; e.g. installed at 2000, offered at 1000: not copied, the path comes back empty and the
// code is still 0.
TEST_F(PrivilegedOperations, CopyFileDecidesByDatesAndBundleVersions) {
    struct decision {
        std::string name;
        std::optional<std::time_t> installed_time;  // nullopt: no destination
        std::time_t offered_time;
        bool copied;
    };
    const std::vector<decision> files = {
        {"missing destination", std::nullopt, 1000, true},
        {"newer destination", 2000, 1000, false},
        {"same age", 1500, 1500, true},
        {"older destination", 1000, 2000, true},
    };
    for (const decision& file : files) {
        write_text_file(sources_ / file.name, "offered");
        set_mtime(sources_ / file.name, file.offered_time);
        if (file.installed_time) {
            write_text_file(plugins_ / file.name, "installed");
            set_mtime(plugins_ / file.name, *file.installed_time);
        }
        auto [code, path] = setup::copy_file(folder16(sources_), u16(file.name), folder16(plugins_),
                                             u16(file.name));
        EXPECT_EQ(code, 0) << file.name;
        EXPECT_EQ(path, file.copied ? u16(plugins_ / file.name) : u"") << file.name;
        EXPECT_EQ(read_text_file(plugins_ / file.name), file.copied ? "offered" : "installed")
            << file.name;
    }
    // A new copy gets mode 0664, owner root and the admin group.
    auto copied = facts(plugins_ / "missing destination");
    EXPECT_EQ(copied->mode, 0664u);
    EXPECT_EQ(copied->uid, 0u);
    EXPECT_EQ(copied->gid, ruvo_test::expected_admin_group());

    struct versions {
        std::string offered;
        std::string installed;
        bool copied;
    };
    // Versions compare as numbers: 1.10 is 1.1, below 1.2. Dates would say the opposite here:
    // the installed copy is always the newer one.
    const std::vector<versions> packages = {
        {"1.10", "1.2", false}, {"1.3", "1.2", true},   {"1.2", "1.2", true},
        {"2", "10", false},     {"1.2.9", "1.2", true}, {"", "1.2", false},
    };
    int index = 0;
    for (const versions& package : packages) {
        const std::string name = "P" + std::to_string(index++) + ".bundle";
        make_package(sources_ / name, package.offered, "offered");
        set_mtime(sources_ / name, 1000);
        make_package(plugins_ / name, package.installed, "installed");
        set_mtime(plugins_ / name, 2000);
        auto [code, path] =
            setup::copy_file(folder16(sources_), u16(name), folder16(plugins_), u16(name));
        EXPECT_EQ(path.empty(), !package.copied)
            << package.offered << " over " << package.installed;
        EXPECT_EQ(read_text_file(plugins_ / name / "Contents" / "Linux" / "code"),
                  package.copied ? "offered" : "installed")
            << package.offered << " over " << package.installed;
        if (package.copied) {
            // Copied bundles get folder mode 0775.
            EXPECT_EQ(facts(plugins_ / name)->mode, 0775u);
        }
    }
}

TEST_F(PrivilegedOperations, PathCheckCreatesRepairsOrRefuses) {
    write_text_file(plugins_ / "file", "x");
    fs::create_directory(plugins_ / "Some.plugin");
    auto before = ruvo_test::snapshot_tree(sandbox().outside());
    // A plain file and a folder named like a plugin are refused, and the snapshot shows nothing
    // was changed.
    expect_error([&] { setup::path_check(folder16(plugins_ / "file")); },
                 "path_check() call error");
    expect_error([&] { setup::path_check(folder16(plugins_ / "Some.plugin")); },
                 "path_check() call error");
    EXPECT_EQ(ruvo_test::snapshot_tree(sandbox().outside()), before);

    // Creating gives 0775 and the admin group; a later check repairs a folder narrowed to 0700
    // back to 0775.
    setup::path_check(folder16(plugins_ / "new"));
    EXPECT_EQ(facts(plugins_ / "new")->mode, 0775u);
    EXPECT_EQ(facts(plugins_ / "new")->gid, ruvo_test::expected_admin_group());
    fs::permissions(plugins_ / "new", fs::perms(0700));
    setup::path_check(folder16(plugins_ / "new"));
    EXPECT_EQ(facts(plugins_ / "new")->mode, 0775u);
    // A folder the helper may not create is reported as missing.
    expect_error([&] { setup::path_check(folder16(sandbox().outside() / "elsewhere")); },
                 "path_check() call error");
    EXPECT_FALSE(fs::exists(sandbox().outside() / "elsewhere"));
}

TEST_F(PrivilegedOperations, UninstallerFolderAndItsRemoval) {
    const fs::path folder = sandbox().uninstall_folder();
    // With false the path is only answered, and nothing is created; with true every level below
    // Applications is created with 0775.
    EXPECT_EQ(setup::get_uninstall_tool_path(false), folder16(folder));
    EXPECT_FALSE(fs::exists(sandbox().root() / "Applications" / "Tessaly"));
    EXPECT_EQ(setup::get_uninstall_tool_path(true), folder16(folder));
    for (fs::path level = folder; level != sandbox().root() / "Applications";
         level = level.parent_path()) {
        EXPECT_EQ(facts(level)->mode, 0775u) << level;
    }
    EXPECT_EQ(setup::get_setup_receipts_path(), folder16(sandbox().library() / "Receipts"));

    // Only the uninstaller in its folder: the folder goes.
    make_package(sources_ / "ruvo_direct_uninstall_tool.app", "1.0", "tool");
    setup::copy_file(folder16(sources_), u"ruvo_direct_uninstall_tool.app", folder16(folder),
                     u"ruvo_direct_uninstall_tool.app");
    ASSERT_TRUE(fs::exists(folder / "ruvo_direct_uninstall_tool.app"));
    // The removal takes the folder only when the uninstaller is all it holds; its parent stays
    // either way.
    EXPECT_EQ(setup::run_delete_uninstall_tool_module(), 0);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(folder.parent_path()));

    // Anything beside it stays, with the folder.
    setup::get_uninstall_tool_path(true);
    setup::copy_file(folder16(sources_), u"ruvo_direct_uninstall_tool.app", folder16(folder),
                     u"ruvo_direct_uninstall_tool.app");
    write_text_file(sources_ / "readme", "stay");
    setup::copy_file(folder16(sources_), u"readme", folder16(folder), u"readme");
    EXPECT_EQ(setup::run_delete_uninstall_tool_module(), 0);
    EXPECT_FALSE(fs::exists(folder / "ruvo_direct_uninstall_tool.app"));
    EXPECT_EQ(read_text_file(folder / "readme"), "stay");
}

// Targets outside the places the helper serves are refused with error4, and the outside file stays
// as it was.
TEST_F(PrivilegedOperations, FailuresGiveTheirTexts) {
    const fs::path outside = sandbox().outside() / "outside";
    write_text_file(outside, "keep");
    const std::string error4 = "authorization_execute() call error4";
    expect_error([&] { setup::delete_file(u16(outside)); }, error4);
    EXPECT_EQ(read_text_file(outside), "keep");
    write_text_file(sources_ / "f", "x");
    expect_error(
        [&] { setup::copy_file(folder16(sources_), u"f", folder16(sandbox().outside()), u"copy"); },
        error4);
    EXPECT_FALSE(fs::exists(sandbox().outside() / "copy"));
    expect_error([&] { setup::write_user_defaults({{"k", "v"}}, u"com.example.other"); }, error4);
    expect_error([&] { setup::delete_user_defaults(u"com.tessaly.ruvo.Plugin2", u"A"); }, error4);
    expect_error([&] { setup::run_updateTicket(u"com.example.p", u"1", u"com.example.none"); },
                 error4);
    // These failures are logged and answered, not thrown.
    EXPECT_EQ(setup::chflags_file_recursive(u16(outside)), 1);
    EXPECT_EQ(setup::create_directory(folder16(plugins_)), 1);
    EXPECT_EQ(setup::run_delete_individual_ticket(u"com.example.none"), 0);
    // Nothing of the temporary preference files is left behind.
    EXPECT_TRUE(fs::is_empty(temporary_->path()));

    // A helper path that does not exist gives error3.
    const char* const arguments[] = {"run_rm", "/nonexistent", nullptr};
    expect_error([&] { setup::authorization_execute("/nonexistent/helper", arguments); },
                 "authorization_execute() call error3");

    // The temporary preference file: no place to write it, or gone before it could be removed.
    {
        // A TMPDIR that does not exist leaves no place for the temporary preference file: error2.
        ruvo_test::scoped_env nowhere("TMPDIR", (sandbox().outside() / "missing").string());
        expect_error(
            [&] {
                setup::write_user_defaults({{"k", "v"}}, u"com.tessaly.ruvo.Plugin2");
            },
            "write_user_defaults() call error2");
    }
    // This helper deletes its second argument, the temporary file, and reports success, so the
    // client's own removal fails with error3; the temporary folder is still left empty.
    write_executable(sources_ / "eager", "#!/bin/sh\nrm -f \"$2\"\nexit 0\n");
    setup::testing::set_helper_path(sources_ / "eager");
    setup::testing::reset_auth_ref();
    expect_error(
        [&] {
            setup::write_user_defaults({{"k", "v"}}, u"com.tessaly.ruvo.Plugin2");
        },
        "write_user_defaults() call error3");
    EXPECT_TRUE(fs::is_empty(temporary_->path()));
    // A helper that fails the uninstaller's removal.
    write_executable(sources_ / "failing", "#!/bin/sh\nexit 1\n");
    setup::testing::set_helper_path(sources_ / "failing");
    setup::testing::reset_auth_ref();
    expect_error([&] { setup::run_delete_uninstall_tool_module(); },
                 "delete_uninstall_tool_module() call error2");
    setup::testing::reset_auth_ref();
    // With no helper at the path, obtaining the right fails with error1.
    setup::testing::set_helper_path(sandbox().outside() / "no helper here");
    expect_error([&] { setup::auth_ref_raii::get_instance().get_auth_ref(); },
                 "error : auth_ref_raii::auth_ref_raii() error1. ");
}

TEST_F(PrivilegedOperations, PreferencesAndTicketsThroughTheHelper) {
    // The second write adds DirectMode and keeps plugin_setup_info, so writes merge keys into the
    // domain instead of replacing it.
    setup::write_user_defaults({{"plugin_setup_info",
                                 ruvo_plugin::preference_value::dictionary{
                                     {"A", ruvo_plugin::preference_value::dictionary{}}}}},
                               u"com.tessaly.ruvo.Plugin2");
    setup::write_user_defaults({{"DirectMode", true}}, u"com.tessaly.ruvo.Plugin2");
    const fs::path domain = sandbox().library() / "Preferences" / "com.tessaly.ruvo.Plugin2.plist";
    EXPECT_EQ(ruvo_test::plistlib_json(domain),
              R"({"DirectMode": true, "plugin_setup_info": {"A": {}}})");
    EXPECT_TRUE(fs::is_empty(temporary_->path()));
    // Removes A from inside plugin_setup_info and leaves the empty dictionary behind.
    EXPECT_EQ(setup::delete_user_defaults(u"com.tessaly.ruvo.Plugin2", u"A"), 0);
    EXPECT_EQ(ruvo_test::plistlib_json(domain), R"({"DirectMode": true, "plugin_setup_info": {}})");
    setup::write_user_defaults({{"enable", true}}, u"com.tessaly.ruvo.RtPlugin1");
    // Empties the Plugin2 domain to {} even though another domain was written just before.
    setup::delete_all_user_defaults();
    EXPECT_EQ(ruvo_test::plistlib_json(domain), "{}");

    EXPECT_FALSE(setup::isExistTicket(u"com.example.parent"));
    // The parent ticket is stored directly; run_updateTicket then makes the child's ticket from
    // it.
    ASSERT_TRUE(
        ruvo_plugin::setup_helper::storeTicket("com.example.parent", "3", "KEY", std::nullopt));
    EXPECT_TRUE(setup::isExistTicket(u"com.example.parent"));
    EXPECT_EQ(setup::run_updateTicket(u"com.example.p", u"1.0", u"com.example.parent"), 0);
    EXPECT_TRUE(setup::isExistTicket(u"com.example.p"));
    EXPECT_EQ(setup::run_delete_individual_ticket(u"com.example.p"), 0);
    EXPECT_FALSE(setup::isExistTicket(u"com.example.p"));
    EXPECT_EQ(setup::get_update_ticket_store_path(), u16(sandbox().ticket_store()));
}

TEST_F(PrivilegedOperations, WaitsEndWithTheFlagOrTheHelpersExit) {
    // A helper that never sets the flag: the wait ends with its exit, not at the limit.
    write_executable(sources_ / "silent", "#!/bin/sh\nexit 0\n");
    setup::testing::set_helper_path(sources_ / "silent");
    const char* const arguments[] = {"run_rm", "/nonexistent", nullptr};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(setup::authorization_execute((sources_ / "silent").string(), arguments), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // One that sets it and lingers (an older helper): the call goes on soon after the flag.
    write_executable(sources_ / "lingering", "#!/bin/sh\n'" + ruvo_test::helper_path().string() +
                                                 "' obtain_right\nexec sleep 5\n");
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(setup::authorization_execute((sources_ / "lingering").string(), arguments), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

    // One that neither sets it nor ends: the call goes on at the limit with an unknown status.
    write_executable(sources_ / "stuck", "#!/bin/sh\nexec sleep 5\n");
    // With a 200 ms limit, a helper that neither sets the flag nor exits makes the call answer -1
    // soon after the limit.
    setup::testing::set_wait_limit(std::chrono::milliseconds(200));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(setup::authorization_execute((sources_ / "stuck").string(), arguments), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// The pkexec path, with a launcher that records its arguments.
class PrivilegedLauncher : public PrivilegedOperations {
protected:
    // Not being root sends every call through the launcher; the wrapped helper appends a line to
    // the marker each time it runs.
    void SetUp() override {
        PrivilegedOperations::SetUp();
        if (IsSkipped()) {
            return;
        }
        record_ = sources_ / "launcher.record";
        marker_ = sources_ / "helper.ran";
        // The helper is wrapped so the test sees whether it ran at all.
        write_executable(sources_ / "helper", "#!/bin/sh\necho ran >> '" + marker_.string() +
                                                  "'\nexec '" + ruvo_test::helper_path().string() +
                                                  "' \"$@\"\n");
        setup::testing::set_helper_path(sources_ / "helper");
        setup::testing::set_running_as_root(false);
    }
    // `answer` empty: run the program; else exit with it.
    void use_launcher(const std::string& answer) {
        // Each call appends its arguments joined by "|" as one line, then either runs them or
        // exits with the given status.
        write_executable(sources_ / "pkexec",
                         "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + record_.string() + "'\necho >> '" +
                             record_.string() + "'\n" +
                             (answer.empty() ? "exec \"$@\"\n" : "exit " + answer + "\n"));
        setup::testing::set_launcher_path(sources_ / "pkexec");
    }
    std::vector<std::string> records() {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path record_;
    fs::path marker_;
};

TEST_F(PrivilegedLauncher, DismissedOrRefusedPromptFailsBeforeAnyHelperRuns) {
    // For each answer, get_auth_ref and delete_file each try obtain_right once and both fail with
    // error2, giving four records over both answers and no helper run.
    for (const std::string answer : {"126", "127"}) {
        setup::testing::reset_auth_ref();
        use_launcher(answer);
        expect_error([] { setup::auth_ref_raii::get_instance().get_auth_ref(); },
                     "error : auth_ref_raii::auth_ref_raii() error2. ");
        expect_error([] { setup::delete_file(u"/nowhere"); },
                     "error : auth_ref_raii::auth_ref_raii() error2. ");
        EXPECT_FALSE(fs::exists(marker_)) << answer;
    }
    const std::string helper = (sources_ / "helper").string();
    EXPECT_EQ(records(),
              (std::vector<std::string>{helper + "|obtain_right|", helper + "|obtain_right|",
                                        helper + "|obtain_right|", helper + "|obtain_right|"}));
}

// One obtain_right serves the copy and the mkdir that follow; no second prompt is recorded.
TEST_F(PrivilegedLauncher, OneAuthorisationServesTheRunAndLaterRefusalsAreErrors) {
    use_launcher("");
    write_text_file(sources_ / "file", "x");
    auto [code, path] = setup::copy_file(folder16(sources_), u"file", folder16(plugins_), u"file");
    EXPECT_EQ(path, u16(plugins_ / "file"));
    setup::create_directory(folder16(plugins_ / "new"));
    const std::string helper = (sources_ / "helper").string();
    EXPECT_EQ(records(), (std::vector<std::string>{
                             helper + "|obtain_right|",
                             helper + "|run_cp|" + (sources_ / "file").string() + "|" +
                                 (plugins_ / "file").string() + "|",
                             helper + "|run_mkdir|" + (plugins_ / "new").string() + "/|"}));
    // The kept authorisation ran out and the prompt was dismissed.
    use_launcher("126");
    // Once the right was obtained, a later refused prompt fails with error3 rather than error2,
    // and the file stays.
    expect_error([&] { setup::delete_file(u16(plugins_ / "file")); },
                 "authorization_execute() call error3");
    EXPECT_TRUE(fs::exists(plugins_ / "file"));
}

TEST_F(PrivilegedLauncher, ASandboxRootIsRefusedWithRealPkexec) {
    // Without the launcher hook the real pkexec is used, and a sandbox root is refused before any
    // helper runs.
    setup::testing::set_launcher_path(std::nullopt);
    EXPECT_FALSE(setup::is_privileged_helper_available());
    expect_error([] { setup::auth_ref_raii::get_instance().get_auth_ref(); },
                 "error : auth_ref_raii::auth_ref_raii() error1. ");
    EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
