/*
 * Checks that the path accessors take every user and system folder from the environment, fall back
 * when a variable is empty, relative or unset, create user folders with private modes, and hand
 * folders to the sudo or pkexec user only inside that user's own folder. A table of environment
 * cases drives one parameterised test. Each case's values and expected folders are templates that
 * expand fills in with the test's temporary folder or the password-database home. Tests that
 * change ownership need root and skip themselves otherwise.
 */
#include "ruvo/platform/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace paths = ruvo_plugin::paths;

// Every table case sets or unsets all six of these, so no case inherits a value from the shell
// that runs the tests.
const std::vector<std::string> kVariables = {
    "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "RUVO_SYSTEM_ROOT", "TMPDIR"};

// "{t}" in a table entry stands for the test's temporary folder, "{pw}" for the home folder
// of the password database.
std::string expand(std::string text, const fs::path& temp) {
    // Replaces every "{t}". For example, "{t}/home/" with a temporary folder of /tmp/x becomes
    // "/tmp/x/home/", and the trailing separator is left for the code under test to drop.
    for (std::size_t at; (at = text.find("{t}")) != std::string::npos;) {
        text.replace(at, 3, temp.string());
    }
    if (std::size_t at = text.find("{pw}"); at != std::string::npos) {
        // The home is the password-database entry of the real user id, which the cases expect when
        // HOME is unset or relative; a missing entry replaces the marker with nothing.
        const passwd* entry = getpwuid(getuid());
        text.replace(at, 4, entry != nullptr ? entry->pw_dir : "");
    }
    return text;
}

// One row of the table: the environment to install and, as expand templates, the folder each
// accessor must return.
struct environment_case {
    const char* name;
    // Unlisted variables are unset.
    std::map<std::string, std::string> environment;
    const char* user_library;
    const char* user_preferences;
    const char* cache;
    const char* system_root;
    const char* temporary;
};

// Each row isolates one rule: empty or relative XDG and root values are ignored in favour of the
// defaults, trailing separators are dropped, and without a usable HOME the password database
// supplies the home.
const environment_case kEnvironmentCases[] = {
    {"defaults",
     {{"HOME", "{t}/home"}},
     "{t}/home/.local/share/ruvo",
     "{t}/home/.config/ruvo",
     "{t}/home/.cache/ruvo",
     RUVO_TEST_DEFAULT_SYSTEM_ROOT,
     "/tmp"},
    {"all_set",
     {{"HOME", "{t}/home"},
      {"XDG_DATA_HOME", "{t}/data"},
      {"XDG_CONFIG_HOME", "{t}/config"},
      {"XDG_CACHE_HOME", "{t}/cache"},
      {"RUVO_SYSTEM_ROOT", "{t}/root"},
      {"TMPDIR", "{t}/tmp"}},
     "{t}/data/ruvo",
     "{t}/config/ruvo",
     "{t}/cache/ruvo",
     "{t}/root",
     "{t}/tmp"},
    {"empty_values_fall_back",
     {{"HOME", "{t}/home"},
      {"XDG_DATA_HOME", ""},
      {"XDG_CONFIG_HOME", ""},
      {"XDG_CACHE_HOME", ""},
      {"RUVO_SYSTEM_ROOT", ""},
      {"TMPDIR", ""}},
     "{t}/home/.local/share/ruvo",
     "{t}/home/.config/ruvo",
     "{t}/home/.cache/ruvo",
     RUVO_TEST_DEFAULT_SYSTEM_ROOT,
     "/tmp"},
    {"relative_values_fall_back",
     {{"HOME", "{t}/home"},
      {"XDG_DATA_HOME", "data"},
      {"XDG_CONFIG_HOME", "./config"},
      {"XDG_CACHE_HOME", "cache"},
      {"RUVO_SYSTEM_ROOT", "root"},
      {"TMPDIR", "tmp"}},
     "{t}/home/.local/share/ruvo",
     "{t}/home/.config/ruvo",
     "{t}/home/.cache/ruvo",
     RUVO_TEST_DEFAULT_SYSTEM_ROOT,
     "/tmp"},
    {"trailing_separators_dropped",
     {{"HOME", "{t}/home/"},
      {"XDG_CONFIG_HOME", "{t}/config//"},
      {"XDG_CACHE_HOME", "{t}/cache/"},
      {"RUVO_SYSTEM_ROOT", "{t}/root/"},
      {"TMPDIR", "{t}/tmp/"}},
     "{t}/home/.local/share/ruvo",
     "{t}/config/ruvo",
     "{t}/cache/ruvo",
     "{t}/root",
     "{t}/tmp"},
    // The library folder comes from XDG_DATA_HOME here so that the real home stays untouched.
    {"home_from_password_database",
     {{"XDG_DATA_HOME", "{t}/data"}},
     "{t}/data/ruvo",
     "{pw}/.config/ruvo",
     "{pw}/.cache/ruvo",
     RUVO_TEST_DEFAULT_SYSTEM_ROOT,
     "/tmp"},
    {"relative_home_uses_password_database",
     {{"HOME", "home"}, {"XDG_DATA_HOME", "{t}/data"}},
     "{t}/data/ruvo",
     "{pw}/.config/ruvo",
     "{pw}/.cache/ruvo",
     RUVO_TEST_DEFAULT_SYSTEM_ROOT,
     "/tmp"},
};

// gtest prints a failing parameter through this overload; showing only the case name keeps the
// maps and pointers out of the message.
void PrintTo(const environment_case& c, std::ostream* out) {
    *out << c.name;
}

class paths_environment_test : public testing::TestWithParam<environment_case> {};

TEST_P(paths_environment_test, folders_follow_the_environment) {
    const environment_case& c = GetParam();
    ruvo_test::temp_folder temp;
    // One scoped_env per variable: the case's expanded value, or nullopt to unset a variable the
    // case does not list.
    std::vector<std::unique_ptr<ruvo_test::scoped_env>> environment;
    for (const std::string& variable : kVariables) {
        auto it = c.environment.find(variable);
        environment.push_back(std::make_unique<ruvo_test::scoped_env>(
            variable, it == c.environment.end() ? std::nullopt
                                                : std::optional(expand(it->second, temp.path()))));
    }

    const fs::path root = expand(c.system_root, temp.path());
    EXPECT_EQ(paths::user_library_folder(), fs::path(expand(c.user_library, temp.path())));
    EXPECT_EQ(paths::user_preferences_folder(), fs::path(expand(c.user_preferences, temp.path())));
    EXPECT_EQ(paths::cache_folder(), fs::path(expand(c.cache, temp.path())));
    // Non-existence is only checked inside the temporary folder, because in the password-database
    // cases the cache lies under the real home, where it may already exist. Asking for the path
    // must not create it.
    if (paths::cache_folder().string().starts_with(temp.path().string())) {
        EXPECT_FALSE(fs::exists(paths::cache_folder()));  // left to the writer of a cache file
    }
    // Library, Applications and Library/Preferences all follow the root, so setting
    // RUVO_SYSTEM_ROOT moves all three.
    EXPECT_EQ(paths::system_root(), root);
    EXPECT_EQ(paths::local_library_folder(), root / "Library");
    EXPECT_EQ(paths::local_applications_folder(), root / "Applications");
    EXPECT_EQ(paths::system_preferences_folder(), root / "Library" / "Preferences");
    EXPECT_EQ(paths::system_log_folder(), fs::path("/var/log"));
    EXPECT_EQ(paths::temporary_folder(), fs::path(expand(c.temporary, temp.path())));
}

INSTANTIATE_TEST_SUITE_P(table, paths_environment_test, testing::ValuesIn(kEnvironmentCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The build-time root counts as the default however RUVO_SYSTEM_ROOT spells it; only there does
// the uninstaller's desktop entry leave the root for the build's menu folder.
TEST(paths_default_root_test, desktop_entry_folder_follows_the_root) {
    ruvo_test::temp_folder temp;
    const fs::path default_root = RUVO_TEST_DEFAULT_SYSTEM_ROOT;
    const fs::path menu_folder = RUVO_TEST_UNINSTALLER_DESKTOP_DIR;
    struct root_case {
        std::optional<std::string> variable;
        bool is_default;
        fs::path desktop_entry_folder;
    };
    // An unset variable, a trailing "/", a trailing "/." and a relative value all count as the
    // default root, the relative one because relative values fall back. Any other absolute root,
    // even one inside the default, is not the default and puts the desktop entry under
    // root/share/applications.
    const root_case cases[] = {
        {std::nullopt, true, menu_folder},
        {default_root.string() + "/", true, menu_folder},
        {(default_root / ".").string(), true, menu_folder},
        {"relative/root", true, menu_folder},
        {temp.path().string(), false, temp.path() / "share" / "applications"},
        {(default_root / "Library").string(), false,
         default_root / "Library" / "share" / "applications"},
    };
    EXPECT_EQ(paths::default_system_root(), default_root);
    for (const root_case& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        // Scoped to one loop iteration, so each case sees only its own value of the variable.
        ruvo_test::scoped_env root("RUVO_SYSTEM_ROOT", c.variable);
        EXPECT_EQ(paths::system_root_is_default(), c.is_default);
        EXPECT_EQ(paths::uninstaller_desktop_entry_folder(), c.desktop_entry_folder);
    }
}

// Returns the permission bits of the path after following links, including setuid, setgid and
// sticky. It returns 0 when stat fails, which matches none of the expected modes, so a missing
// folder still fails the check.
mode_t permissions_of(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

// temp is declared first, so its folder exists before data_home points XDG_DATA_HOME at temp/data.
// The fixture never creates temp/data, so the code under test makes the library folder unless a
// test makes it first.
class user_library_folder_test : public testing::Test {
protected:
    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", (temp.path() / "data").string()};
};

TEST_F(user_library_folder_test, missing_folders_are_created_private_whatever_the_umask) {
    // A umask that would leave the owner without write access.
    const mode_t previous = umask(0277);
    const fs::path library = paths::user_library_folder();
    umask(previous);

    ASSERT_EQ(library, temp.path() / "data" / "ruvo");
    for (const fs::path& folder : {library, library / "Preferences", library / "Logs"}) {
        SCOPED_TRACE(folder.string());
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(permissions_of(folder), 0700u);
    }
}

TEST_F(user_library_folder_test, existing_folders_keep_their_mode_and_content) {
    const fs::path library = temp.path() / "data" / "ruvo";
    // Only Preferences exists beforehand, so Logs is the one folder the call must add. The library
    // folder is loosened to 0755 to show that an existing mode is not tightened.
    fs::create_directories(library / "Preferences");
    fs::permissions(library, fs::perms(0755));
    ruvo_test::write_text_file(library / "Preferences" / "keep.plist", "x");

    EXPECT_EQ(paths::user_library_folder(), library);
    EXPECT_EQ(permissions_of(library), 0755u);
    EXPECT_EQ(ruvo_test::read_text_file(library / "Preferences" / "keep.plist"), "x");
    EXPECT_EQ(permissions_of(library / "Logs"), 0700u);
}

// ---- a root process acting for a user ---------------------------------------------------------

constexpr uid_t kUser = 65534;  // nobody: any uid other than root shows the hand-over

// lstat reports the owner of a link itself rather than of its target, so a link handed over by
// mistake shows here. A failed lstat yields (uid_t)-1, which matches no owner the tests expect.
uid_t owner_of(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Run as root with SUDO_UID (or PKEXEC_UID) naming kUser, in a folder kUser owns.
class session_user_test : public testing::Test {
protected:
    // The skip comes before the chown, so a non-root run stops before a call that would fail.
    // user_home must belong to kUser because hand-over applies only inside the user's own folder.
    void SetUp() override {
        if (getuid() != 0) {
            GTEST_SKIP() << "needs root: only a root process acts for another user";
        }
        ASSERT_EQ(chown(user_home.c_str(), kUser, kUser), 0);
    }

    ruvo_test::temp_folder temp;
    fs::path user_home = temp.path() / "home";
    // Initialised only to create user_home during construction. It must stay declared after
    // user_home, which must follow temp, because members initialise in declaration order.
    bool made_home = fs::create_directory(user_home);
    ruvo_test::scoped_env pkexec{"PKEXEC_UID", std::nullopt};
    ruvo_test::scoped_env sudo{"SUDO_UID", std::to_string(kUser)};
};

TEST_F(session_user_test, folders_made_in_the_users_own_folder_are_the_users) {
    // The data home lies inside the user's folder, so every level created beneath it, from data
    // down to Logs, must go to kUser with mode 0700.
    ruvo_test::scoped_env data_home("XDG_DATA_HOME", (user_home / "data").string());
    const fs::path library = paths::user_library_folder();
    for (const fs::path& folder :
         {user_home / "data", library, library / "Preferences", library / "Logs"}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(owner_of(folder), kUser);
        EXPECT_EQ(permissions_of(folder), 0700u);
    }
}

TEST_F(session_user_test, what_is_made_elsewhere_stays_roots) {
    // root's own folder, as with sudo's HOME=/root.
    ruvo_test::scoped_env data_home("XDG_DATA_HOME", (temp.path() / "root-data").string());
    // root-data sits in temp, which root owns, not in user_home, so folders made there stay root's
    // even while SUDO_UID names kUser.
    const fs::path library = paths::user_library_folder();
    EXPECT_EQ(owner_of(library / "Logs"), 0u);
    // Not acting for anyone.
    ruvo_test::scoped_env no_sudo("SUDO_UID", std::nullopt);
    fs::create_directory(user_home / "plain");
    // With both SUDO_UID and PKEXEC_UID unset there is no session user, so the folder stays root's
    // although it lies in user_home.
    paths::give_to_session_user(user_home / "plain");
    EXPECT_EQ(owner_of(user_home / "plain"), 0u);
}

TEST_F(session_user_test, links_and_second_names_are_never_handed_over) {
    const fs::path system_file = temp.path() / "system-file";
    ruvo_test::write_text_file(system_file, "root's");
    // A second name for a root file, and a link to it, planted in the user's folder.
    fs::create_hard_link(system_file, user_home / "hard");
    fs::create_symlink(system_file, user_home / "soft");
    paths::give_to_session_user(user_home / "hard");
    paths::give_to_session_user(user_home / "soft");
    // The root file keeps its owner through its second name, and lstat on soft shows that the link
    // itself also stays root's.
    EXPECT_EQ(owner_of(system_file), 0u);
    EXPECT_EQ(owner_of(user_home / "soft"), 0u);
    // A file of its own is handed over, through PKEXEC_UID as well.
    ruvo_test::scoped_env by_pkexec("PKEXEC_UID", std::to_string(kUser));
    ruvo_test::scoped_env no_sudo("SUDO_UID", std::nullopt);
    ruvo_test::write_text_file(user_home / "log", "line");
    paths::give_to_session_user(user_home / "log");
    EXPECT_EQ(owner_of(user_home / "log"), kUser);
    // A folder named with a trailing "/" is the folder itself.
    fs::create_directory(user_home / "folder");
    paths::give_to_session_user(user_home.string() + "/folder/");
    EXPECT_EQ(owner_of(user_home / "folder"), kUser);
}

}  // namespace
