/*
 * Keeps update tickets in one XML property list under the local library's
 * Preferences/Tessaly/Tessaly Online Update folder. Each ticket is a dictionary keyed by product
 * id, holding a version, an application key and an optional existence path. Readers open the file
 * by path and parse it without the lock. Every write goes through update_store, which opens the
 * folders without following links, takes the writers' lock and reads the current store. It then
 * lets a callback change the dictionary and renames a fully written temporary file over the store.
 * updateTicket and delete_individual_ticket read first and write only when needed.
 */
#include "ruvo/setup_helper/update_ticket_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "property_list_bytes.hpp"
#include "ruvo/platform/file_descriptor.hpp"
#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/platform/writer_lock.hpp"

namespace ruvo_plugin::setup_helper {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStoreName = "tessaly.tix";
constexpr const char* kLockName = ".tessaly.tix.lock";
// Field names inside each product's dictionary; ticket_from requires the first two as strings.
constexpr const char* kVersion = "version";
constexpr const char* kApplicationKey = "application_key";
constexpr const char* kExistencePath = "existence_path";
// A store of a few products is a few KiB; anything near this is not ours.
constexpr off_t kMaxStoreBytes = 16 * 1024 * 1024;

fs::path preferences_folder() {
    return paths::local_library_folder() / "Preferences";
}

// The whole file, read through the descriptor; nullopt when it is not a regular file of a
// sensible size.
std::optional<std::string> read_store(int fd) {
    // The checks run on the open descriptor, so they apply to the very file that is then read.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxStoreBytes) {
        return std::nullopt;
    }
    file_io::read_result result = file_io::read_all(fd, static_cast<std::size_t>(kMaxStoreBytes));
    if (!result.ok()) {
        return std::nullopt;
    }
    return std::move(result.bytes);
}

std::optional<preference_value::dictionary> parse_store(const std::string& bytes) {
    // Only text whose first character after an optional byte-order mark and white space is '<'
    // reaches the parser; anything else counts as a damaged store.
    if (!is_parsable_property_list(bytes)) {
        return std::nullopt;
    }
    std::optional<preference_value> value = preference_value_from_bytes(bytes);
    if (!value || value->as_dictionary() == nullptr) {
        return std::nullopt;
    }
    return *value->as_dictionary();
}

std::optional<update_ticket> ticket_from(const std::string& product_id,
                                         const preference_value::dictionary& store) {
    auto found = store.find(product_id);
    // A missing product gives no ticket, and so does an entry that is not a dictionary or lacks a
    // string version or key.
    if (found == store.end() || found->second.as_dictionary() == nullptr) {
        return std::nullopt;
    }
    const preference_value::dictionary& fields = *found->second.as_dictionary();
    auto text = [&](const char* key) -> const std::string* {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : it->second.as_string();
    };
    const std::string* version = text(kVersion);
    const std::string* key = text(kApplicationKey);
    if (version == nullptr || key == nullptr) {
        return std::nullopt;
    }
    update_ticket ticket{product_id, *version, *key, std::nullopt};
    // An existence path that is absent or not a string leaves the ticket without one.
    if (const std::string* path = text(kExistencePath)) {
        ticket.existence_path = *path;
    }
    return ticket;
}

// Opens (creating when asked) one folder below `parent` without following a link; anything
// that is not a folder is removed first when `replace` is set.
file_descriptor open_folder(int parent, const char* name, bool create) {
    // O_NOFOLLOW with O_DIRECTORY fails on a link as well as on a file, so no link on the way is
    // followed.
    file_descriptor fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd || !create) {
        return fd;
    }
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW examines the link itself. A real folder that could not be opened is
    // refused, while a link or file is unlinked so that a folder can take its place.
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode) || ::unlinkat(parent, name, 0) != 0) {
            return file_descriptor();
        }
    } else if (errno != ENOENT) {
        return file_descriptor();
    }
    // EEXIST is tolerated because another process may create the folder between the check and
    // mkdirat; the reopen below still refuses a link.
    if (::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) {
        return file_descriptor();
    }
    fd.reset(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // fchmod gives a newly made folder 0755 whatever the umask left.
    if (fd) {
        ::fchmod(fd.get(), 0755);
    }
    return fd;
}

// The store's folder, created when asked.
file_descriptor open_store_folder(bool create) {
    // Preferences is opened through its path; only the two folders below it are walked without
    // following links.
    file_descriptor preferences(
        ::open(preferences_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!preferences) {
        return file_descriptor();
    }
    file_descriptor tessaly = open_folder(preferences.get(), "Tessaly", create);
    if (!tessaly) {
        return file_descriptor();
    }
    return open_folder(tessaly.get(), "Tessaly Online Update", create);
}

// The umask of the helper while it writes the store, restored afterwards.
class scoped_umask {
public:
    // umask answers the mask it replaces, and the destructor restores that mask.
    explicit scoped_umask(mode_t mask) : previous_(::umask(mask)) {}
    ~scoped_umask() { ::umask(previous_); }
    scoped_umask(const scoped_umask&) = delete;
    scoped_umask& operator=(const scoped_umask&) = delete;

private:
    mode_t previous_;
};

// One wait setting for the whole process, given to every update_store; set_update_ticket_lock_wait
// replaces it for later writes.
writer_lock_wait& lock_wait() {
    static writer_lock_wait wait;
    return wait;
}

// Runs `change` on the store under the writers' lock and replaces the file when it answers
// true. The lock is a file of its own that only the writer (root) can open: the folder is
// readable by everybody, so a lock on it could be held by anyone. A damaged store is kept
// beside the new one as "tessaly.tix.corrupt" (numbered when earlier copies are there).
template <typename Change>
bool update_store(bool create, Change&& change) {
    // With 022, new folders and files get no group or other write permission, even before the
    // explicit fchmod calls.
    scoped_umask mask(022);
    file_descriptor folder = open_store_folder(create);
    if (!folder) {
        return false;
    }
    // The lock object lives until update_store returns, so the read, the change and the rename all
    // happen under it.
    const writer_lock lock(folder.get(), kLockName, lock_wait(), "update_ticket_store");
    preference_value::dictionary store;
    file_descriptor current(
        ::openat(folder.get(), kStoreName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (current) {
        std::optional<std::string> bytes = read_store(current.get());
        std::optional<preference_value::dictionary> parsed =
            bytes ? parse_store(*bytes) : std::nullopt;
        if (parsed) {
            store = std::move(*parsed);
        } else {
            // After setting the damaged store aside, the change applies to an empty dictionary, so
            // the new file holds only what the change puts in.
            keep_aside(folder.get(), kStoreName, "update_ticket_store");
        }
    } else if (errno != ENOENT) {
        // A link or something else we will not read stands there; it is replaced below.
        ::unlinkat(folder.get(), kStoreName, 0);
    }
    // A callback answering false means nothing changed; the file is left untouched and the call
    // still succeeds.
    if (!change(store)) {
        return true;
    }
    std::string xml;
    try {
        xml = preference_value_to_xml(preference_value(std::move(store)));
    } catch (const std::exception&) {
        return false;
    }
    std::random_device random;
    // With O_EXCL, an existing name makes creation fail instead of being reused; there is no
    // retry, so such a clash fails the update.
    std::string temporary = ".tessaly.tix." + std::to_string(random());
    file_descriptor out(::openat(folder.get(), temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) {
        return false;
    }
    const bool written = ::fchmod(out.get(), 0644) == 0 &&
                         file_io::write_all(out.get(), xml.data(), xml.size()) == 0 &&
                         ::fsync(out.get()) == 0;
    out.reset();
    // The rename replaces the store in one step, so a reader without the lock sees either the old
    // file or the new one. On any failure the temporary file is removed.
    if (!written || ::renameat(folder.get(), temporary.c_str(), folder.get(), kStoreName) != 0) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    ::fsync(folder.get());
    return true;
}

}  // namespace

void set_update_ticket_lock_wait(const writer_lock_wait& wait) {
    lock_wait() = wait;
}

// The same location open_store_folder walks, built as a plain path for read_update_ticket.
fs::path update_ticket_store_file() {
    return preferences_folder() / "Tessaly" / "Tessaly Online Update" / kStoreName;
}

std::optional<update_ticket> read_update_ticket(const fs::path& store,
                                                const std::string& product_id) {
    // Opened by path, following links and without the lock; the rename in update_store keeps what
    // is read whole.
    file_descriptor fd(::open(store.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = read_store(fd.get());
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<preference_value::dictionary> parsed = parse_store(*bytes);
    if (!parsed) {
        return std::nullopt;
    }
    return ticket_from(product_id, *parsed);
}

bool createTicketFileFolder() {
    scoped_umask mask(022);
    return static_cast<bool>(open_store_folder(true));
}

// The product's entry is replaced whole, so an existence path not passed now is not kept from an
// earlier entry.
bool storeTicket(const std::string& product_id, const std::string& version,
                 const std::string& application_key,
                 const std::optional<std::string>& existence_path) {
    if (!createTicketFileFolder()) {
        return false;
    }
    preference_value::dictionary fields{{kVersion, version}, {kApplicationKey, application_key}};
    if (existence_path) {
        fields.emplace(kExistencePath, *existence_path);
    }
    return update_store(true, [&](preference_value::dictionary& store) {
        store[product_id] = preference_value(std::move(fields));
        return true;
    });
}

bool updateTicket(const std::string& product_id, const std::string& version,
                  const std::optional<std::string>& existence_path,
                  const std::optional<std::string>& parent_product_id) {
    const fs::path store = update_ticket_store_file();
    // The application key comes from the product's own ticket, or else from its parent's. Example:
    // with no ticket for B but one for A holding key k, updateTicket(B, v, p, A) stores B with
    // version v and key k. With neither ticket it answers false.
    std::optional<update_ticket> own = read_update_ticket(store, product_id);
    std::string key;
    if (own) {
        key = own->application_key;
    } else if (parent_product_id) {
        std::optional<update_ticket> parent = read_update_ticket(store, *parent_product_id);
        if (!parent) {
            return false;
        }
        key = parent->application_key;
    } else {
        return false;
    }
    return storeTicket(product_id, version, key, existence_path);
}

bool delete_individual_ticket(const std::string& product_id) {
    // A missing ticket or unreadable store means nothing to delete, which counts as success.
    // Otherwise the folders are not created, and the file is rewritten only when erase removed the
    // entry.
    if (!read_update_ticket(update_ticket_store_file(), product_id)) {
        return true;
    }
    return update_store(
        false, [&](preference_value::dictionary& store) { return store.erase(product_id) > 0; });
}

}  // namespace ruvo_plugin::setup_helper
