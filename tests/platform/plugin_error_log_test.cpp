/*
 * Drives output_error_log, which appends a timestamped line to one of two rotating files,
 * ruvodirect_0.txt or ruvodirect_1.txt, in a Logs folder under the user preference folder. The
 * fixture points the data and system roots into a temporary folder. Tests check folder and file
 * modes, the line format and its Shift_JIS text, the handling of control characters and the cases
 * where nothing can be written. A parameterised table of prepared sizes and ages checks which file
 * takes the next line.
 */
#include "ruvo/platform/plugin_error_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace utility = ruvo_plugin::utility;
using utility::RUVO_PLUGIN_ERROR_LOG_MAX_SIZE;

// Both roots point into the temporary folder. SetUp creates the user folder but not Logs, which
// the writer must make.
class plugin_error_log_test : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(user_folder); }

    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", (temp / "data").string()};
    ruvo_test::scoped_env system_root{"RUVO_SYSTEM_ROOT", (temp / "system").string()};
    fs::path user_folder = temp / "data" / "ruvo" / "Preferences" / "RUVO30";
    fs::path logs = user_folder / "Logs";
    fs::path file0 = logs / "ruvodirect_0.txt";
    fs::path file1 = logs / "ruvodirect_1.txt";
};

// "YYYY/MM/DD hh:mm:ss" + tab + "[rotated]" + CR LF
constexpr std::uintmax_t ROTATED_LINE_SIZE = 19 + 1 + 9 + 2;

TEST_F(plugin_error_log_test, first_line_creates_file_0_in_a_private_folder) {
    utility::output_error_log(u"plug-in failed: 日本語");
    ASSERT_TRUE(fs::is_regular_file(file0));
    EXPECT_FALSE(fs::exists(file1));
    struct stat info {};
    ASSERT_EQ(stat(logs.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(file0.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The first 19 bytes are the timestamp; the rest is a tab, the text converted to Shift_JIS in
    // brackets, and CR LF.
    const std::string line = ruvo_test::read_text_file(file0);
    ASSERT_GT(line.size(), 19u);
    EXPECT_TRUE(std::regex_match(line.substr(0, 19),
                                 std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}")))
        << line;
    // 日本語 in Shift_JIS.
    EXPECT_EQ(line.substr(19), "\t[plug-in failed: \x93\xfa\x96\x7b\x8c\xea]\r\n");
}

TEST_F(plugin_error_log_test, a_fresh_account_gets_its_user_folder_and_keeps_the_line) {
    fs::remove_all(user_folder);
    // With a umask of 0 nothing is masked, so 0700 on both folders shows the writer sets the modes
    // itself; the user folder must be made again because it was just removed.
    const mode_t previous = umask(0);
    utility::output_error_log(u"first line on a new account");
    umask(previous);
    ASSERT_TRUE(fs::is_regular_file(file0));
    for (const fs::path& folder : {user_folder, logs}) {
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_NE(ruvo_test::read_text_file(file0).find("first line on a new account"),
              std::string::npos);
}

TEST_F(plugin_error_log_test, lines_are_appended_and_unconvertible_text_gives_empty_brackets) {
    utility::output_error_log(u"first");
    // Text with no Shift_JIS form is dropped whole, not character by character, so this line and
    // the empty one both come out as empty brackets, matched by the {2} below.
    utility::output_error_log(u"한국어 \U0001F600");  // no Shift_JIS form
    utility::output_error_log(u"");
    const std::string content = ruvo_test::read_text_file(file0);
    const std::regex format(
        "(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\t\\[first\\]\r\n)"
        "(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\t\\[\\]\r\n){2}");
    EXPECT_TRUE(std::regex_match(content, format)) << content;
}

// An error text cannot forge lines of its own: CR, LF and every other control character
// become spaces, and the text after an embedded NUL is kept.
TEST_F(plugin_error_log_test, control_characters_become_spaces) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL in the string. CR and LF become two spaces and the tab
    // one; \x01, DEL and NUL become three more before tail.
    const std::u16string forged = u"bad\r\n2024/01/01 00:00:00\t[forged]\x01\x7f\0tail"s;
    utility::output_error_log(forged);
    const std::string content = ruvo_test::read_text_file(file0);
    const std::regex format(
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\t"
        "\\[bad  2024/01/01 00:00:00 \\[forged\\]   tail\\]\r\n");
    EXPECT_TRUE(std::regex_match(content, format)) << content;
}

TEST_F(plugin_error_log_test, nothing_is_written_where_the_log_cannot_go) {
    // A folder standing where file 1 belongs stops the writer before it chooses a file.
    fs::create_directories(file1);
    // file0 is not created either, so the writer checks both file paths before it writes anything.
    utility::output_error_log(u"dropped");
    EXPECT_FALSE(fs::exists(file0));

    // A file standing where the Logs folder belongs.
    fs::remove_all(logs);
    // An empty regular file occupies the Logs path, so no folder can be made there, and its size
    // staying 0 shows nothing was appended to it.
    ruvo_test::write_text_file(logs, "");
    utility::output_error_log(u"dropped");
    EXPECT_EQ(fs::file_size(logs), 0u);
}

// The state of one log file before a line is written.
struct pre_file {
    std::optional<std::uintmax_t> size;  // nullopt: the file does not exist
    int age_seconds = 0;                 // how long ago it was last modified
};

// appended means the old size plus one line, created and restarted mean exactly one line,
// untouched means the old size, and absent means no file.
enum class outcome { appended, created, restarted, untouched, absent };

struct rotation_case {
    const char* name;
    pre_file file0;
    pre_file file1;
    outcome expect0;
    outcome expect1;
};

class plugin_error_log_rotation : public plugin_error_log_test,
                                  public ::testing::WithParamInterface<rotation_case> {};

// only0_almost_full and only0_full show that a file one byte short of FULL still takes a line
// while a file of FULL bytes does not.
constexpr std::uintmax_t FULL = RUVO_PLUGIN_ERROR_LOG_MAX_SIZE;
constexpr std::uintmax_t ALMOST = RUVO_PLUGIN_ERROR_LOG_MAX_SIZE - 1;

TEST_P(plugin_error_log_rotation, chooses_the_file_for_the_next_line) {
    const rotation_case& c = GetParam();
    fs::create_directories(logs);
    const auto now = fs::file_time_type::clock::now();
    const pre_file pre[2] = {c.file0, c.file1};
    const fs::path paths[2] = {file0, file1};
    for (int i = 0; i < 2; ++i) {
        if (pre[i].size) {
            ruvo_test::write_text_file(paths[i], "");
            fs::resize_file(paths[i], *pre[i].size);  // sparse: cheap even at 1 MiB
            // Ages count back from one shared now, so age_seconds alone decides which file is
            // newer.
            fs::last_write_time(paths[i], now - std::chrono::seconds(pre[i].age_seconds));
        }
    }

    utility::output_error_log(u"rotated");

    const outcome expected[2] = {c.expect0, c.expect1};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(paths[i].filename());
        switch (expected[i]) {
            case outcome::absent:
                EXPECT_FALSE(fs::exists(paths[i]));
                break;
            case outcome::untouched:
                EXPECT_EQ(fs::file_size(paths[i]), *pre[i].size);
                break;
            case outcome::appended:
            case outcome::created:
            case outcome::restarted: {
                // Only appended keeps earlier bytes; a created or restarted file holds exactly one
                // line of ROTATED_LINE_SIZE, 31 bytes.
                const std::uintmax_t before = expected[i] == outcome::appended ? *pre[i].size : 0;
                const std::string content = ruvo_test::read_text_file(paths[i]);
                EXPECT_EQ(content.size(), before + ROTATED_LINE_SIZE);
                EXPECT_TRUE(content.ends_with("\t[rotated]\r\n"));
                break;
            }
        }
    }
}

// With both files present, the newer file takes the line unless it is full. Then the older file
// takes it, or restarts if it is full too. For example, newer0_full appends to the older 10-byte
// file 1, and newer0_both_full restarts file 1. When the dates are equal, file 1 is chosen.
INSTANTIATE_TEST_SUITE_P(
    cases, plugin_error_log_rotation,
    ::testing::Values(
        rotation_case{"none", {}, {}, outcome::created, outcome::absent},
        rotation_case{"only0_almost_full", {ALMOST}, {}, outcome::appended, outcome::absent},
        rotation_case{"only0_full", {FULL}, {}, outcome::untouched, outcome::created},
        rotation_case{"only1_small", {}, {10}, outcome::absent, outcome::appended},
        rotation_case{"only1_full", {}, {FULL}, outcome::created, outcome::untouched},
        rotation_case{"newer0_small", {10, 0}, {10, 100}, outcome::appended, outcome::untouched},
        rotation_case{"newer0_full", {FULL, 0}, {10, 100}, outcome::untouched, outcome::appended},
        rotation_case{
            "newer0_both_full", {FULL, 0}, {FULL, 100}, outcome::untouched, outcome::restarted},
        rotation_case{"newer1_small", {10, 100}, {10, 0}, outcome::untouched, outcome::appended},
        rotation_case{
            "newer1_full", {ALMOST, 100}, {FULL, 0}, outcome::appended, outcome::untouched},
        rotation_case{
            "newer1_both_full", {FULL, 100}, {FULL, 0}, outcome::restarted, outcome::untouched},
        rotation_case{
            "equal_dates_prefer1", {10, 5}, {10, 5}, outcome::untouched, outcome::appended}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(plugin_error_log_test, file_whose_size_cannot_be_read_is_restarted) {
    fs::create_directories(logs);
    // A dangling link exists but has no size. symlink_status shows the link was replaced by a
    // regular file rather than written through.
    fs::create_symlink(temp / "nowhere", file0);  // exists, but has no size
    utility::output_error_log(u"after");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file0)));
    EXPECT_NE(ruvo_test::read_text_file(file0).find("\t[after]\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(file1));
}

TEST_F(plugin_error_log_test, full_cycle_alternates_between_the_two_files) {
    // file 0 fills, file 1 starts; file 1 fills, the older file 0 restarts.
    utility::output_error_log(u"one");
    // file0 is aged 10 seconds, so once file 1, written later, is also full, the older file 0 is
    // the one restarted.
    fs::resize_file(file0, FULL);
    fs::last_write_time(file0, fs::file_time_type::clock::now() - std::chrono::seconds(10));
    utility::output_error_log(u"two");
    ASSERT_TRUE(fs::exists(file1));
    EXPECT_EQ(fs::file_size(file0), FULL);
    fs::resize_file(file1, FULL);
    utility::output_error_log(u"three");
    EXPECT_EQ(fs::file_size(file1), FULL);
    const std::string restarted = ruvo_test::read_text_file(file0);
    EXPECT_EQ(restarted.find("[one]"), std::string::npos);
    EXPECT_NE(restarted.find("[three]"), std::string::npos);
}

}  // namespace
