#pragma once
// Whole-file reads and crash-safe whole-file replacement, the one implementation every part
// of the toolkit uses.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

namespace ruvo_plugin::file_io {

enum class read_status {
    ok,           // bytes holds the whole file
    missing,      // nothing at the path (ENOENT or ENOTDIR)
    too_large,    // a regular file larger than the limit; bytes is empty
    not_regular,  // a folder, FIFO, device or socket: never read, so never blocks
    failed,       // any other error; error holds errno
};

struct read_result {
    read_status status = read_status::failed;
    std::string bytes;
    int error = 0;  // errno for missing and failed

    bool ok() const { return status == read_status::ok; }
};

// Reads a regular file whole. The file is opened without blocking, so a FIFO or device at the
// path is reported as not_regular instead of hanging the caller. Symbolic links are followed.
read_result read_whole_file(const std::filesystem::path& file,
                            std::size_t max_size = std::numeric_limits<std::size_t>::max());

// Reads `fd` from its current offset to end of file, retrying after interruptions: ok with
// every byte; too_large (bytes empty) as soon as more than max_bytes arrive; failed with errno
// otherwise. Suits pipes and sockets as well as files; it blocks as a plain read(2) would.
read_result read_all(int fd, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The bytes of a regular file, or "" when it cannot be read (or is larger than max_size).
std::string read_file_or_empty(const std::filesystem::path& file,
                               std::size_t max_size = std::numeric_limits<std::size_t>::max());

struct replace_options {
    // The new file's mode. As for open(2), the umask applies unless exact_mode is set.
    mode_t mode = 0666;
    bool exact_mode = false;
};

// The name prefix of the temporary files replace_file creates beside `file`; each one is this
// prefix followed by six characters.
std::string temporary_prefix(const std::filesystem::path& file);

// Replaces `file` with `bytes` so that a reader sees the old content or the new one, never a
// part: a temporary file with a unique name in the same folder is written, flushed to disk,
// renamed over `file`, and the folder is flushed so that the rename survives a power loss.
// A symbolic link at `file` is replaced, not followed. Throws std::system_error naming the
// step and the path; the temporary file is removed on failure.
void replace_file(const std::filesystem::path& file, const std::string& bytes,
                  const replace_options& options = {});

// Writes all of `bytes` to `fd`, retrying after interruptions and short writes. Returns 0 or
// the errno value of the failure.
int write_all(int fd, const char* bytes, std::size_t size);

}  // namespace ruvo_plugin::file_io
