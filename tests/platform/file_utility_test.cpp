/*
 * Tests the utility functions that name and create the per-user preference folders and that read,
 * write, check and remove files given UTF-16 paths. The fixture points XDG_DATA_HOME,
 * XDG_CONFIG_HOME and RUVO_SYSTEM_ROOT into a fresh temporary folder through scoped_env objects.
 * Every folder lookup is therefore expected to resolve below temp/data/ruvo/Preferences. Folder
 * lookups return a path ending in "/", and the tests check both the returned string and what
 * exists on disk afterwards. Paths move between std::string and std::u16string through the
 * test_support helpers.
 */
#include "ruvo/platform/file_utility.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "ruvo/platform/string_encode.hpp"
#include "test_support.hpp"

namespace {

using ruvo_test::u16;
using ruvo_test::u8;

namespace fs = std::filesystem;
namespace utility = ruvo_plugin::utility;
using ruvo_plugin::string_encode::MultiByteUTF8ToWideChar;
using ruvo_plugin::string_encode::WideCharToMultiByteUTF8;

// Unlike lstat, stat follows links, and the path is streamed into any failure message.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Every test gets its own user Library below a temporary folder.
class file_utility_test : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so temp must come first: the environment
    // members and preferences build their paths from it.
    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", (temp / "data").string()};
    ruvo_test::scoped_env config_home{"XDG_CONFIG_HOME", (temp / "config").string()};
    ruvo_test::scoped_env system_root{"RUVO_SYSTEM_ROOT", (temp / "system").string()};
    // The folder the lookups are expected to resolve to, given the redirected data home.
    fs::path preferences = temp / "data" / "ruvo" / "Preferences";
};

// The preferences-folder call returns the path without a trailing slash, while
// get_ruvo_user_folder adds one. Neither call creates the folder.
TEST_F(file_utility_test, user_folder_is_named_but_not_created) {
    const std::string expected = (preferences / "RUVO30").string();
    EXPECT_EQ(u8(ruvo_pathutil_get_userPreferencesFolder()), expected);
    EXPECT_EQ(u8(utility::get_ruvo_user_folder()), expected + "/");
    EXPECT_FALSE(fs::exists(preferences / "RUVO30"));
}

// The first lookup creates its folder below Preferences. The repeated lookup finds the folder
// present and must return the same string.
TEST_F(file_utility_test, data_folders_are_created_one_level) {
    struct data_case {
        std::u16string (*lookup)();
        const char* name;
    };
    for (const data_case& c :
         {data_case{utility::get_ruvo_direct_data_folder, "RUVO Direct"},
          data_case{utility::get_ruvo_rt_plugin_data_folder, "RUVO_RT_PLUGIN"}}) {
        SCOPED_TRACE(c.name);
        const std::string expected = (preferences / c.name).string() + "/";
        EXPECT_EQ(u8(c.lookup()), expected);
        EXPECT_TRUE(fs::is_directory(expected));
        EXPECT_EQ(u8(c.lookup()), expected);  // an existing folder is taken as it is
    }
}

// With umask 0, nothing masks the requested bits, so a result of 0700 shows that the folders get
// no group or other permissions.
TEST_F(file_utility_test, data_folders_are_private_whatever_the_umask) {
    const mode_t previous = umask(0);
    utility::get_ruvo_direct_data_folder();
    utility::get_ruvo_rt_plugin_data_folder();
    umask(previous);
    EXPECT_EQ(permissions(preferences / "RUVO Direct"), 0700u);
    EXPECT_EQ(permissions(preferences / "RUVO_RT_PLUGIN"), 0700u);
}

// A regular file occupying the folder name is not treated as an error, and the lookup still
// returns the path with a slash.
TEST_F(file_utility_test, data_folder_path_taken_by_a_file_is_accepted) {
    fs::create_directories(preferences);
    ruvo_test::write_text_file(preferences / "RUVO Direct", "x");
    EXPECT_EQ(u8(utility::get_ruvo_direct_data_folder()),
              (preferences / "RUVO Direct").string() + "/");
}

// Creating a data folder needs Preferences to be a folder. With a file in its place, the lookup
// throws a runtime_error with a fixed message.
TEST_F(file_utility_test, data_folder_that_cannot_be_made_throws) {
    // A file where the Preferences folder belongs makes the one-level creation fail.
    fs::create_directories(preferences.parent_path());
    ruvo_test::write_text_file(preferences, "not a folder");
    try {
        utility::get_ruvo_rt_plugin_data_folder();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "utility::get_ruvo_user_folder() call error2");
    }
}

TEST_F(file_utility_test, preference_paths_are_private_folders_below_the_data_folders) {
    struct preference_case {
        std::u16string (*create)(const std::u16string&);
        const char* data_folder;
    };
    for (const preference_case& c :
         {preference_case{utility::create_plugin_preference_path, "RUVO Direct"},
          preference_case{utility::create_rt_plugin_preference_path, "RUVO_RT_PLUGIN"}}) {
        SCOPED_TRACE(c.data_folder);
        // The non-ASCII characters, the space and "$1" all check that the name passes through
        // unchanged. A trailing "/" on the name yields the same folder.
        const std::string name = "辞書 plug-in $1";
        const fs::path expected = preferences / c.data_folder / name;
        EXPECT_EQ(u8(c.create(u16(name))), expected.string() + "/");
        EXPECT_TRUE(fs::is_directory(expected));
        EXPECT_EQ(permissions(expected), 0700u);
        EXPECT_EQ(u8(c.create(u16(name + "/"))), expected.string() + "/");  // already there

        // Only one level is made: a missing parent gives an empty answer.
        EXPECT_EQ(c.create(u"missing/child"), u"");
        // The failed call created nothing along the way.
        EXPECT_FALSE(fs::exists(preferences / c.data_folder / "missing"));
    }
}

TEST_F(file_utility_test, write_then_read_gives_the_exact_bytes) {
    const fs::path path = temp / "ファイル name.bin";
    // The 12 bytes include NUL bytes at both ends and line-ending characters, so the round trip
    // must be byte-exact and not text-based.
    const std::string bytes("\x00\xff\xfe text\r\n\x80\x00", 12);
    utility::write_file(u16(path), bytes);
    EXPECT_EQ(utility::read_file(u16(path)), bytes);

    utility::write_file(u16(path), "short");  // replaced, not merged
    EXPECT_EQ(utility::read_file(u16(path)), "short");
    // Writing an empty string still leaves a file, of size zero.
    utility::write_file(u16(path), "");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    // The temporary files are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

// A missing parent folder and an existing folder as target both fail with the same fixed message.
// The target folder stays empty, so nothing was written into it.
TEST_F(file_utility_test, write_file_failures_throw) {
    fs::create_directory(temp / "folder");
    for (const fs::path& target : {temp / "missing" / "file", temp / "folder"}) {
        SCOPED_TRACE(target);
        try {
            utility::write_file(u16(target), "data");
            FAIL() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "utility::write_file() : fault.");
        }
    }
    EXPECT_TRUE(fs::is_empty(temp / "folder"));
}

TEST_F(file_utility_test, unreadable_things_read_as_empty) {
    fs::create_directory(temp / "folder");
    // The FIFO has no writer, so a plain open would wait for ever. read_file must return without
    // reading it.
    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);  // must not block
    // Each of the four paths, including an empty one, must read as an empty string rather than
    // throw.
    for (const fs::path& path : {temp / "missing", temp / "folder", temp / "fifo", fs::path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(utility::read_file(u16(path)), "");
    }
}

// The check follows links: a dangling link counts as absent, while a folder counts as present.
TEST_F(file_utility_test, existence_follows_symbolic_links) {
    ruvo_test::write_text_file(temp / "file", "x");
    fs::create_directory(temp / "folder");
    fs::create_symlink(temp / "nowhere", temp / "dangling");
    EXPECT_TRUE(utility::check_file_existence(u16(temp / "file")));
    EXPECT_TRUE(utility::check_file_existence(u16(temp / "folder")));
    EXPECT_FALSE(utility::check_file_existence(u16(temp / "missing")));
    EXPECT_FALSE(utility::check_file_existence(u16(temp / "dangling")));
    EXPECT_FALSE(utility::check_file_existence(u""));
}

TEST_F(file_utility_test, remove_file_removes_trees_and_only_the_link) {
    fs::create_directories(temp / "tree" / "a" / "b");
    ruvo_test::write_text_file(temp / "tree" / "a" / "b" / "f", "x");
    // The trailing slash on the folder path must not stop the whole tree from being removed.
    utility::remove_file(u16((temp / "tree").string() + "/"));
    EXPECT_FALSE(fs::exists(temp / "tree"));

    fs::create_directory(temp / "target");
    ruvo_test::write_text_file(temp / "target" / "keep", "x");
    fs::create_directory_symlink(temp / "target", temp / "link");
    // Only the link itself is removed: symlink_status shows the link gone, and the target keeps
    // its content.
    utility::remove_file(u16((temp / "link").string() + "/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "link")));
    EXPECT_TRUE(fs::exists(temp / "target" / "keep"));

    // A path that does not exist causes no exception.
    utility::remove_file(u16(temp / "missing"));  // ignored
}

// Only a name containing "/" is rejected, so the empty name and ".." both count as bare names.
TEST(file_utility_predicates, file_spec_accepts_bare_names_only) {
    const std::pair<std::u16string, bool> cases[] = {
        {u"plugin.bundle", true}, {u"日本語.rb", true}, {u"", true},           {u"..", true},
        {u"a/b", false},          {u"/abs", false},     {u"trailing/", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(utility::check_file_spec(name), expected) << u8(name);
    }
}

// On this platform these hooks return true or their input unchanged.
TEST(file_utility_predicates, platform_hooks_pass_through) {
    EXPECT_TRUE(utility::check_digital_signature(u"/any/path.bundle"));
    EXPECT_EQ(utility::get_convert_path(u"/a/b c/日本"), u"/a/b c/日本");
    EXPECT_EQ(utility::get_real_file_name(u"/folder/", u"Name.BUNDLE"), u"Name.BUNDLE");
}

}  // namespace
