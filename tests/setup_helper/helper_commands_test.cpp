// The helper run as a program, as root, in a sandbox root: each command's main paths and
// operand rules, awkward names, hostile operands and the completion flag.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helper_test_fixture.hpp"

namespace fs = std::filesystem;
using ruvo_test::facts;
using ruvo_test::program_result;
using ruvo_test::read_text_file;
using ruvo_test::write_text_file;

namespace {

class HelperCommands : public ruvo_test::helper_test {};

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A refusal: status 1, nothing changed, one line on standard error, nothing on standard output.
void expect_refused(const program_result& result, const std::string& what) {
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(line_count(result.standard_error), 1u) << what << ": " << result.standard_error;
    EXPECT_EQ(result.standard_output, "") << what;
}

TEST_F(HelperCommands, NoCommandLeavesTheFlagAndAnUnknownCommandSetsIt) {
    program_result none = helper({});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(flag(), 0);
    // Run by hand without a command, it says what it is for, in one line.
    EXPECT_EQ(none.standard_error,
              "usage: ruvo_direct_plugin_setup_postflight COMMAND [OPERAND...] (run by the setup "
              "tool as root, one command per run; commands: run_cp run_mv run_mkdir run_rm "
              "run_chmod run_chflags setup_userDefault uninstall_all_userDefault "
              "uninstall_userDefault run_updateTicket run_delete_individual_ticket)\n");
    EXPECT_EQ(none.standard_output, "");

    auto before = snapshot();
    program_result unknown = helper({"obtain_right", "whatever"});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(unknown.standard_output, "");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(HelperCommands, MissingOrSurplusOperandsFailWithNothingDone) {
    const fs::path plugins = sandbox().direct_plugins();
    const fs::path source = sandbox().outside() / "source.txt";
    write_text_file(source, "x");
    const fs::path plist = sandbox().outside() / "overlay.plist";
    write_text_file(plist,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                    "<dict><key>k</key><string>v</string></dict></plist>");
    const std::string domain = "com.tessaly.ruvo.Plugin2";
    const std::vector<std::vector<std::string>> cases = {
        {"run_cp", source.string()},
        {"run_mv", (plugins / "a").string()},
        {"run_mkdir"},
        {"run_rm"},
        {"run_chflags"},
        {"run_chmod"},
        {"run_updateTicket", "product", "1.0"},
        {"run_delete_individual_ticket"},
        {"setup_userDefault", plist.string()},
        {"setup_userDefault", plist.string(), domain, "surplus"},
        {"uninstall_all_userDefault"},
        {"uninstall_all_userDefault", domain, "surplus"},
        {"uninstall_userDefault", domain},
        {"uninstall_userDefault", domain, "key", "surplus"},
    };
    for (const auto& operands : cases) {
        set_flag(0);
        auto before = snapshot();
        program_result result = helper(operands);
        EXPECT_EQ(result.status, 1) << operands.front() << " with " << operands.size() - 1;
        EXPECT_EQ(flag(), 1) << operands.front();
        EXPECT_EQ(snapshot(), before) << operands.front();
    }
}

TEST_F(HelperCommands, MkdirCreatesOneLevelAndRepairsAnExistingFolder) {
    const fs::path plugins = sandbox().direct_plugins();
    const gid_t admin = ruvo_test::expected_admin_group();

    EXPECT_EQ(helper({"run_mkdir", (plugins / "new").string() + "/"}).status, 0);
    auto created = facts(plugins / "new");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->mode, 0775u);
    EXPECT_EQ(created->uid, 0u);
    EXPECT_EQ(created->gid, admin);

    // One level only: the parent must exist.
    EXPECT_EQ(helper({"run_mkdir", (plugins / "a" / "b").string()}).status, 1);
    EXPECT_FALSE(fs::exists(plugins / "a"));

    // An existing folder is repaired (owner and group recursively, mode of the folder only)
    // and answers 1.
    fs::create_directory(plugins / "old");
    write_text_file(plugins / "old" / "inner", "x");
    ASSERT_EQ(::chown((plugins / "old").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((plugins / "old" / "inner").c_str(), 65534, 65534), 0);
    fs::permissions(plugins / "old", fs::perms(0700));
    fs::permissions(plugins / "old" / "inner", fs::perms(0600));
    EXPECT_EQ(helper({"run_mkdir", (plugins / "old").string()}).status, 1);
    EXPECT_EQ(facts(plugins / "old")->mode, 0775u);
    EXPECT_EQ(facts(plugins / "old")->uid, 0u);
    EXPECT_EQ(facts(plugins / "old")->gid, admin);
    EXPECT_EQ(facts(plugins / "old" / "inner")->uid, 0u);
    EXPECT_EQ(facts(plugins / "old" / "inner")->gid, admin);
    EXPECT_EQ(facts(plugins / "old" / "inner")->mode, 0600u);

    // A file or a package is left alone, also with 1.
    write_text_file(plugins / "file", "x");
    fs::create_directory(plugins / "Some.BUNDLE");
    fs::permissions(plugins / "Some.BUNDLE", fs::perms(0700));
    auto before = snapshot();
    EXPECT_EQ(helper({"run_mkdir", (plugins / "file").string()}).status, 1);
    EXPECT_EQ(helper({"run_mkdir", (plugins / "Some.BUNDLE").string()}).status, 1);
    EXPECT_EQ(snapshot(), before);

    // The parents of the family folders may be created as well, nothing above them.
    fs::remove_all(sandbox().tessaly_ruvo());
    EXPECT_EQ(helper({"run_mkdir", sandbox().tessaly_ruvo().string()}).status, 0);
    EXPECT_EQ(helper({"run_mkdir", (sandbox().tessaly_ruvo() / "RUVO_RT_PLUGIN").string()}).status,
              0);
    EXPECT_EQ(helper({"run_mkdir", (sandbox().tessaly_ruvo() / "Other").string()}).status, 1);
    EXPECT_FALSE(fs::exists(sandbox().tessaly_ruvo() / "Other"));
}

TEST_F(HelperCommands, ChmodFixesModesRecursively) {
    const fs::path plugins = sandbox().direct_plugins();
    const fs::path top = plugins / "plugin";
    fs::create_directories(top / "sub");
    struct entry {
        fs::path path;
        mode_t before;
        mode_t after;
    };
    const std::vector<entry> files = {
        {top / "private", 0600, 0664},      {top / "open", 0666, 0664},
        {top / "script", 0755, 0775},       {top / "readonly", 0444, 0664},
        {top / "sub" / "deep", 0640, 0664}, {top / "sticky", 01600, 01664},
    };
    for (const entry& file : files) {
        write_text_file(file.path, "x");
        ASSERT_EQ(::chmod(file.path.c_str(), file.before), 0);
    }
    fs::permissions(top / "sub", fs::perms(0700));
    fs::permissions(top, fs::perms(0750));
    EXPECT_EQ(helper({"run_chmod", top.string()}).status, 0);
    for (const entry& file : files) {
        EXPECT_EQ(facts(file.path)->mode, file.after) << file.path;
    }
    EXPECT_EQ(facts(top)->mode, 0775u);
    EXPECT_EQ(facts(top / "sub")->mode, 0775u);

    auto before = snapshot();
    EXPECT_EQ(helper({"run_chmod", (plugins / "missing").string()}).status, 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(HelperCommands, AwkwardNamesAreCopiedMovedAndRemovedExactly) {
    const fs::path plugins = sandbox().direct_plugins();
    const fs::path sources = sandbox().outside() / "sources";
    fs::create_directory(sources);
    const std::vector<std::string> names = {
        "with space", "quote'single",  "quote\"double", "dollar$HOME",  "back`tick`",
        "new\nline",  "-leading-dash", "--rf",          "日本語の名前", "semi;colon&amp|pipe",
    };
    for (const std::string& name : names) {
        write_text_file(sources / name, "content of " + name);
        fs::create_directory(sources / (name + " folder"));
        write_text_file(sources / (name + " folder") / name, "inner " + name);
    }
    for (const std::string& name : names) {
        const fs::path copied = plugins / name;
        EXPECT_EQ(helper({"run_cp", (sources / name).string(), copied.string()}).status, 0) << name;
        EXPECT_EQ(read_text_file(copied), "content of " + name);
        const fs::path folder = plugins / (name + " folder");
        EXPECT_EQ(
            helper({"run_cp", (sources / (name + " folder")).string(), folder.string()}).status, 0)
            << name;
        EXPECT_EQ(read_text_file(folder / name), "inner " + name);

        const fs::path moved = plugins / (name + " moved");
        EXPECT_EQ(helper({"run_mv", copied.string(), moved.string()}).status, 0) << name;
        EXPECT_FALSE(fs::exists(copied));
        EXPECT_EQ(read_text_file(moved), "content of " + name);
    }
    // Nothing but the named entries appeared, and nothing went elsewhere.
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(plugins)) {
        (void)entry;
        ++count;
    }
    EXPECT_EQ(count, names.size() * 2);
    for (const std::string& name : names) {
        EXPECT_EQ(helper({"run_rm", (plugins / (name + " moved")).string()}).status, 0) << name;
        EXPECT_EQ(helper({"run_rm", (plugins / (name + " folder")).string()}).status, 0) << name;
        EXPECT_TRUE(fs::exists(sources / name)) << name;
    }
    EXPECT_TRUE(fs::is_empty(plugins));
    // Removing what is not there succeeds, as a forced removal does.
    EXPECT_EQ(helper({"run_rm", (plugins / "never").string()}).status, 0);
}

TEST_F(HelperCommands, CopyFixesOwnerAndModeKeepsTimesAndDropsSetIdBits) {
    const fs::path plugins = sandbox().direct_plugins();
    const fs::path source = sandbox().outside() / "Plugin.bundle";
    fs::create_directories(source / "Contents" / "Linux");
    write_text_file(source / "Contents" / "Info.plist", "plist");
    write_text_file(source / "Contents" / "Linux" / "Plugin", "code");
    ASSERT_EQ(::chmod((source / "Contents" / "Linux" / "Plugin").c_str(), 06755), 0);
    fs::create_symlink("Linux/Plugin", source / "Contents" / "current");
    const timespec old_times[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source / "Contents" / "Info.plist").c_str(), old_times, 0), 0);
    ASSERT_EQ(::chown((source / "Contents" / "Info.plist").c_str(), 65534, 65534), 0);

    const fs::path destination = plugins / "Plugin.bundle";
    EXPECT_EQ(helper({"run_cp", source.string(), destination.string()}).status, 0);
    const gid_t admin = ruvo_test::expected_admin_group();
    for (const fs::path& path :
         {destination, destination / "Contents", destination / "Contents" / "Info.plist",
          destination / "Contents" / "current"}) {
        auto copied = facts(path);
        ASSERT_TRUE(copied) << path;
        EXPECT_EQ(copied->uid, 0u) << path;
        EXPECT_EQ(copied->gid, admin) << path;
    }
    EXPECT_EQ(facts(destination)->mode, 0775u);
    EXPECT_EQ(facts(destination / "Contents" / "Info.plist")->mode, 0664u);
    EXPECT_EQ(facts(destination / "Contents" / "Linux" / "Plugin")->mode, 0775u);
    EXPECT_EQ(fs::read_symlink(destination / "Contents" / "current"), "Linux/Plugin");
    struct stat info {};
    ASSERT_EQ(::lstat((destination / "Contents" / "Info.plist").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
    // No temporary names are left beside the copy.
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(plugins)) {
        (void)entry;
        ++count;
    }
    EXPECT_EQ(count, 1u);
}

TEST_F(HelperCommands, LinksInsideACopyAreNeverFollowed) {
    const fs::path plugins = sandbox().direct_plugins();
    const fs::path secret = sandbox().outside() / "secret";
    write_text_file(secret, "secret");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chown(secret.c_str(), 65534, 65534), 0);
    const fs::path source = sandbox().outside() / "hostile";
    fs::create_directories(source / "loop");
    fs::create_symlink(secret, source / "to_secret");
    fs::create_symlink("../loop", source / "loop" / "again");
    fs::create_symlink("self", source / "self");
    fs::create_symlink("/etc", source / "etc");

    EXPECT_EQ(helper({"run_cp", source.string(), (plugins / "hostile").string()}).status, 0);
    EXPECT_EQ(fs::read_symlink(plugins / "hostile" / "to_secret"), secret);
    EXPECT_EQ(fs::read_symlink(plugins / "hostile" / "self"), "self");
    EXPECT_EQ(fs::read_symlink(plugins / "hostile" / "loop" / "again"), "../loop");
    EXPECT_EQ(fs::read_symlink(plugins / "hostile" / "etc"), "/etc");
    EXPECT_EQ(facts(secret)->mode, 0600u);
    EXPECT_EQ(facts(secret)->uid, 65534u);
    EXPECT_EQ(facts(secret)->gid, 65534u);
    auto etc = facts("/etc");
    ASSERT_TRUE(etc);

    // Fixing, clearing flags and removing the copy leave the link targets alone as well.
    EXPECT_EQ(helper({"run_chmod", (plugins / "hostile").string()}).status, 0);
    EXPECT_EQ(helper({"run_mkdir", (plugins / "hostile").string()}).status, 1);
    EXPECT_EQ(helper({"run_chflags", (plugins / "hostile").string()}).status, 0);
    EXPECT_EQ(helper({"run_rm", (plugins / "hostile").string()}).status, 0);
    EXPECT_FALSE(fs::exists(plugins / "hostile"));
    EXPECT_EQ(read_text_file(secret), "secret");
    EXPECT_EQ(facts(secret)->mode, 0600u);
    EXPECT_EQ(facts(secret)->uid, 65534u);
    EXPECT_EQ(facts("/etc")->mode, etc->mode);
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(HelperCommands, HostileOperandsAreRefusedWithNothingTouched) {
    const fs::path plugins = sandbox().direct_plugins();
    const fs::path outside = sandbox().outside() / "outside";
    fs::create_directory(outside);
    write_text_file(outside / "file", "keep");
    write_text_file(plugins / "file", "keep");
    fs::create_directory(plugins / "plugin");
    // A link on the way into the allowed folders leads outside them.
    fs::create_symlink(outside, plugins / "escape");
    const fs::path source = sandbox().outside() / "source";
    write_text_file(source, "x");
    const fs::path plist = sandbox().outside() / "overlay.plist";
    write_text_file(plist,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                    "<dict><key>k</key><string>v</string></dict></plist>");
    const std::string p = plugins.string();
    const std::vector<std::vector<std::string>> cases = {
        {"run_rm", "relative/path"},
        {"run_rm", p + "/plugin/../file"},
        {"run_rm", p + "/./file"},
        {"run_rm", (outside / "file").string()},
        {"run_rm", p},
        {"run_rm", sandbox().library().string()},
        {"run_rm", "/"},
        {"run_rm", p + "/escape/file"},
        {"run_cp", source.string(), (outside / "copy").string()},
        {"run_cp", source.string(), p + "/escape/copy"},
        {"run_cp", source.string(), "copy"},
        {"run_cp", "relative", p + "/copy"},
        {"run_cp", p + "/../../../../../../outside/file", p + "/copy"},
        {"run_mv", (outside / "file").string(), p + "/moved"},
        {"run_mv", p + "/file", (outside / "moved").string()},
        {"run_mkdir", (outside / "new").string()},
        {"run_mkdir", p + "/escape/new"},
        {"run_mkdir", (sandbox().library() / "Application Support" / "Other").string()},
        {"run_chmod", (outside / "file").string()},
        {"run_chflags", (outside / "file").string()},
        {"setup_userDefault", plist.string(), "com.example.other"},
        {"setup_userDefault", plist.string(), "../com.tessaly.ruvo.Plugin2"},
        {"uninstall_all_userDefault", "com.tessaly.ruvo30.PluginManager"},
        {"uninstall_userDefault", "GlobalPreferences", "key"},
    };
    for (const auto& operands : cases) {
        set_flag(0);
        auto before = snapshot();
        std::string what = operands.front();
        for (std::size_t index = 1; index < operands.size(); ++index) {
            what += " " + operands[index];
        }
        expect_refused(helper(operands), what);
        EXPECT_EQ(flag(), 1) << what;
        EXPECT_EQ(snapshot(), before) << what;
    }
}

TEST_F(HelperCommands, CopySourcesAreReadWithTheCallersRights) {
    const fs::path plugins = sandbox().direct_plugins();
    const fs::path readable = sandbox().outside() / "readable";
    const fs::path hidden = sandbox().outside() / "hidden";
    const fs::path hidden_folder = sandbox().outside() / "folder";
    write_text_file(readable, "open");
    write_text_file(hidden, "closed");
    ASSERT_EQ(::chmod(readable.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(hidden.c_str(), 0600), 0);
    fs::create_directory(hidden_folder);
    write_text_file(hidden_folder / "inner", "closed");
    ASSERT_EQ(::chmod(hidden_folder.c_str(), 0700), 0);
    const std::map<std::string, std::string> nobody = {{"PKEXEC_UID", "65534"}};

    auto before = snapshot();
    expect_refused(helper({"run_cp", hidden.string(), (plugins / "hidden").string()}, nobody),
                   "unreadable file");
    expect_refused(
        helper({"run_cp", hidden_folder.string(), (plugins / "folder").string()}, nobody),
        "unreadable folder");
    EXPECT_EQ(snapshot(), before);

    EXPECT_EQ(helper({"run_cp", readable.string(), (plugins / "readable").string()}, nobody).status,
              0);
    EXPECT_EQ(read_text_file(plugins / "readable"), "open");
    EXPECT_EQ(facts(plugins / "readable")->uid, 0u);
    // The same for a root caller, who may read anything.
    EXPECT_EQ(helper({"run_cp", hidden.string(), (plugins / "hidden").string()}).status, 0);

    // The property list of "setup_userDefault" is read the same way.
    const fs::path plist = sandbox().outside() / "secret.plist";
    write_text_file(plist,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                    "<dict><key>k</key><string>v</string></dict></plist>");
    ASSERT_EQ(::chmod(plist.c_str(), 0600), 0);
    expect_refused(
        helper({"setup_userDefault", plist.string(), "com.tessaly.ruvo.Plugin2"}, nobody),
        "unreadable property list");
    EXPECT_FALSE(
        fs::exists(sandbox().library() / "Preferences" / "com.tessaly.ruvo.Plugin2.plist"));
}

TEST_F(HelperCommands, ChflagsClearsTheImmutableFlagRecursively) {
    const fs::path plugins = sandbox().direct_plugins();
    fs::create_directories(plugins / "plugin" / "sub");
    const fs::path file = plugins / "plugin" / "sub" / "file";
    write_text_file(file, "x");
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(fd);
        // Without flags there is nothing to clear, which the helper reports as success.
        EXPECT_EQ(helper({"run_chflags", (plugins / "plugin").string()}).status, 0);
        GTEST_SKIP() << "the file system of the sandbox has no immutable flag";
    }
    flags |= FS_IMMUTABLE_FL;
    ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    ::close(fd);
    EXPECT_NE(::unlink(file.c_str()), 0);

    EXPECT_EQ(helper({"run_chflags", (plugins / "plugin").string()}).status, 0);
    EXPECT_EQ(helper({"run_rm", (plugins / "plugin").string()}).status, 0);
    EXPECT_FALSE(fs::exists(plugins / "plugin"));
}

TEST_F(HelperCommands, TheDesktopEntryFolderIsMadeWhenMissingButNeverThroughALink) {
    const fs::path share = sandbox().root() / "share";
    const fs::path entry = share / "applications" / "ruvo-direct-uninstall-tool.desktop";
    const fs::path template_file = sandbox().outside() / "entry.desktop";
    write_text_file(template_file, "[Desktop Entry]\nName=Uninstall\n");

    // "share" is a link to a folder elsewhere: nothing is made there.
    const fs::path elsewhere = sandbox().outside() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, share);
    const auto before = snapshot();
    expect_refused(helper({"run_cp", template_file.string(), entry.string()}), "linked share");
    EXPECT_EQ(snapshot(), before);
    fs::remove(share);

    // Removing an entry never creates its folder.
    EXPECT_NE(helper({"run_rm", entry.string()}).status, 0);
    EXPECT_FALSE(fs::exists(share));

    // No share folder at all: both levels are made, root's with mode 0755 whatever the umask.
    const mode_t umask_before = ::umask(077);
    const program_result placed = helper({"run_cp", template_file.string(), entry.string()});
    ::umask(umask_before);
    ASSERT_EQ(placed.status, 0) << placed.standard_error;
    EXPECT_EQ(read_text_file(entry), "[Desktop Entry]\nName=Uninstall\n");
    for (const fs::path& folder : {share, share / "applications"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
        EXPECT_EQ(info.st_uid, 0u) << folder;
        EXPECT_EQ(info.st_gid, 0u) << folder;
    }
}

TEST_F(HelperCommands, UninstallerRemovalTakesItsDesktopEntryAlong) {
    const fs::path uninstall = sandbox().uninstall_folder();
    fs::create_directories(uninstall / "ruvo_direct_uninstall_tool.app" / "Contents");
    const fs::path applications = sandbox().root() / "share" / "applications";
    fs::create_directories(applications);
    const fs::path entry = applications / "ruvo-direct-uninstall-tool.desktop";
    const fs::path template_file = sandbox().outside() / "entry.desktop";
    write_text_file(template_file, "[Desktop Entry]\nName=Uninstall\n");
    write_text_file(applications / "other.desktop", "[Desktop Entry]\n");

    // The entry may be written through the helper, other entries may not.
    EXPECT_EQ(helper({"run_cp", template_file.string(), entry.string()}).status, 0);
    EXPECT_EQ(read_text_file(entry), "[Desktop Entry]\nName=Uninstall\n");
    expect_refused(helper({"run_rm", (applications / "other.desktop").string()}), "other entry");

    EXPECT_EQ(helper({"run_rm", uninstall.string()}).status, 0);
    EXPECT_FALSE(fs::exists(uninstall));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(applications / "other.desktop"));
}

}  // namespace

namespace {

constexpr uid_t kOtherUid = 65534;  // nobody

// Sets or clears the immutable flag; false where the file system has none.
bool set_immutable(const fs::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// A path inside the allowed folders whose parent folder is missing holds nothing to remove,
// chmod or unflag: the answer is 0 as for a missing entry. Outside them it stays 1.
TEST_F(HelperCommands, MissingParentFoldersAnswerLikeAMissingEntry) {
    const fs::path plugins = sandbox().direct_plugins();
    const fs::path uninstall = sandbox().uninstall_folder();
    ASSERT_FALSE(fs::exists(uninstall.parent_path()));
    const auto before = snapshot();
    struct missing_case {
        const char* command;
        fs::path path;
        int status;
    };
    const missing_case cases[] = {
        {"run_rm", plugins / "none" / "deeper" / "file", 0},
        {"run_rm", uninstall / "ruvo_direct_uninstall_tool.app", 0},
        {"run_rm", uninstall, 0},
        {"run_chmod", plugins / "none" / "file", 0},
        {"run_chmod", uninstall / "ruvo_direct_uninstall_tool.app", 0},
        {"run_chflags", plugins / "none" / "file", 0},
        {"run_rm", sandbox().root() / "Elsewhere" / "missing" / "file", 1},
        {"run_chmod", sandbox().root() / "Elsewhere" / "file", 1},
        {"run_chflags", sandbox().library() / "missing" / "file", 1},
    };
    for (const missing_case& c : cases) {
        set_flag(0);
        const program_result result = helper({c.command, c.path.string()});
        EXPECT_EQ(result.status, c.status) << c.command << " " << c.path << result.standard_error;
        EXPECT_EQ(flag(), 1);
    }
    EXPECT_EQ(snapshot(), before);
}

// Each repair step of an existing folder runs, and the owner change goes on past an entry it
// cannot change, naming it on standard error.
TEST_F(HelperCommands, MkdirRepairGoesOnPastAnEntryItCannotChange) {
    const fs::path folder = sandbox().direct_plugins() / "family";
    fs::create_directories(folder / "sub");
    const std::vector<fs::path> entries = {folder / "a", folder / "b", folder / "sub",
                                           folder / "sub" / "c", folder / "z"};
    for (const fs::path& entry : entries) {
        if (entry.filename() != "sub") {
            write_text_file(entry, "x");
        }
        ASSERT_EQ(::chown(entry.c_str(), kOtherUid, kOtherUid), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), kOtherUid, kOtherUid), 0);
    fs::permissions(folder, fs::perms(0700));
    const fs::path stuck = folder / "m_stuck";
    write_text_file(stuck, "x");
    ASSERT_EQ(::chown(stuck.c_str(), kOtherUid, kOtherUid), 0);
    if (!set_immutable(stuck, true)) {
        GTEST_SKIP() << "the file system of the sandbox has no immutable flag";
    }
    const program_result result = helper({"run_mkdir", folder.string()});
    ASSERT_TRUE(set_immutable(stuck, false));

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(facts(folder)->mode, 0775u);
    EXPECT_EQ(facts(folder)->uid, 0u);
    for (const fs::path& entry : entries) {
        EXPECT_EQ(facts(entry)->uid, 0u) << entry;
        EXPECT_EQ(facts(entry)->gid, ruvo_test::expected_admin_group()) << entry;
    }
    EXPECT_EQ(facts(stuck)->uid, kOtherUid);
    EXPECT_NE(result.standard_error.find("m_stuck"), std::string::npos) << result.standard_error;
}

// The repair of a parent of the managed folders takes the folder itself, not what is in it:
// the input method's own files and the folders of users keep their owners and modes. Inside
// the managed folders everything is taken.
TEST_F(HelperCommands, MkdirRepairOfAParentStaysWithTheFolderItself) {
    const gid_t admin = ruvo_test::expected_admin_group();
    const fs::path base = sandbox().tessaly_ruvo();
    const fs::path library = base / "Frameworks" / "Input.framework" / "Input";
    fs::create_directories(library.parent_path());
    write_text_file(library, "code");
    const fs::path applications = sandbox().root() / "Applications" / "Tessaly";
    const fs::path users_folder = applications / "someone";
    fs::create_directories(users_folder);
    const fs::path uninstall_entry = sandbox().uninstall_folder() / "left.txt";
    fs::create_directories(uninstall_entry.parent_path());
    write_text_file(uninstall_entry, "x");
    for (const fs::path& path : {base, library, applications, users_folder, uninstall_entry}) {
        ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherUid), 0);
    }
    ASSERT_EQ(::chmod(library.c_str(), 04755), 0);
    ASSERT_EQ(::chmod(users_folder.c_str(), 0700), 0);

    for (const fs::path& parent : {base, applications}) {
        EXPECT_EQ(helper({"run_mkdir", parent.string()}).status, 1) << parent;
        EXPECT_EQ(facts(parent)->uid, 0u) << parent;
        EXPECT_EQ(facts(parent)->gid, admin) << parent;
        EXPECT_EQ(facts(parent)->mode, 0775u) << parent;
    }
    EXPECT_EQ(facts(library)->uid, kOtherUid);
    EXPECT_EQ(facts(library)->mode, 04755u);
    EXPECT_EQ(facts(users_folder)->uid, kOtherUid);
    EXPECT_EQ(facts(users_folder)->mode, 0700u);

    EXPECT_EQ(helper({"run_mkdir", sandbox().uninstall_folder().string()}).status, 1);
    EXPECT_EQ(facts(uninstall_entry)->uid, 0u);
}

// Holes stay holes: a sparse file in a package does not become a fully allocated copy.
TEST_F(HelperCommands, CopiesKeepTheHolesOfSparseFiles) {
    const fs::path source = sandbox().outside() / "sparse";
    constexpr off_t kSize = off_t{256} << 20;
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, kSize / 2), 6);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);  // ends in a hole
        ::close(fd);
    }
    const fs::path copy = sandbox().direct_plugins() / "sparse";
    ASSERT_EQ(helper({"run_cp", source.string(), copy.string()}).status, 0);
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kSize);
    EXPECT_LT(info.st_blocks * 512, off_t{4} << 20) << "the copy is allocated";
    const int fd = ::open(copy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char bytes[8] = {};
    EXPECT_EQ(::pread(fd, bytes, 4, 0), 4);
    EXPECT_EQ(std::string(bytes, 4), "head");
    EXPECT_EQ(::pread(fd, bytes, 6, kSize / 2), 6);
    EXPECT_EQ(std::string(bytes, 6), "middle");
    EXPECT_EQ(::pread(fd, bytes, 4, kSize / 4), 4);
    EXPECT_EQ(std::string(bytes, 4), std::string(4, '\0'));
    ::close(fd);
}

// Counts the regular files below `folder` (hidden ones too) that this user can open for
// writing; each open is closed again.
int writable_entries(const fs::path& folder) {
    int count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored)) {
            const int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
            if (fd >= 0) {
                ++count;
                ::close(fd);
            }
        }
    }
    return count;
}

// A source whose entries are writable by others (an archive unpacked with its stored modes)
// never gives another user a moment in which a copy can be opened for writing: the racing user
// keeps trying on everything below the plug-in folder while the copies are made.
TEST_F(HelperCommands, CopiesAreNeverWritableByOthersOnTheirWay) {
    const fs::path plugins = sandbox().direct_plugins();
    const fs::path source = sandbox().outside() / "Open.bundle";
    for (int folder = 0; folder < 4; ++folder) {
        const fs::path sub = source / ("folder" + std::to_string(folder));
        fs::create_directories(sub);
        for (int file = 0; file < 100; ++file) {
            const fs::path path = sub / ("file" + std::to_string(file));
            write_text_file(path, "x");
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        }
        ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
    }
    ASSERT_EQ(::chmod(source.c_str(), 0777), 0);
    for (fs::path up = plugins; up != sandbox().outside().parent_path(); up = up.parent_path()) {
        fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    }

    ruvo_test::racing_user_process racer(kOtherUid, [&](const std::function<bool()>& stop) {
        int opened = 0;
        while (!stop()) {
            opened += writable_entries(plugins);
        }
        return opened == 0 ? 0 : 1;
    });
    for (int round = 0; round < 5; ++round) {
        const fs::path copy = plugins / ("Open" + std::to_string(round) + ".bundle");
        ASSERT_EQ(helper({"run_cp", source.string(), copy.string()}).status, 0);
        EXPECT_EQ(facts(copy / "folder1" / "file7")->mode, 0664u);
        EXPECT_EQ(facts(copy / "folder1")->mode, 0775u);
    }
    EXPECT_EQ(racer.stop(), 0) << "another user opened a copy for writing";
}

}  // namespace
