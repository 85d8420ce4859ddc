#include "ruvo/platform/share_memory.hpp"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ruvo/platform/thread_lock.hpp"

namespace ruvo_plugin {

namespace {

constexpr int kSemaphoreAttempts = 300;
constexpr int kSemaphoreIntervalMs = 100;

// Where the kernel publishes the audit session id; 4294967295 when no login set one.
constexpr const char* kSessionIdFile = "/proc/self/sessionid";

// Named semaphores live as "sem.<name>" files in the shared-memory file system.
constexpr const char* kSemaphoreFolder = "/dev/shm/sem.";

// The cache may be filled by two threads at once; both store the same answer.
std::atomic<bool> g_session_cached{false};
std::atomic<std::uint32_t> g_session_id{0};

mode_t mode_for(bool session_flag) {
    return session_flag ? 0600 : 0666;
}

bool read_session_id(std::uint32_t& id) {
    FILE* file = std::fopen(kSessionIdFile, "re");
    if (file == nullptr) {
        return false;
    }
    unsigned long value = 0;
    const bool ok = std::fscanf(file, "%lu", &value) == 1 && value <= 0xFFFFFFFFUL;
    std::fclose(file);
    if (ok) {
        id = static_cast<std::uint32_t>(value);
    }
    return ok;
}

// The audit session id when no login set one.
constexpr std::uint32_t kUnsetSession = 0xFFFFFFFFu;

std::optional<std::uint32_t> uid_from_env(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value >= kUnsetSession) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Objects of a session are ours when they belong to the session's user. Everything created
// under a session name by a privileged helper is handed to that user, so both sides meet.
bool owned_by_session_user(const struct stat& info) {
    return info.st_uid == static_cast<uid_t>(session_user_uid());
}

void give_to_session_user(int fd) {
    const std::uint32_t uid = session_user_uid();
    if (::geteuid() == 0 && uid != 0) {
        [[maybe_unused]] const int ignored =
            fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(-1));
    }
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Plain segment name to the name it was opened under, for modes 1 and 2.
struct alloc_memory_data {
    std::string shared_name;
};

std::map<std::string, alloc_memory_data>& vec_all_alloc_memory_data() {
    static std::map<std::string, alloc_memory_data> registry;
    return registry;
}

thread_lock& all_alloc_memory_data_lock() {
    static thread_lock lock;
    return lock;
}

}  // namespace

std::uint32_t session_user_uid() {
    // Only a process whose real uid is root was started by pkexec or sudo; a set-user-id
    // program must not let its caller's environment choose whose objects it trusts.
    if (::getuid() == 0) {
        if (const auto uid = uid_from_env("PKEXEC_UID")) {
            return *uid;
        }
        if (const auto uid = uid_from_env("SUDO_UID")) {
            return *uid;
        }
        return 0;
    }
    return static_cast<std::uint32_t>(::geteuid());
}

std::uint16_t getSecuritySessionId(std::uint32_t* session_id, bool session_flag) {
    if (session_id == nullptr) {
        return 1;
    }
    if (!session_flag) {
        *session_id = 0;
        return 0;
    }
    if (g_session_cached.load(std::memory_order_acquire)) {
        *session_id = g_session_id.load(std::memory_order_relaxed);
        return 0;
    }
    std::uint32_t id = 0;
    if (!read_session_id(id)) {
        return 1;  // not cached: the next call asks again
    }
    g_session_id.store(id, std::memory_order_relaxed);
    g_session_cached.store(true, std::memory_order_release);
    *session_id = id;
    return 0;
}

std::string sharedNameForName(const std::string& name, int discriminator, bool session_flag) {
    std::uint32_t session = 0;
    if (getSecuritySessionId(&session, session_flag) != 0) {
        throw std::runtime_error("sharedNameForName() : failed");
    }
    std::string shared = "/" + name + hex(session);
    if (session_flag && session == kUnsetSession) {
        // Without a login session every user would meet under the same name.
        shared += "u" + hex(session_user_uid());
    }
    if (discriminator != 0) {
        shared += hex(static_cast<std::uint32_t>(discriminator));
    }
    return shared;
}

int openShmOfName(const std::string& name, std::uint32_t size, std::string& shared_name,
                  bool create, bool session_flag) {
    std::string derived;
    try {
        derived = sharedNameForName(name, 0, session_flag);
    } catch (...) {
        return -1;
    }
    int fd = -1;
    if (!create) {
        fd = shm_open(derived.c_str(), O_RDWR, 0);
        if (fd == -1) {
            return -1;
        }
        struct stat info {};
        if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(size) ||
            (session_flag && !owned_by_session_user(info))) {
            close(fd);
            return -1;
        }
    } else {
        const mode_t mode = mode_for(session_flag);
        fd = shm_open(derived.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd == -1) {
            return -1;
        }
        // The umask must not narrow what other sessions (flag cleared) may open.
        if (session_flag) {
            give_to_session_user(fd);
        }
        if (fchmod(fd, mode) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            shm_unlink(derived.c_str());
            return -1;
        }
    }
    shared_name = derived;
    return fd;
}

// ---------------------------------------------------------------------------------------------
// SEMAPHORE

struct SEMAPHORE::impl {
    sem_t* handle = SEM_FAILED;
    std::string name;
    bool locked = false;
    int attempts = kSemaphoreAttempts;
    int interval_ms = kSemaphoreIntervalMs;
};

SEMAPHORE::SEMAPHORE(const std::string& name, bool session_flag) : impl_(std::make_unique<impl>()) {
    impl_->name = sharedNameForName(name, 0, session_flag) + "s";
    const mode_t mode = mode_for(session_flag);
    // The semaphore's file is only reachable by path.
    const std::string file = kSemaphoreFolder + impl_->name.substr(1);
    sem_t* handle = SEM_FAILED;
    // A holder that ends removes the name; when that happens between our open and our look at
    // the file, the open is repeated.
    for (int attempt = 0; attempt < 10 && handle == SEM_FAILED; ++attempt) {
        handle = sem_open(impl_->name.c_str(), O_CREAT | O_EXCL, mode, 1u);
        if (handle != SEM_FAILED) {
            // Created here: widen past the umask like the segments.
            if (session_flag && ::geteuid() == 0 && session_user_uid() != 0) {
                [[maybe_unused]] const int ignored = lchown(
                    file.c_str(), static_cast<uid_t>(session_user_uid()), static_cast<gid_t>(-1));
            }
            chmod(file.c_str(), mode);
            break;
        }
        if (errno != EEXIST) {
            break;
        }
        handle = sem_open(impl_->name.c_str(), O_CREAT, mode, 1u);
        if (handle == SEM_FAILED || !session_flag) {
            break;
        }
        // Another user's semaphore could be held or left at 0 to stall us, and one that is
        // not ours is no lock between our processes. /dev/shm is sticky: nobody else can put
        // another file under a name that holds ours.
        struct stat info {};
        if (lstat(file.c_str(), &info) == 0) {
            if (!owned_by_session_user(info)) {
                sem_close(handle);
                handle = SEM_FAILED;
                break;
            }
        } else {
            sem_close(handle);
            handle = SEM_FAILED;
        }
    }
    impl_->handle = handle;
}

SEMAPHORE::~SEMAPHORE() {
    if (impl_->handle == SEM_FAILED) {
        return;  // also when refused: another user's semaphore is not ours to remove
    }
    if (impl_->locked) {
        sem_post(impl_->handle);
        impl_->locked = false;
    }
    sem_close(impl_->handle);
    impl_->handle = SEM_FAILED;
    // A process that opens the name afterwards starts from a fresh semaphore of count 1, so a
    // holder that died while locked cannot block everybody for good.
    sem_unlink(impl_->name.c_str());
}

void SEMAPHORE::lock() {
    if (impl_->handle == SEM_FAILED) {
        // Never opened: waiting cannot help.
        throw std::runtime_error("SEMAPHORE::lock() : failed");
    }
    for (int attempt = 1; attempt <= impl_->attempts; ++attempt) {
        if (sem_trywait(impl_->handle) == 0) {
            impl_->locked = true;
            return;
        }
        if (attempt < impl_->attempts) {
            std::this_thread::sleep_for(std::chrono::milliseconds(impl_->interval_ms));
        }
    }
    throw std::runtime_error("SEMAPHORE::lock() : failed");
}

void SEMAPHORE::unlock() {
    if (impl_->handle != SEM_FAILED && impl_->locked) {
        sem_post(impl_->handle);
        impl_->locked = false;
    }
}

bool SEMAPHORE::is_locked() const {
    return impl_->locked;
}

void SEMAPHORE::set_wait_limits(int attempts, int interval_ms) {
    impl_->attempts = attempts > 0 ? attempts : 1;
    impl_->interval_ms = interval_ms > 0 ? interval_ms : 0;
}

// ---------------------------------------------------------------------------------------------
// share_memory_utility

struct share_memory_utility::impl {
    int mode;
    std::string shared_name;
    bool locked = false;
    SEMAPHORE guard;
    void* address = MAP_FAILED;
    std::uint32_t size;
    std::string name;
    bool opened = false;

    impl(int m, const std::string& n, std::uint32_t s, bool session_flag)
        : mode(m), guard(n, session_flag), size(s), name(n) {}
};

share_memory_utility::share_memory_utility(int mode, const std::string& name, std::uint32_t size,
                                           bool session_flag, bool /*ignored*/)
    : impl_(std::make_unique<impl>(mode, name, size, session_flag)) {
    // Serialises the open-or-create decision among every process constructing an object
    // for this name at the same moment.
    SEMAPHORE creation(name + "l", session_flag);
    creation.lock();

    int fd = -1;
    if (mode == 0 || mode == 1) {
        fd = openShmOfName(name, size, impl_->shared_name, false, session_flag);
        if (fd == -1) {
            fd = openShmOfName(name, size, impl_->shared_name, true, session_flag);
        }
        if (fd == -1) {
            // Someone outside the creation lock made it in between.
            fd = openShmOfName(name, size, impl_->shared_name, false, session_flag);
        }
    } else if (mode == 2 || mode == 3) {
        fd = openShmOfName(name, size, impl_->shared_name, false, session_flag);
    }
    if (fd == -1) {
        return;
    }
    impl_->opened = true;
    if (size != 0) {
        impl_->address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (impl_->address != MAP_FAILED && mode == 1) {
        std::lock_guard<thread_lock> hold(all_alloc_memory_data_lock());
        vec_all_alloc_memory_data()[name].shared_name = impl_->shared_name;
    }
}

share_memory_utility::~share_memory_utility() {
    if (impl_->locked) {
        impl_->guard.unlock();
        impl_->locked = false;
    }
    if (impl_->address != MAP_FAILED) {
        munmap(impl_->address, impl_->size);
        impl_->address = MAP_FAILED;
        if ((impl_->mode == 0 || impl_->mode == 2) && !impl_->shared_name.empty()) {
            shm_unlink(impl_->shared_name.c_str());
        }
        if (impl_->mode == 2) {
            try {
                std::lock_guard<thread_lock> hold(all_alloc_memory_data_lock());
                vec_all_alloc_memory_data().erase(impl_->name);
            } catch (const std::runtime_error&) {
                // The registry stayed busy too long; a stale entry harms nobody.
            }
        }
    } else if (impl_->opened && !impl_->shared_name.empty()) {
        shm_unlink(impl_->shared_name.c_str());
    }
}

void* share_memory_utility::lock_share_memory() {
    impl_->guard.lock();
    impl_->locked = true;
    return impl_->address;
}

void share_memory_utility::unlock_share_memory() {
    impl_->guard.unlock();
    impl_->locked = false;
}

bool share_memory_utility::is_valid() const {
    return impl_->address != MAP_FAILED;
}

bool share_memory_utility::is_enable(const std::string& name, std::uint32_t size, void* buffer,
                                     std::uint32_t buffer_size, bool session_flag,
                                     bool /*ignored*/) {
    if (buffer == nullptr || buffer_size < size) {
        return false;
    }
    std::string shared_name;
    const int fd = openShmOfName(name, size, shared_name, false, session_flag);
    if (fd == -1) {
        return false;
    }
    void* address =
        size != 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (address == MAP_FAILED) {
        shm_unlink(shared_name.c_str());
        return false;
    }
    std::memcpy(buffer, address, size);
    munmap(address, size);
    shm_unlink(shared_name.c_str());
    return true;
}

}  // namespace ruvo_plugin
