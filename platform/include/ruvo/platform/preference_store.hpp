#pragma once
// The preference store: one property-list file per domain and scope.
//
// User scope (the current user, any host):  ${XDG_CONFIG_HOME:-~/.config}/ruvo/<domain>.plist
// System scope (any user, the current host): $RUVO_SYSTEM_ROOT/Library/Preferences/<domain>.plist
//
// Files are XML property lists; binary ones are read too. Every write is a read-modify-write of
// the whole file under an exclusive lock, replacing the file atomically, so concurrent writers in
// other processes never lose each other's keys and a writer killed at any moment leaves either
// the old or the new file. Readers take no lock. The writers' lock is the file
// ".preferences.lock" in the scope folder, mode 0600, so only writers of that scope can hold it.
// A file that does not parse (or is too large or too deeply nested) reads as an empty domain;
// before anything is written over it, it is kept aside as "<file>.corrupt" (then ".corrupt.1",
// ".corrupt.2", ... so no earlier copy is lost). A domain file that is a symbolic link is
// written through to its target, atomically in the target's folder; anything at the path that
// is not a regular file reads as empty and makes writes fail.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvo/platform/preference_value.hpp"
#include "ruvo/platform/writer_lock.hpp"

namespace ruvo_plugin {

enum class preference_scope { user, system };

// Reads and writes domains. Reads are served from a per-object cache that is filled on first
// use and refreshed by synchronize() (and by every write through this object); writes go to the
// file at once. All operations are safe to call from several threads.
//
// Domains are file names: not empty, no "/" or NUL, not "." or "..", else std::invalid_argument.
// Keys and strings must be UTF-8 without control characters other than tab, newline and
// carriage return, dates must lie within 2^31 seconds of 2001-01-01 (1933 to 2069) and are
// kept to the second, and nesting is limited to 256 levels: a write of anything else throws
// std::invalid_argument and leaves the file alone. A write that fails in the file system throws
// std::runtime_error naming the function and why. Reads never throw for a missing, unreadable or
// damaged file: the domain reads as empty.
class preference_store {
public:
    preference_store();
    ~preference_store();
    preference_store(const preference_store&) = delete;
    preference_store& operator=(const preference_store&) = delete;

    // The process-wide store, created on first use.
    static preference_store& shared();

    // How long a writer waits for another writer of the same scope folder before it gives up
    // with std::runtime_error. Readers never wait.
    using lock_wait = writer_lock_wait;
    void set_lock_wait(const lock_wait& wait);

    // The domain's file; std::runtime_error when there is no home folder for user preferences.
    static std::filesystem::path domain_file(const std::string& domain, preference_scope scope);

    std::optional<preference_value> copy_value(const std::string& key, const std::string& domain,
                                               preference_scope scope);
    std::vector<std::string> copy_key_list(const std::string& domain, preference_scope scope);
    preference_value::dictionary copy_domain(const std::string& domain, preference_scope scope);

    void set_value(const std::string& key, const preference_value& value, const std::string& domain,
                   preference_scope scope);
    // False when the key was not there (the file is then left untouched).
    bool remove_value(const std::string& key, const std::string& domain, preference_scope scope);
    // merge_preference_dictionary of the stored domain and the overlay, in one locked step.
    void merge_domain(const preference_value::dictionary& overlay, const std::string& domain,
                      preference_scope scope);
    // Replaces the whole content of the domain.
    void write_domain(const preference_value::dictionary& values, const std::string& domain,
                      preference_scope scope);
    // Removes the domain's file. False when there was none.
    bool remove_domain(const std::string& domain, preference_scope scope);
    // Runs change on the stored content under the exclusive lock and writes the result; when
    // change answers false nothing is written. Exceptions from change leave the file alone.
    void update_domain(const std::string& domain, preference_scope scope,
                       const std::function<bool(preference_value::dictionary&)>& change);

    // Re-reads the domain's file into the cache. False when the file exists but could not be
    // read or parsed (the domain then reads as empty).
    bool synchronize(const std::string& domain, preference_scope scope);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
