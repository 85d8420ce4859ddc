/*
 * Tests the log writer behind ruvo_logToFile_always: where files go, how lines are formatted,
 * size-based rotation to a ".0" file, the size limit taken from the environment, the fallback to
 * the user's data folder, and keeping its records apart within the shared Boost.Log core. The
 * fixture creates a var_log folder in a fresh temporary folder and, through the detail testing
 * hooks, uses it as the system log folder under a fixed process name. Its destructor clears both
 * overrides. XDG_DATA_HOME points into the temporary folder and RUVO_LogMaxSizeMB is unset, so
 * each test starts from the default limit. lines_of and texts_of read a log file back for
 * comparison. The last tests cover RUVO_MAC_LOG diagnostics and getCurrentProcessName.
 */
#include "ruvo/platform/log_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/log/attributes/constant.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "ruvo/platform/log_writer_testing.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace detail = ruvo_plugin::log_writer_detail;

// 1024 × 1024 bytes, which the limit tests expect as the default and as the unit of
// RUVO_LogMaxSizeMB.
constexpr std::uint64_t kMebibyte = 1048576;
constexpr const char* kProcessName = "ruvo_log_test";

// Every test writes below its own temporary folder: the system log folder is replaced by a
// writable folder there, and the user Library folder lies there too.
class log_writer_test : public testing::Test {
protected:
    // The members, including temp, are built before this body runs, so system_folder() already
    // names a real parent.
    log_writer_test() {
        fs::create_directory(system_folder());
        detail::set_system_log_folder_for_testing(system_folder());
        detail::set_process_name_for_testing(kProcessName);
    }
    // Passing nullopt drops the overrides, so later tests, including those outside this fixture,
    // see the real folder and process name.
    ~log_writer_test() override {
        detail::set_system_log_folder_for_testing(std::nullopt);
        detail::set_process_name_for_testing(std::nullopt);
    }

    fs::path system_folder() const { return temp.path() / "var_log"; }
    fs::path user_logs_folder() const { return temp.path() / "data" / "ruvo" / "Logs"; }
    // By default this is the process name with ".log", below Tessaly/RUVO30 in the redirected
    // system folder.
    fs::path log_file(const std::string& name = std::string(kProcessName) + ".log") const {
        return system_folder() / "Tessaly" / "RUVO30" / name;
    }

    std::vector<std::string> lines_of(const fs::path& file) const {
        std::istringstream in(ruvo_test::read_text_file(file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The text part of each line, after "[time stamp]: name[pid]:".
    std::vector<std::string> texts_of(const fs::path& file) const {
        std::vector<std::string> texts;
        for (const std::string& line : lines_of(file)) {
            // The marker is "[pid]:" with the current pid. A line without it is kept whole, so a
            // foreign line would still show up in the comparison.
            const std::string marker = "[" + std::to_string(getpid()) + "]:";
            const std::size_t at = line.find(marker);
            texts.push_back(at == std::string::npos ? line : line.substr(at + marker.size()));
        }
        return texts;
    }

    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", (temp.path() / "data").string()};
    // nullopt unsets the variable for the test, so the default limit of 1 MiB applies.
    ruvo_test::scoped_env size_limit{"RUVO_LogMaxSizeMB", std::nullopt};
};

TEST_F(log_writer_test, appends_one_formatted_line_per_call) {
    // The arguments are printf-style. The second call's trailing newline must not produce an empty
    // extra line, which is why it reads back as "second".
    ruvo_logToFile_always("RUVO30", nullptr, "value %d %s", 42, "日本語");
    ruvo_logToFile_always("RUVO30", nullptr, "second\n");

    const std::vector<std::string> lines = lines_of(log_file());
    ASSERT_EQ(lines.size(), 2u);
    // The expected prefix is the time stamp to microseconds, the process name and the pid, with
    // the text following the colon directly.
    const std::regex first(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\]: ruvo_log_test\[)" +
                           std::to_string(getpid()) + R"(\]:value 42 日本語)");
    EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
    EXPECT_EQ(texts_of(log_file())[1], "second");
    // The probe file that tested the system folder for writing is gone again.
    EXPECT_FALSE(fs::exists(system_folder() / ".com.Tessaly.ruvo.temp"));
}

// Without the system log folder the log goes below the user's Library, in private folders.
TEST_F(log_writer_test, user_log_folders_are_private_whatever_the_umask) {
    // A missing system folder forces the fallback below the user's data folder.
    detail::set_system_log_folder_for_testing(temp.path() / "no_such_folder");
    const mode_t previous = umask(0);
    ruvo_logToFile_always("RUVO30", nullptr, "%s", "line");
    umask(previous);
    const fs::path file =
        user_logs_folder() / "Tessaly" / "RUVO30" / (std::string(kProcessName) + ".log");
    ASSERT_TRUE(fs::is_regular_file(file));
    // Both the Tessaly folder and the log-name folder below it must be 0700 even though umask 0
    // masks nothing.
    for (const fs::path& folder : {user_logs_folder() / "Tessaly", file.parent_path()}) {
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(log_writer_test, empty_or_invalid_text_writes_nothing) {
    struct {
        const char* name;
        const char* text;
    } const cases[] = {
        {"empty", ""},
        {"stray continuation byte", "abc\x80"},
        {"overlong slash", "\xC0\xAF"},
        {"truncated sequence", "\xE6\x97"},
    };
    // Since no case may create the file, each case starts with the log file still absent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ruvo_logToFile_always("RUVO30", nullptr, "%s", c.text);
        EXPECT_FALSE(fs::exists(log_file()));
    }
}

// A file of exactly 1 MiB is not over the limit, so the first call appends to it and leaves ".0"
// untouched. The file then exceeds the limit, and the next call moves it to ".0", replacing the
// older generation, which is why ".0" then has the grown size and the new file holds only the new
// line.
TEST_F(log_writer_test, file_of_exactly_the_limit_is_kept_and_one_byte_more_rotates) {
    ruvo_test::scoped_env limit("RUVO_LogMaxSizeMB", "1");
    fs::create_directories(log_file().parent_path());
    ruvo_test::write_text_file(log_file(), std::string(kMebibyte, 'x'));
    ruvo_test::write_text_file(fs::path(log_file()) += ".0", "older generation");

    ruvo_logToFile_always("RUVO30", nullptr, "at the limit");
    EXPECT_EQ(ruvo_test::read_text_file(fs::path(log_file()) += ".0"), "older generation");
    const std::uintmax_t grown = fs::file_size(log_file());
    ASSERT_GT(grown, kMebibyte);
    EXPECT_EQ(texts_of(log_file()).back(), "at the limit");

    ruvo_logToFile_always("RUVO30", nullptr, "past the limit");
    EXPECT_EQ(fs::file_size(fs::path(log_file()) += ".0"), grown);
    EXPECT_EQ(texts_of(log_file()), std::vector<std::string>{"past the limit"});
}

// An unset, empty, zero, negative, over-100, non-numeric or overflowing value falls back to 1 MiB.
// Values from 1 to 100 are taken as MiB, and a leading space is accepted: " 12" gives 12 × 1048576
// bytes.
TEST_F(log_writer_test, size_limit_follows_the_environment) {
    struct {
        std::optional<std::string> value;
        std::uint64_t limit;
    } const cases[] = {
        {std::nullopt, kMebibyte},
        {"", kMebibyte},
        {"0", kMebibyte},
        {"-1", kMebibyte},
        {"101", kMebibyte},
        {"text", kMebibyte},
        {"1", kMebibyte},
        {"7", 7 * kMebibyte},
        {"100", 100 * kMebibyte},
        {" 12", 12 * kMebibyte},
        {"99999999999999999999", kMebibyte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ruvo_test::scoped_env limit("RUVO_LogMaxSizeMB", c.value);
        EXPECT_EQ(detail::log_size_limit(), c.limit);
    }
}

// A folder at the log's name or at its rotated name makes the call give up. It reports to stderr,
// writes no line and leaves the folder and any existing log as they were.
TEST_F(log_writer_test, folder_where_a_file_belongs_stops_the_call_untouched) {
    struct {
        const char* folder_name;
        const char* diagnostic;
    } const cases[] = {
        {"ruvo_log_test.log", "aLogFileName is directory path"},
        {"ruvo_log_test.log.0", "aLogFileName[.0] is directory path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder_name);
        fs::remove_all(system_folder() / "Tessaly");
        fs::create_directories(log_file().parent_path());
        // A log file past the limit, so that the rotated name is consulted too.
        const std::string oversized(kMebibyte + 1, 'x');
        // In the ".0" case the log file is oversized, so rotation would move it onto ".0". In the
        // other case the folder takes the log's own name and no file is written.
        if (fs::path(c.folder_name) != log_file().filename()) {
            ruvo_test::write_text_file(log_file(), oversized);
        }
        const fs::path folder = log_file().parent_path() / c.folder_name;
        fs::create_directory(folder);
        ruvo_test::write_text_file(folder / "inside", "kept");

        testing::internal::CaptureStderr();
        ruvo_logToFile_always("RUVO30", nullptr, "dropped");
        const std::string diagnostics = testing::internal::GetCapturedStderr();

        EXPECT_NE(diagnostics.find(c.diagnostic), std::string::npos) << diagnostics;
        EXPECT_NE(diagnostics.find("checkLogSizeAndMoveIfNeeded() == NO"), std::string::npos);
        EXPECT_EQ(ruvo_test::read_text_file(folder / "inside"), "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        if (fs::is_regular_file(log_file())) {
            EXPECT_EQ(ruvo_test::read_text_file(log_file()), oversized);
        }
    }
}

// A missing path, a plain file and a folder nobody may write to each send the line to the user's
// data folder. The probe file is not left behind, and the missing folder is not created.
TEST_F(log_writer_test, unusable_system_folder_falls_back_to_the_user_library) {
    ruvo_test::write_text_file(temp.path() / "plain_file", "");
    const fs::path cases[] = {
        temp.path() / "missing",
        temp.path() / "plain_file",
        // No one, root included, may create files here.
        "/proc",
    };
    for (const fs::path& system : cases) {
        SCOPED_TRACE(system.string());
        // Removing the user data folder means each case's log holds only its own line.
        fs::remove_all(temp.path() / "data");
        detail::set_system_log_folder_for_testing(system);

        ruvo_logToFile_always("RUVO30", nullptr, "to the user");

        const fs::path file = user_logs_folder() / "Tessaly" / "RUVO30" / "ruvo_log_test.log";
        EXPECT_EQ(texts_of(file), std::vector<std::string>{"to the user"});
        EXPECT_FALSE(fs::exists(system / ".com.Tessaly.ruvo.temp"));
    }
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

// The path is the log name, if any, below Tessaly, then the process name ("unnamed" when empty),
// then "_" and the suffix when it is not empty, then ".log".
TEST_F(log_writer_test, names_come_from_log_name_process_name_and_suffix) {
    struct {
        const char* process_name;
        const char* log_name;
        const char* suffix;
        const char* path;
    } const cases[] = {
        {kProcessName, "RUVO30", nullptr, "Tessaly/RUVO30/ruvo_log_test.log"},
        {kProcessName, "RUVO30", "", "Tessaly/RUVO30/ruvo_log_test.log"},
        {kProcessName, "RUVO30", "setup", "Tessaly/RUVO30/ruvo_log_test_setup.log"},
        {kProcessName, nullptr, nullptr, "Tessaly/ruvo_log_test.log"},
        {kProcessName, "", "x", "Tessaly/ruvo_log_test_x.log"},
        {"", "RUVO30", nullptr, "Tessaly/RUVO30/unnamed.log"},
        {"", "RUVO30", "setup", "Tessaly/RUVO30/unnamed_setup.log"},
        // Pattern characters of logging libraries are ordinary characters here.
        {"name%b", "RUVO30", "%N", "Tessaly/RUVO30/name%b_%N.log"},
        // A leading "/" does not turn the log name into an absolute path.
        {kProcessName, "/escape", nullptr, "Tessaly/escape/ruvo_log_test.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove_all(system_folder() / "Tessaly");
        detail::set_process_name_for_testing(std::string(c.process_name));

        ruvo_logToFile_always(c.log_name, c.suffix, "named");

        EXPECT_EQ(texts_of(system_folder() / c.path), std::vector<std::string>{"named"});
        std::size_t files = 0;
        // Exactly one regular file in the whole tree shows that no other file, such as the probe,
        // was left.
        for (const auto& entry : fs::recursive_directory_iterator(system_folder())) {
            files += entry.is_regular_file() ? 1u : 0u;
        }
        EXPECT_EQ(files, 1u);
    }
}

// Stands for the host's own sink: it takes every record and counts the foreign ones.
class counting_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    // synchronized_feeding has the frontend serialise these calls. foreign is atomic because the
    // test thread polls it while records arrive.
    void consume(const boost::log::record_view& record) {
        const auto message = record[boost::log::expressions::smessage];
        if (message && *message == "foreign") {
            ++foreign;
        }
    }
    std::atomic<int> foreign{0};
};

TEST_F(log_writer_test, records_of_other_loggers_stay_out_of_the_file) {
    // Another writer copy or the host emits into the same logging core while lines are
    // written; its records, with or without an id, must not reach this writer's sink.
    auto backend = boost::make_shared<counting_backend>();
    auto host_sink =
        boost::make_shared<boost::log::sinks::synchronous_sink<counting_backend>>(backend);
    // The sink is added to the global core, as a host's would be, and removed only after the
    // foreign thread has joined.
    boost::log::core::get()->add_sink(host_sink);

    std::atomic<bool> done{false};
    std::thread foreign([&] {
        boost::log::sources::logger plain;
        boost::log::sources::logger with_id;
        const char local = 0;
        // The record carries an attribute named RuvoLogCallId holding an address, which is not
        // this writer's, and it must still stay out of the log file.
        with_id.add_attribute("RuvoLogCallId", boost::log::attributes::constant<std::uintptr_t>(
                                                   reinterpret_cast<std::uintptr_t>(&local)));
        while (!done) {
            BOOST_LOG(plain) << "foreign";
            BOOST_LOG(with_id) << "foreign";
        }
    });
    // Both sides must really overlap.
    while (backend->foreign < 10) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 200; ++i) {
        ruvo_logToFile_always("RUVO30", nullptr, "line %d", i);
    }
    done = true;
    foreign.join();
    boost::log::core::get()->remove_sink(host_sink);

    // Exactly 200 lines in call order means no foreign record got in and no line was lost or
    // reordered.
    const std::vector<std::string> texts = texts_of(log_file());
    ASSERT_EQ(texts.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(texts[i], "line " + std::to_string(i));
    }
}

TEST(log_writer_diagnostics_test, report_goes_to_standard_error_location_first) {
    testing::internal::CaptureStderr();
    // __LINE__ + 1 names the line of the macro call, so the expected location matches the reported
    // one.
    const unsigned line = __LINE__ + 1;
    RUVO_MAC_LOG("problem %d", 7);
    const std::string output = testing::internal::GetCapturedStderr();

    const std::string location = std::string(__FILE__) + ":" + std::to_string(line);
    const std::size_t at_location = output.find(location);
    const std::size_t at_message = output.find("problem 7");
    ASSERT_NE(at_location, std::string::npos) << output;
    ASSERT_NE(at_message, std::string::npos) << output;
    // The file:line location must come before the message text.
    EXPECT_LT(at_location, at_message);
}

TEST(log_writer_process_name_test, real_name_is_the_executable_name) {
    // Without an override, the name is the file name of the executable that /proc/self/exe links
    // to. Setting nullopt restores that.
    EXPECT_EQ(getCurrentProcessName(), fs::read_symlink("/proc/self/exe").filename().string());
    ruvo_plugin::log_writer_detail::set_process_name_for_testing("other");
    EXPECT_EQ(getCurrentProcessName(), "other");
    ruvo_plugin::log_writer_detail::set_process_name_for_testing(std::nullopt);
    EXPECT_EQ(getCurrentProcessName(), fs::read_symlink("/proc/self/exe").filename().string());
}

}  // namespace
