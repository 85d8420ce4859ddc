#pragma once
// What the writers of a store of files share: an exclusive lock on a lock file that only they
// can open, with a bounded wait, and keeping a damaged file aside under a name of its own.

#include <chrono>
#include <filesystem>
#include <string>

#include "ruvo/platform/file_descriptor.hpp"

namespace ruvo_plugin {

// How long a writer waits for another one before it gives up.
struct writer_lock_wait {
    int attempts = 300;
    std::chrono::milliseconds interval{100};
};

// Holds an exclusive flock on `file` (opened relative to `folder`, AT_FDCWD for a path), created
// with mode 0600 when missing. Only a regular file owned by this process's user is taken, so a
// user who may only read the folder can neither open the lock nor plant a file of their own
// under its name (a lock on the folder itself could be taken through any read-only
// descriptor). Throws std::runtime_error starting with `context` + "() : " when the file cannot
// be opened or is not this user's, or when another writer still holds it after the wait.
class writer_lock {
public:
    writer_lock(int folder, const std::filesystem::path& file, const writer_lock_wait& wait,
                const std::string& context);

private:
    file_descriptor fd_;  // closing it drops the lock
};

// Keeps a damaged file (relative to `folder`) beside itself as "<file>.corrupt", or
// ".corrupt.1", ".corrupt.2", ... when earlier copies are there, never replacing one. Throws
// std::runtime_error starting with `context` + "() : " when it cannot.
void keep_aside(int folder, const std::filesystem::path& file, const std::string& context);

}  // namespace ruvo_plugin
