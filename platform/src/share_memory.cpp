#include "ruvo/platform/share_memory.hpp"

#include <fcntl.h>
#include <pwd.h>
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
#include <vector>

#include "ruvo/platform/file_descriptor.hpp"
#include "ruvo/platform/thread_lock.hpp"

namespace ruvo_plugin {

namespace {

constexpr int kSemaphoreAttempts = 300;
constexpr int kSemaphoreIntervalMs = 100;

// Where the kernel publishes the audit session id; 4294967295 when no login set one.
constexpr const char* kSessionIdFile = "/proc/self/sessionid";

// Objects without the session flag, and of a user without a folder of their own, live in the
// shared-memory file system under the names shm_open and sem_open give them: a segment as
// "<name>", a semaphore as "sem.<name>".
constexpr const char* kSharedMemoryFolder = "/dev/shm";
// The folder of a user's home that holds the session's objects when there is no runtime folder.
constexpr const char* kHomeRuntimeName = ".ruvo-runtime";

// The cache may be filled by two threads at once; both store the same answer.
std::atomic<bool> g_session_cached{false};
std::atomic<std::uint32_t> g_session_id{0};

// An open folder that holds objects, and its path.
struct object_folder {
    file_descriptor fd;
    std::string path;
};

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

// Ownership and mode are set through the descriptor of the file just created, never again by
// its name: in a folder the user may write to, the name can point elsewhere by then.
bool finish_created(int fd, mode_t mode, bool session_flag) {
    const std::uint32_t uid = session_user_uid();
    if (session_flag && ::geteuid() == 0 && uid != 0 &&
        fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0) {
        return false;
    }
    // The umask must not narrow what other sessions (flag cleared) may open.
    return fchmod(fd, mode) == 0;
}

// A folder in which only `uid` (and root) can create names.
bool is_private_folder(int fd, uid_t uid) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & 022) == 0;
}

file_descriptor open_private_folder(const std::string& path, uid_t uid) {
    file_descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd && !is_private_folder(fd.get(), uid)) {
        fd.reset();
    }
    return fd;
}

// "<home>/.ruvo-runtime" of the user in the account database (not $HOME, so that a helper
// acting for the user finds the same folder), made on first use.
std::optional<object_folder> home_runtime_folder(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    const file_descriptor home = open_private_folder(found->pw_dir, uid);
    if (!home) {
        return std::nullopt;
    }
    const bool created = mkdirat(home.get(), kHomeRuntimeName, 0700) == 0;
    file_descriptor folder(
        openat(home.get(), kHomeRuntimeName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        return std::nullopt;
    }
    // Made here by a helper acting for the user: the user's, through its descriptor.
    if (created && ::geteuid() != uid &&
        (fchown(folder.get(), uid, static_cast<gid_t>(-1)) != 0 ||
         fchmod(folder.get(), 0700) != 0)) {
        return std::nullopt;
    }
    if (!is_private_folder(folder.get(), uid)) {
        return std::nullopt;
    }
    return object_folder{std::move(folder), std::string(found->pw_dir) + "/" + kHomeRuntimeName};
}

// Where the objects of this session's user live: the user's runtime folder
// (/run/user/<uid>, else $XDG_RUNTIME_DIR when it is the user's), else a folder of the user's
// home. In each only the user and root can create names, so no other user can fake or hold
// them. nullopt when the user has none of these (an account without a home).
std::optional<object_folder> session_folder() {
    const auto uid = static_cast<uid_t>(session_user_uid());
    const std::string runtime = "/run/user/" + std::to_string(uid);
    if (file_descriptor fd = open_private_folder(runtime, uid)) {
        return object_folder{std::move(fd), runtime};
    }
    // A set-user-id program must not let its caller's environment choose the folder.
    const char* variable = ::getuid() == ::geteuid() ? std::getenv("XDG_RUNTIME_DIR") : nullptr;
    if (variable != nullptr && variable[0] == '/') {
        if (file_descriptor fd = open_private_folder(variable, uid)) {
            return object_folder{std::move(fd), variable};
        }
    }
    return home_runtime_folder(uid);
}

// The session's folder with the session flag, else (and without one) the shared-memory file
// system, where every user can create names: there a name another user holds is refused.
std::optional<object_folder> folder_for(bool session_flag) {
    if (session_flag) {
        if (auto folder = session_folder()) {
            return folder;
        }
    }
    file_descriptor fd(::open(kSharedMemoryFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    return object_folder{std::move(fd), kSharedMemoryFolder};
}

std::string segment_file(const std::string& shared_name) {
    return shared_name.substr(1);
}

std::string semaphore_file(const std::string& shared_name) {
    return "sem." + shared_name.substr(1);
}

enum class found { opened, missing, refused };

// Opens an existing object file of at least `size` bytes; with the session flag only one of
// the session's user. A second name of the file (a hard link another user placed) is refused.
found open_object(int folder, const std::string& file, std::uint32_t size, bool session_flag,
                  file_descriptor& fd) {
    fd.reset(openat(folder, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? found::missing : found::refused;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_size < static_cast<off_t>(size) || (session_flag && !owned_by_session_user(info))) {
        fd.reset();
        return found::refused;
    }
    return found::opened;
}

// Creates a new object file of `size` bytes, exclusively, owned and moded through its
// descriptor; not open when the name exists or creation fails.
file_descriptor create_object(int folder, const std::string& file, std::uint32_t size,
                              bool session_flag) {
    const mode_t mode = mode_for(session_flag);
    file_descriptor fd(
        openat(folder, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        return fd;
    }
    if (!finish_created(fd.get(), mode, session_flag) ||
        ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        fd.reset();
        unlinkat(folder, file.c_str(), 0);
    }
    return fd;
}

// Opens (or with create, exclusively creates and sizes) the segment in `folder`.
int open_segment(const object_folder& folder, const std::string& shared_name, std::uint32_t size,
                 bool create, bool session_flag) {
    const std::string file = segment_file(shared_name);
    file_descriptor fd;
    if (create) {
        fd = create_object(folder.fd.get(), file, size, session_flag);
    } else {
        open_object(folder.fd.get(), file, size, session_flag, fd);
    }
    return fd.release();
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
    const std::optional<object_folder> folder = folder_for(session_flag);
    if (!folder) {
        return -1;
    }
    const int fd = open_segment(*folder, derived, size, create, session_flag);
    if (fd != -1) {
        shared_name = derived;
    }
    return fd;
}

std::filesystem::path shared_object_file(const std::string& shared_name, bool session_flag,
                                         bool semaphore) {
    const std::optional<object_folder> folder = folder_for(session_flag);
    if (!folder) {
        return {};
    }
    return std::filesystem::path(folder->path) /
           (semaphore ? semaphore_file(shared_name) : segment_file(shared_name));
}

// ---------------------------------------------------------------------------------------------
// SEMAPHORE

struct SEMAPHORE::impl {
    sem_t* handle = nullptr;  // the mapped semaphore
    std::optional<object_folder> folder;
    std::string file;
    bool locked = false;
    int attempts = kSemaphoreAttempts;
    int interval_ms = kSemaphoreIntervalMs;
};

namespace {

sem_t* map_semaphore(int fd) {
    void* address = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<sem_t*>(address);
}

// A semaphore of count 1 is made complete under a name of its own and then linked to its
// name, so that no opener ever sees one half made.
enum class made { created, exists, failed };

made create_semaphore(int folder, const std::string& file, bool session_flag, sem_t*& handle) {
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        file + ".new" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    file_descriptor fd = create_object(folder, temporary, sizeof(sem_t), session_flag);
    if (!fd) {
        return made::failed;
    }
    sem_t* mapped = map_semaphore(fd.get());
    made answer = made::failed;
    if (mapped != nullptr && sem_init(mapped, 1, 1u) == 0) {
        if (linkat(folder, temporary.c_str(), folder, file.c_str(), 0) == 0) {
            handle = mapped;
            answer = made::created;
        } else if (errno == EEXIST) {
            answer = made::exists;
        }
    }
    if (answer != made::created && mapped != nullptr) {
        munmap(mapped, sizeof(sem_t));
    }
    unlinkat(folder, temporary.c_str(), 0);
    return answer;
}

}  // namespace

SEMAPHORE::SEMAPHORE(const std::string& name, bool session_flag) : impl_(std::make_unique<impl>()) {
    const std::string shared = sharedNameForName(name, 0, session_flag) + "s";
    impl_->folder = folder_for(session_flag);
    if (!impl_->folder) {
        return;
    }
    impl_->file = semaphore_file(shared);
    const int folder = impl_->folder->fd.get();
    // A holder that ends removes the name; when that happens between our attempt to open it and
    // our attempt to create it, both are repeated. Another user's semaphore (only possible in
    // the shared folder) could be held or left at 0 to stall us, and is no lock between our
    // processes: it is refused.
    for (int attempt = 0; attempt < 10 && impl_->handle == nullptr; ++attempt) {
        file_descriptor fd;
        const found existing = open_object(folder, impl_->file, sizeof(sem_t), session_flag, fd);
        if (existing == found::opened) {
            impl_->handle = map_semaphore(fd.get());
            break;
        }
        if (existing == found::refused ||
            create_semaphore(folder, impl_->file, session_flag, impl_->handle) == made::failed) {
            break;
        }
    }
}

SEMAPHORE::~SEMAPHORE() {
    if (impl_->handle == nullptr) {
        return;  // also when refused: another user's semaphore is not ours to remove
    }
    if (impl_->locked) {
        sem_post(impl_->handle);
        impl_->locked = false;
    }
    munmap(impl_->handle, sizeof(sem_t));
    impl_->handle = nullptr;
    // A process that opens the name afterwards starts from a fresh semaphore of count 1, so a
    // holder that died while locked cannot block everybody for good.
    unlinkat(impl_->folder->fd.get(), impl_->file.c_str(), 0);
}

void SEMAPHORE::lock() {
    if (impl_->handle == nullptr) {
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
    if (impl_->handle != nullptr && impl_->locked) {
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
    std::optional<object_folder> folder;  // where the segment's name is

    impl(int m, const std::string& n, std::uint32_t s, bool session_flag)
        : mode(m), guard(n, session_flag), size(s), name(n) {}

    void remove_name() const {
        if (folder && !shared_name.empty()) {
            unlinkat(folder->fd.get(), segment_file(shared_name).c_str(), 0);
        }
    }
};

share_memory_utility::share_memory_utility(int mode, const std::string& name, std::uint32_t size,
                                           bool session_flag, bool /*ignored*/)
    : impl_(std::make_unique<impl>(mode, name, size, session_flag)) {
    // Serialises the open-or-create decision among every process constructing an object
    // for this name at the same moment.
    SEMAPHORE creation(name + "l", session_flag);
    creation.lock();

    std::string derived;
    try {
        derived = sharedNameForName(name, 0, session_flag);
    } catch (...) {
        return;
    }
    impl_->folder = folder_for(session_flag);
    if (!impl_->folder) {
        return;
    }
    const auto open = [&](bool create) {
        return open_segment(*impl_->folder, derived, size, create, session_flag);
    };
    int fd = -1;
    if (mode == 0 || mode == 1) {
        fd = open(false);
        if (fd == -1) {
            fd = open(true);
        }
        if (fd == -1) {
            // Someone outside the creation lock made it in between.
            fd = open(false);
        }
    } else if (mode == 2 || mode == 3) {
        fd = open(false);
    }
    if (fd == -1) {
        return;
    }
    impl_->shared_name = derived;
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
        if (impl_->mode == 0 || impl_->mode == 2) {
            impl_->remove_name();
        }
        if (impl_->mode == 2) {
            try {
                std::lock_guard<thread_lock> hold(all_alloc_memory_data_lock());
                vec_all_alloc_memory_data().erase(impl_->name);
            } catch (const std::runtime_error&) {
                // The registry stayed busy too long; a stale entry harms nobody.
            }
        }
    } else if (impl_->opened) {
        impl_->remove_name();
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
    try {
        shared_name = sharedNameForName(name, 0, session_flag);
    } catch (...) {
        return false;
    }
    const std::optional<object_folder> folder = folder_for(session_flag);
    if (!folder) {
        return false;
    }
    const int fd = open_segment(*folder, shared_name, size, false, session_flag);
    if (fd == -1) {
        return false;
    }
    void* address =
        size != 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    const std::string file = segment_file(shared_name);
    unlinkat(folder->fd.get(), file.c_str(), 0);
    if (address == MAP_FAILED) {
        return false;
    }
    std::memcpy(buffer, address, size);
    munmap(address, size);
    return true;
}

}  // namespace ruvo_plugin
