/*
 * Reads files into memory under a size limit and replaces files atomically through a temporary
 * file in the same folder. read_whole_file opens and checks the file, then hands the descriptor to
 * read_rest, which read_all also uses for an already open descriptor. replace_file makes a
 * uniquely named temporary with O_EXCL, writes it with write_all, flushes and closes it, then
 * renames it over the target. Failures are reported as read_status values when reading and as
 * std::system_error carrying errno when replacing.
 */
#include "ruvo/platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "ruvo/platform/file_descriptor.hpp"

namespace ruvo_plugin::file_io {

namespace {

constexpr std::size_t READ_CHUNK = 65536;
constexpr int NAME_ATTEMPTS = 100;
constexpr std::size_t SUFFIX_LENGTH = 6;

// Wraps an errno value so callers can catch std::system_error and read its code.
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Turns its input into a 64-bit value through xor-shift and multiply steps; unsigned overflow
// wraps, which is defined.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Six characters that differ between calls, threads and processes; O_EXCL settles the rest.
std::string unique_suffix() {
    // Shared by all threads; relaxed ordering is enough because only distinct values matter, not
    // their order.
    static std::atomic<std::uint64_t> counter{0};
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The process id fills the high 32 bits and the per-call counter the low bits, so two calls in
    // one process differ even at the same clock reading.
    std::uint64_t bits = mix(now ^ mix(static_cast<std::uint64_t>(::getpid()) << 32 |
                                       counter.fetch_add(1, std::memory_order_relaxed)));
    std::string suffix(SUFFIX_LENGTH, 'X');
    for (char& c : suffix) {
        // Base-62 digits, lowest first: 62 characters (the array's size minus its terminating
        // null), so six characters give 62^6, about 56.8 billion, names.
        c = ALPHABET[bits % (sizeof ALPHABET - 1)];
        bits /= sizeof ALPHABET - 1;
    }
    return suffix;
}

// Appends everything left in `fd` to result.bytes and sets the status; bytes end up empty
// unless the status is ok.
void read_rest(int fd, std::size_t max_bytes, read_result& result) {
    char buffer[READ_CHUNK];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            result.bytes.clear();
            result.status = read_status::failed;
            return;
        }
        if (got == 0) {
            result.status = read_status::ok;
            return;
        }
        // The subtraction never wraps, because bytes only grow while within max_bytes; with max
        // 100, 90 held and 20 read, 20 > 10 gives too_large.
        if (static_cast<std::size_t>(got) > max_bytes - result.bytes.size()) {
            result.bytes.clear();
            result.status = read_status::too_large;
            return;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

read_result read_whole_file(const std::filesystem::path& file, std::size_t max_size) {
    read_result result;
    // O_NONBLOCK keeps a FIFO or device from blocking the open; such files are then rejected as
    // not_regular.
    file_descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        result.error = errno;
        result.status = (result.error == ENOENT || result.error == ENOTDIR) ? read_status::missing
                                                                            : read_status::failed;
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = read_status::not_regular;
        return result;
    }
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > max_size) {
        result.status = read_status::too_large;
        return result;
    }
    // Reserving the stat size avoids reallocations when the file did not change.
    result.bytes.reserve(static_cast<std::size_t>(size));
    // The file may have grown since fstat, so the limit is checked again while reading.
    read_rest(fd.get(), max_size, result);
    return result;
}

read_result read_all(int fd, std::size_t max_bytes) {
    read_result result;
    read_rest(fd, max_bytes, result);
    return result;
}

std::string read_file_or_empty(const std::filesystem::path& file, std::size_t max_size) {
    read_result result = read_whole_file(file, max_size);
    // Any failure, including too_large, looks like an empty file to the caller.
    return result.ok() ? std::move(result.bytes) : std::string();
}

std::string temporary_prefix(const std::filesystem::path& file) {
    return file.filename().string() + ".tmp-";
}

int write_all(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, bytes + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A zero-byte write would otherwise loop forever.
        if (wrote == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

void replace_file(const std::filesystem::path& file, const std::string& bytes,
                  const replace_options& options) {
    if (file.empty() || !file.has_filename()) {
        fail(EINVAL, "cannot replace \"" + file.string() + "\"");
    }
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // The temporary lives in the target's folder so that the rename stays on one file system.
    const std::string prefix = (folder / temporary_prefix(file)).string();

    std::string temporary;
    file_descriptor fd;
    // Stops at the first created file or at any error other than a name clash.
    for (int attempt = 0; attempt < NAME_ATTEMPTS && !fd; ++attempt) {
        temporary = prefix + unique_suffix();
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        options.mode));
        if (!fd && errno != EEXIST) {
            break;
        }
    }
    if (!fd) {
        // errno still holds the last open's error, EEXIST if all 100 names were taken.
        fail(errno, "cannot create a temporary file beside " + file.string());
    }
    try {
        if (const int error = write_all(fd.get(), bytes.data(), bytes.size()); error != 0) {
            fail(error, "cannot write " + temporary);
        }
        if (options.exact_mode && ::fchmod(fd.get(), options.mode) != 0) {
            fail(errno, "cannot set the mode of " + temporary);
        }
        if (::fsync(fd.get()) != 0) {
            fail(errno, "cannot flush " + temporary);
        }
        // release hands the descriptor over so the wrapper does not close it a second time; close
        // can still report a delayed write error.
        if (::close(fd.release()) != 0) {
            fail(errno, "cannot close " + temporary);
        }
        // rename swaps the file in one step, so readers see either the old or the new content.
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            fail(errno, "cannot replace " + file.string());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        // The temporary is removed on every failure, including a failed rename, before the error
        // goes on.
        throw;
    }
    // The file is in place whatever happens here; a folder that cannot be flushed (some file
    // systems refuse) only loses the power-loss guarantee.
    file_descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd) {
        ::fsync(folder_fd.get());
    }
}

}  // namespace ruvo_plugin::file_io
