/*
 * Takes an exclusive advisory lock on a lock file of this user and moves damaged files aside
 * without overwriting anything. The writer_lock constructor opens or creates the file relative to
 * a directory descriptor and refuses it unless it is a regular file owned by the effective user.
 * It then retries a non-blocking flock until it succeeds, a hard error occurs or the attempt limit
 * from the wait settings runs out. keep_aside renames a file to the first free name among .corrupt
 * and .corrupt.1 up to .corrupt.999.
 */
#include "ruvo/platform/writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace ruvo_plugin {

namespace {

// Builds messages of the form context() : what: strerror text, the same prefix as the plain
// runtime_error messages thrown elsewhere here.
[[noreturn]] void throw_io(const std::string& context, const std::string& what, int error) {
    throw std::runtime_error(context + "() : " + what + ": " + std::strerror(error));
}

}  // namespace

writer_lock::writer_lock(int folder, const std::filesystem::path& file,
                         const writer_lock_wait& wait, const std::string& context) {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and O_NONBLOCK
    // keeps the open itself from waiting.
    fd_.reset(::openat(folder, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       0600));
    if (!fd_) {
        throw_io(context, "cannot open the lock file " + file.string(), errno);
    }
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
        throw_io(context, "cannot inspect the lock file " + file.string(), errno);
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        throw std::runtime_error(context + "() : the lock file " + file.string() +
                                 " is not a file of this user");
    }
    // Group or other permission bits on an existing file are cleared back to 0600.
    if ((info.st_mode & 077) != 0) {
        ::fchmod(fd_.get(), 0600);
    }
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            throw_io(context, "cannot lock " + file.string(), errno);
        }
        // With attempts set to 3, a held lock is tried three times with two sleeps between, then
        // reported. An EINTR skips the sleep but still uses up an attempt number.
        if (attempt >= wait.attempts) {
            throw std::runtime_error(context + "() : another writer holds " + file.string() +
                                     "; gave up waiting");
        }
        std::this_thread::sleep_for(wait.interval);
    }
}

void keep_aside(int folder, const std::filesystem::path& file, const std::string& context) {
    for (int number = 0; number < 1000; ++number) {
        std::string kept = file.string() + ".corrupt";
        if (number > 0) {
            kept += "." + std::to_string(number);
        }
        if (::renameat2(folder, file.c_str(), folder, kept.c_str(), RENAME_NOREPLACE) == 0) {
            return;
        }
        if (errno == EEXIST) {
            continue;
        }
        // EINVAL or ENOSYS is taken to mean the flag is not supported, so linkat stands in, since
        // it also fails on an existing target.
        if (errno != EINVAL && errno != ENOSYS) {
            throw_io(context, "cannot keep aside " + file.string(), errno);
        }
        // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
        if (::linkat(folder, file.c_str(), folder, kept.c_str(), 0) == 0) {
            ::unlinkat(folder, file.c_str(), 0);
            return;
        }
        if (errno != EEXIST) {
            throw_io(context, "cannot keep aside " + file.string(), errno);
        }
    }
    throw_io(context, "cannot keep aside " + file.string(), EEXIST);
}

}  // namespace ruvo_plugin
