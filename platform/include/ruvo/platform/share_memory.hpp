#pragma once
// Named shared memory and semaphores scoped to the user's login session.
//
// Where the objects live: with the session flag set, in a folder where only the session's user
// and root can create names, so that no other user can fake them or block them by taking their
// names first: the user's runtime folder /run/user/<uid>, else $XDG_RUNTIME_DIR when it is a
// folder of that user's that nobody else may write to (not taken from the environment of a
// set-user-id program), else "<home>/.ruvo-runtime" in the home folder the account database
// gives (made on first use). A privileged helper finds the same folder for the user who started
// it. Without the session flag, and for a user with none of these folders, the objects live in
// /dev/shm under the names shm_open and sem_open use ("<name>", "sem.<name>"); there an object of
// another user under a session name is refused. Every object is created exclusively, without
// following a link, and owned and moded through its descriptor.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ruvo_plugin {

// The caller's session id (audit session), cached after the first successful query.
// Stores 0 when session_flag is false. Returns 0 on success.
std::uint16_t getSecuritySessionId(std::uint32_t* session_id, bool session_flag);

// The uid that owns this session's objects: the process's own, or for a privileged helper
// started through pkexec or sudo (real uid root), the uid of the user who started it
// (PKEXEC_UID, else SUDO_UID). With the session flag set, an existing segment or semaphore
// owned by anybody else is refused (not opened), and what a privileged helper creates is
// handed to that user.
std::uint32_t session_user_uid();

// "/" + name + session id in lower-case hex (+ discriminator in hex when non-zero). With the
// session flag set and no login session (id 0xffffffff), "u" + session_user_uid() in hex follows
// the session id, so that two users without a login session never meet under one name.
// Throws "sharedNameForName() : failed" when the session cannot be queried.
std::string sharedNameForName(const std::string& name, int discriminator, bool session_flag);

// Opens (or with create, exclusively creates and sizes) the segment; -1 on any failure.
int openShmOfName(const std::string& name, std::uint32_t size, std::string& shared_name,
                  bool create, bool session_flag);

// The file that holds the segment (or, with `semaphore`, the semaphore) of a name as
// sharedNameForName gives it, in the folder described above; empty when there is none.
std::filesystem::path shared_object_file(const std::string& shared_name, bool session_flag,
                                         bool semaphore);

// Cross-process lock: a named semaphore of initial count 1. Destroying any holder removes the
// name, so that later openers start from a fresh semaphore.
class SEMAPHORE {
public:
    SEMAPHORE(const std::string& name, bool session_flag);
    ~SEMAPHORE();
    SEMAPHORE(const SEMAPHORE&) = delete;
    SEMAPHORE& operator=(const SEMAPHORE&) = delete;

    void lock();    // throws "SEMAPHORE::lock() : failed" after the bounded wait
    void unlock();  // post and clear locked
    bool is_locked() const;

    // Defaults are 300 tries 100 ms apart; tests shorten them.
    void set_wait_limits(int attempts, int interval_ms);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// A fixed-size segment under a session-scoped name, mapped read-write and guarded by a named
// semaphore. Modes:
//   0  open, or create when missing; destruction removes the name
//   1  as 0, and the name is kept in a process registry; destruction leaves the name
//   2  open an existing segment only; destruction removes the name (and the registry entry)
//   3  open an existing segment only; destruction leaves the name
// Anything else opens nothing. A segment that cannot be opened or mapped leaves the object
// not valid, without an exception; construction throws only what SEMAPHORE throws.
// One object is used by one thread at a time.
class share_memory_utility {
public:
    share_memory_utility(int mode, const std::string& name, std::uint32_t size, bool session_flag,
                         bool ignored = false);
    ~share_memory_utility();
    share_memory_utility(const share_memory_utility&) = delete;
    share_memory_utility& operator=(const share_memory_utility&) = delete;

    // Takes the guard (also on an object that is not valid) and returns the mapping, or
    // MAP_FAILED when there is none. Throws "SEMAPHORE::lock() : failed".
    void* lock_share_memory();
    void unlock_share_memory();
    bool is_valid() const;

    // Reads a snapshot of an existing segment once and removes its name, so a second probe
    // finds nothing. False when buffer_size < size or the segment is missing.
    static bool is_enable(const std::string& name, std::uint32_t size, void* buffer,
                          std::uint32_t buffer_size, bool session_flag, bool ignored = false);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
