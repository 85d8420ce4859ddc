/*
 * Exercises the file_io helpers: read_whole_file and read_file_or_empty for paths on disk,
 * read_all and write_all for open descriptors, and replace_file, which writes a new file beside
 * the target and renames it into place. Two local helpers inspect the results. permissions gives
 * the mode bits of a path without following links. entries counts a folder's children, and the
 * replace tests use that count to show that no temporary was left behind. Each test makes its own
 * temp_folder, so cases never see another test's files. The pipe tests run a writer thread against
 * a reader on the test thread.
 */
#include "ruvo/platform/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "ruvo/platform/file_descriptor.hpp"

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace file_io = ruvo_plugin::file_io;

// lstat reports a symbolic link's own mode, not its target's. A failed call is recorded as a test
// failure, and the zero-initialised struct then yields 0. The 07777 mask keeps the permission,
// setuid, setgid and sticky bits and drops the file type.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Counts direct children only, without recursing, so a leftover temporary in the folder itself
// changes the count.
std::size_t entries(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

TEST(file_io_read_test, answers_each_kind_of_path) {
    ruvo_test::temp_folder temp;
    // The length-3 constructor keeps the embedded NUL, so a read that stopped at the first zero
    // byte would return "a" and fail the comparison.
    ruvo_test::write_text_file(temp / "file", std::string("a\0b", 3));
    ruvo_test::write_text_file(temp / "empty", "");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    fs::create_symlink(temp / "file", temp / "link");

    // Each case has a name below temp, the expected status and the expected bytes. "file/below"
    // passes through a regular file yet is expected to read as missing, and "." is a folder,
    // expected to read as not_regular like the FIFO.
    struct {
        const char* name;
        file_io::read_status status;
        std::string bytes;
    } const cases[] = {
        {"file", file_io::read_status::ok, std::string("a\0b", 3)},
        {"link", file_io::read_status::ok, std::string("a\0b", 3)},
        {"empty", file_io::read_status::ok, ""},
        {"missing", file_io::read_status::missing, ""},
        {"file/below", file_io::read_status::missing, ""},
        // A FIFO without a writer would block a plain open for ever.
        {"fifo", file_io::read_status::not_regular, ""},
        {".", file_io::read_status::not_regular, ""},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the case name into every failure reported inside this iteration.
        SCOPED_TRACE(c.name);
        const file_io::read_result result = file_io::read_whole_file(temp / c.name);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.bytes, c.bytes);
    }
}

// A 5-byte file read with a limit of 5 succeeds, while a limit of 4 gives too_large, and
// read_file_or_empty turns that status into an empty string rather than partial content.
TEST(file_io_read_test, size_limit_is_inclusive) {
    ruvo_test::temp_folder temp;
    ruvo_test::write_text_file(temp / "file", "12345");
    EXPECT_EQ(file_io::read_whole_file(temp / "file", 5).bytes, "12345");
    EXPECT_EQ(file_io::read_whole_file(temp / "file", 4).status, file_io::read_status::too_large);
    EXPECT_EQ(file_io::read_file_or_empty(temp / "file", 4), "");
}

TEST(file_io_read_all_test, reads_a_pipe_up_to_the_limit) {
    // Payloads above the pipe's capacity arrive in several reads, so the limit is checked
    // across reads, not only within one.
    const std::string large(200000, 'x');
    struct {
        const char* name;
        std::string payload;
        std::size_t limit;
        file_io::read_status status;
    } const cases[] = {
        {"nothing before end of file", "", 0, file_io::read_status::ok},
        {"exactly the limit", "12345", 5, file_io::read_status::ok},
        {"one byte over", "123456", 5, file_io::read_status::too_large},
        {"exactly the limit, several reads", large, large.size(), file_io::read_status::ok},
        {"over the limit, several reads", large + "y", large.size(),
         file_io::read_status::too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Per pipe(2), ends[0] is the read end and ends[1] is the write end.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // Both ends are owned by file_descriptor objects, which close them when the iteration
        // ends, even after a failed assertion.
        ruvo_plugin::file_descriptor reader(ends[0]);
        ruvo_plugin::file_descriptor writer(ends[1]);
        // The writer runs on its own thread because write_all blocks on a payload above the pipe's
        // capacity until the reader drains it. reset closes the write end so that the reader sees
        // end of file.
        std::thread feed([&] {
            EXPECT_EQ(file_io::write_all(writer.get(), c.payload.data(), c.payload.size()), 0);
            writer.reset();
        });
        // With too_large, read_all returns once the limit is passed, which can leave data unread
        // in the pipe.
        const file_io::read_result result = file_io::read_all(reader.get(), c.limit);
        // Drain what read_all left so that the writer can finish.
        file_io::read_all(reader.get());
        feed.join();
        EXPECT_EQ(result.status, c.status);
        // A too_large result carries no partial data: only an ok case expects the payload back.
        EXPECT_EQ(result.bytes, c.status == file_io::read_status::ok ? c.payload : "");
    }
}

// -1 is not a valid descriptor, so the read fails with EBADF, and the result keeps that errno in
// error.
TEST(file_io_read_all_test, a_read_error_is_failed_with_errno) {
    const file_io::read_result result = file_io::read_all(-1);
    EXPECT_EQ(result.status, file_io::read_status::failed);
    EXPECT_EQ(result.error, EBADF);
    EXPECT_EQ(result.bytes, "");
}

// The second call overwrites the first. A single entry in the folder shows that neither call left
// its temporary behind.
TEST(file_io_replace_test, replaces_content_and_leaves_no_temporary) {
    ruvo_test::temp_folder temp;
    const fs::path file = temp / "file";
    file_io::replace_file(file, "first");
    file_io::replace_file(file, "second");
    EXPECT_EQ(ruvo_test::read_text_file(file), "second");
    EXPECT_EQ(entries(temp.path()), 1u);
}

// With umask 027, a requested 0666 becomes 0666 & ~027 = 0640, while exact_mode keeps 0644 as
// given. The umask is restored right after the writes, so only those two calls run under it.
TEST(file_io_replace_test, mode_follows_umask_unless_exact) {
    ruvo_test::temp_folder temp;
    const mode_t previous = ::umask(027);
    file_io::replace_file(temp / "umask", "x", {.mode = 0666});
    file_io::replace_file(temp / "exact", "x", {.mode = 0644, .exact_mode = true});
    ::umask(previous);
    EXPECT_EQ(permissions(temp / "umask"), 0640u);
    EXPECT_EQ(permissions(temp / "exact"), 0644u);
}

// Temporaries start with temporary_prefix, here "file.tmp-", and differ from the plain "file.tmp".
// Two entries means the target and the untouched stale file, with no temporary left.
TEST(file_io_replace_test, temporary_names_are_unique_beside_the_target) {
    ruvo_test::temp_folder temp;
    const fs::path file = temp / "file";
    // A leftover with the name a fixed-suffix writer would use must neither be reused nor
    // block the write.
    ruvo_test::write_text_file(temp / "file.tmp", "stale");
    file_io::replace_file(file, "new");
    EXPECT_EQ(ruvo_test::read_text_file(file), "new");
    EXPECT_EQ(ruvo_test::read_text_file(temp / "file.tmp"), "stale");
    EXPECT_EQ(entries(temp.path()), 2u);
    EXPECT_EQ(file_io::temporary_prefix(file), "file.tmp-");
}

// A missing parent folder gives ENOENT, and the message includes the full target path.
TEST(file_io_replace_test, failure_names_the_path_and_keeps_the_old_file) {
    ruvo_test::temp_folder temp;
    const fs::path file = temp / "missing_folder" / "file";
    try {
        file_io::replace_file(file, "x");
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
    }
    // A folder in the way of the rename: the error comes after the temporary was written,
    // which must be gone again.
    fs::create_directories(temp / "folder" / "inside");
    // The target is a non-empty folder, so the rename onto it fails. One entry afterwards means
    // only "folder" remains and the written temporary was removed.
    EXPECT_THROW(file_io::replace_file(temp / "folder", "x"), std::system_error);
    EXPECT_EQ(entries(temp.path()), 1u);
}

// The rename puts the new file at the link's own path, so the link becomes a regular file and the
// target keeps its old text.
TEST(file_io_replace_test, a_symbolic_link_is_replaced_not_followed) {
    ruvo_test::temp_folder temp;
    ruvo_test::write_text_file(temp / "target", "target");
    fs::create_symlink(temp / "target", temp / "link");
    file_io::replace_file(temp / "link", "new");
    EXPECT_FALSE(fs::is_symlink(temp / "link"));
    EXPECT_EQ(ruvo_test::read_text_file(temp / "target"), "target");
}

}  // namespace
