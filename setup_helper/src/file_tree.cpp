#include "file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ruvo/platform/file_descriptor.hpp"

namespace ruvo_plugin::setup_helper {

namespace {

// Deeper trees would run out of descriptors before they run out of sense.
constexpr int kMaxDepth = 200;

bool fail(tree_error& error, const std::string& what, int code) {
    error.what = what + ": " + std::strerror(code);
    return false;
}

// Whose the copies become: root and the admin group when the helper runs as root.
struct copy_options {
    bool set_owner = false;
    gid_t group = 0;
};

// Reads with the caller's file-system ids for its lifetime; root's again afterwards.
class caller_rights {
public:
    explicit caller_rights(const caller_identity& caller) : active_(caller.switch_ids) {
        if (active_) {
            ::setfsgid(caller.gid);
            ::setfsuid(caller.uid);
        }
    }
    ~caller_rights() {
        if (active_) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    caller_rights(const caller_rights&) = delete;
    caller_rights& operator=(const caller_rights&) = delete;

private:
    bool active_;
};

// The names in a folder, without "." and "..". False when the folder cannot be read.
bool list_names(int folder, std::vector<std::string>& names) {
    int copy = ::dup(folder);
    if (copy < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

// Copies `length` bytes from `offset` of `in` to the same offset of `out`.
bool copy_range(int in, int out, off_t offset, off_t length) {
    off_t in_offset = offset;
    off_t out_offset = offset;
    bool plain = false;
    while (length > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<off_t>(length, off_t{1} << 30));
        if (!plain) {
            ssize_t moved = ::copy_file_range(in, &in_offset, out, &out_offset, chunk, 0);
            if (moved > 0) {
                length -= moved;
                continue;
            }
            if (moved == 0) {
                return true;  // the source became shorter meanwhile
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
                errno != EPERM) {
                return false;
            }
            plain = true;
        }
        char buffer[65536];
        ssize_t got = ::pread(in, buffer, std::min(sizeof buffer, chunk), in_offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::pwrite(out, buffer + done, static_cast<std::size_t>(got - done),
                                   out_offset + done);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            done += put;
        }
        in_offset += got;
        out_offset += got;
        length -= got;
    }
    return true;
}

// Copies the data of a file of `size` bytes and leaves its holes as holes, so that a sparse
// file in a package does not become a fully allocated copy outside its owner's quota.
bool copy_bytes(int in, int out, off_t size) {
    off_t position = 0;
    while (position < size) {
        off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break;  // only a hole up to the end
            }
            if (errno != EINVAL && errno != EOPNOTSUPP) {
                return false;
            }
            data = position;  // no hole reporting here: all of it is data
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) {
            hole = size;
        }
        hole = std::min(hole, size);
        if (hole > data && !copy_range(in, out, data, hole - data)) {
            return false;
        }
        position = std::max(hole, data + 1);
    }
    // A hole at the end is kept as the file's length.
    return ::ftruncate(out, size) == 0;
}

// The mode the fix gives a file or folder: folders 775; files readable by all, writable by
// owner and group, not by others; never set-id bits.
mode_t fixed_mode(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        return 0775;
    }
    return static_cast<mode_t>(((info.st_mode & 01777) | 0444 | 0200 | 0020) & ~mode_t{0002});
}

// Gives a copied entry its final owner and mode through its descriptor (an O_PATH one for a
// link, whose mode stays); the owner only when the helper runs as root.
bool finish_entry(int fd, const struct stat& source, const copy_options& options, bool is_link) {
    if (options.set_owner &&
        ::fchownat(fd, "", 0, options.group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    return is_link || ::fchmod(fd, fixed_mode(source)) == 0;
}

// A source entry as read with the caller's rights: a link's text, or an open file or folder.
struct source_entry {
    struct stat info {};
    file_descriptor fd;
    bool is_link = false;
    std::string link_text;
};

bool open_source(const caller_identity& caller, int source_parent, const std::string& source_name,
                 source_entry& entry, tree_error& error) {
    caller_rights rights(caller);
    struct stat& info = entry.info;
    if (::fstatat(source_parent, source_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(error, "cannot read " + source_name, errno);
    }
    if (S_ISLNK(info.st_mode)) {
        std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(info.st_size, 255)) + 1);
        ssize_t length =
            ::readlinkat(source_parent, source_name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return fail(error, "cannot read the link " + source_name, length < 0 ? errno : EIO);
        }
        entry.link_text.assign(target.data(), static_cast<std::size_t>(length));
        entry.is_link = true;
        return true;
    }
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (S_ISDIR(info.st_mode)) {
        flags |= O_DIRECTORY;
    } else if (!S_ISREG(info.st_mode)) {
        error.what = "not a file, folder or link: " + source_name;
        return false;
    }
    entry.fd.reset(::openat(source_parent, source_name.c_str(), flags));
    if (!entry.fd) {
        return fail(error, "cannot read " + source_name, errno);
    }
    struct stat opened {};
    if (::fstat(entry.fd.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino) {
        error.what = source_name + " changed while it was copied";
        return false;
    }
    info = opened;
    return true;
}

bool copy_entry(const caller_identity& caller, int source_parent, const std::string& source_name,
                int dest_parent, const std::string& dest_name, const copy_options& options,
                int depth, tree_error& error) {
    if (depth > kMaxDepth) {
        error.what = "folders nested too deeply";
        return false;
    }
    source_entry entry;
    if (!open_source(caller, source_parent, source_name, entry, error)) {
        return false;
    }
    const struct stat& info = entry.info;
    const file_descriptor& source = entry.fd;
    const bool is_link = entry.is_link;
    const std::string& link_text = entry.link_text;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (is_link) {
        if (::symlinkat(link_text.c_str(), dest_parent, dest_name.c_str()) != 0) {
            return fail(error, "cannot create the link " + dest_name, errno);
        }
        file_descriptor link(
            ::openat(dest_parent, dest_name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!link || !finish_entry(link.get(), info, options, true)) {
            return fail(error, "cannot change the owner of " + dest_name, errno);
        }
        ::utimensat(dest_parent, dest_name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return true;
    }
    // Every entry starts owner-only and gets its final owner and mode through its descriptor.
    if (S_ISREG(info.st_mode)) {
        file_descriptor out(::openat(dest_parent, dest_name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) {
            return fail(error, "cannot create " + dest_name, errno);
        }
        // The descriptor was opened with the caller's rights; reading it needs no more.
        if (!copy_bytes(source.get(), out.get(), info.st_size)) {
            return fail(error, "cannot copy " + source_name, errno);
        }
        if (!finish_entry(out.get(), info, options, false) || ::futimens(out.get(), times) != 0) {
            return fail(error, "cannot set the owner, mode or time of " + dest_name, errno);
        }
        return true;
    }
    if (::mkdirat(dest_parent, dest_name.c_str(), 0700) != 0) {
        return fail(error, "cannot create the folder " + dest_name, errno);
    }
    file_descriptor folder(
        ::openat(dest_parent, dest_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        return fail(error, "cannot open the folder " + dest_name, errno);
    }
    std::vector<std::string> names;
    if (!list_names(source.get(), names)) {
        return fail(error, "cannot list " + source_name, errno);
    }
    for (const std::string& name : names) {
        if (!copy_entry(caller, source.get(), name, folder.get(), name, options, depth + 1,
                        error)) {
            return false;
        }
    }
    if (!finish_entry(folder.get(), info, options, false) || ::futimens(folder.get(), times) != 0) {
        return fail(error, "cannot set the owner, mode or time of " + dest_name, errno);
    }
    return true;
}

// What stands at parent/name, without following a link; false when nothing does (errno set).
bool entry_info(int parent, const std::string& name, struct stat& info) {
    return ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

file_descriptor open_folder_no_follow(int parent, const std::string& name) {
    return file_descriptor(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Opens a file or folder for changing its mode or flags, never a link or a special file.
file_descriptor open_entry(int parent, const std::string& name, const struct stat& info) {
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (S_ISDIR(info.st_mode)) {
        flags |= O_DIRECTORY;
    } else if (!S_ISREG(info.st_mode)) {
        return file_descriptor();
    }
    file_descriptor fd(::openat(parent, name.c_str(), flags));
    struct stat opened {};
    if (fd && (::fstat(fd.get(), &opened) != 0 || opened.st_ino != info.st_ino ||
               opened.st_dev != info.st_dev)) {
        fd.reset();
        errno = EAGAIN;
    }
    return fd;
}

// Runs `each` on every entry of the folder parent/name, one level down.
template <typename Each>
bool for_each_child(int parent, const std::string& name, int depth, tree_error& error,
                    Each&& each) {
    if (depth > kMaxDepth) {
        error.what = "folders nested too deeply";
        return false;
    }
    file_descriptor folder = open_folder_no_follow(parent, name);
    if (!folder) {
        return fail(error, "cannot open the folder " + name, errno);
    }
    std::vector<std::string> names;
    if (!list_names(folder.get(), names)) {
        return fail(error, "cannot list " + name, errno);
    }
    for (const std::string& child : names) {
        if (!each(folder.get(), child)) {
            return false;
        }
    }
    return true;
}

bool remove_entry(int parent, const std::string& name, int depth, tree_error& error) {
    struct stat info {};
    if (!entry_info(parent, name, info)) {
        return errno == ENOENT ? true : fail(error, "cannot read " + name, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        if (!for_each_child(parent, name, depth, error, [&](int folder, const std::string& child) {
                return remove_entry(folder, child, depth + 1, error);
            })) {
            return false;
        }
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            return fail(error, "cannot remove the folder " + name, errno);
        }
        return true;
    }
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
        return fail(error, "cannot remove " + name, errno);
    }
    return true;
}

// Goes on past an entry it cannot change (an immutable file, say): the entries after it are
// still repaired, and each one left behind is listed in error.skipped.
bool chown_entry(int parent, const std::string& name, bool recursive, int depth, gid_t group,
                 tree_error& error) {
    struct stat info {};
    if (!entry_info(parent, name, info)) {
        if (errno == ENOENT) {
            return true;
        }
        error.skipped.push_back("cannot read " + name + ": " + std::strerror(errno));
        return false;
    }
    bool complete = true;
    if (::fchownat(parent, name.c_str(), 0, group, AT_SYMLINK_NOFOLLOW) != 0) {
        error.skipped.push_back("cannot change the owner of " + name + ": " + std::strerror(errno));
        complete = false;
    }
    if (recursive && S_ISDIR(info.st_mode)) {
        tree_error walk;
        const bool listed =
            for_each_child(parent, name, depth, walk, [&](int folder, const std::string& c) {
                complete = chown_entry(folder, c, true, depth + 1, group, error) && complete;
                return true;
            });
        if (!listed) {
            error.skipped.push_back(walk.what);
            complete = false;
        }
    }
    if (!complete && error.what.empty()) {
        error.what = error.skipped.front();
    }
    return complete;
}

bool fix_mode_entry(int parent, const std::string& name, bool recursive, int depth,
                    tree_error& error) {
    struct stat info {};
    if (!entry_info(parent, name, info)) {
        return errno == ENOENT ? true : fail(error, "cannot read " + name, errno);
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        return true;  // links and special files keep their modes
    }
    file_descriptor fd = open_entry(parent, name, info);
    // The mode change must keep set-id bits away from copies made as root.
    if (!fd || ::fchmod(fd.get(), fixed_mode(info) & ~mode_t{06000}) != 0) {
        return fail(error, "cannot change the mode of " + name, errno);
    }
    if (recursive && S_ISDIR(info.st_mode)) {
        // The entries' own results are not collected: one bad entry does not stop the others.
        tree_error ignored;
        for_each_child(parent, name, depth, ignored, [&](int folder, const std::string& child) {
            tree_error each;
            fix_mode_entry(folder, child, true, depth + 1, each);
            return true;
        });
    }
    return true;
}

bool clear_immutable_entry(int parent, const std::string& name, bool recursive, int depth,
                           tree_error& error) {
    struct stat info {};
    if (!entry_info(parent, name, info)) {
        return errno == ENOENT ? true : fail(error, "cannot read " + name, errno);
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        return true;
    }
    file_descriptor fd = open_entry(parent, name, info);
    if (!fd) {
        return fail(error, "cannot open " + name, errno);
    }
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
        if ((flags & FS_IMMUTABLE_FL) != 0) {
            flags &= ~FS_IMMUTABLE_FL;
            if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) {
                return fail(error, "cannot clear the flag of " + name, errno);
            }
        }
    } else if (errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) {
        return fail(error, "cannot read the flags of " + name, errno);
    }
    if (recursive && S_ISDIR(info.st_mode)) {
        return for_each_child(parent, name, depth, error, [&](int folder, const std::string& c) {
            return clear_immutable_entry(folder, c, true, depth + 1, error);
        });
    }
    return true;
}

}  // namespace

gid_t admin_group() {
    for (const char* name : {"admin", "sudo", "wheel"}) {
        if (const group* found = ::getgrnam(name)) {
            return found->gr_gid;
        }
    }
    return 0;
}

bool copy_tree(const caller_identity& caller, int source_parent, const std::string& source_name,
               int dest_parent, const std::string& dest_name, tree_error& error) {
    const copy_options options{::geteuid() == 0, admin_group()};
    return copy_entry(caller, source_parent, source_name, dest_parent, dest_name, options, 0,
                      error);
}

bool source_readable(const caller_identity& caller, int source_parent,
                     const std::string& source_name, tree_error& error) {
    source_entry entry;
    return open_source(caller, source_parent, source_name, entry, error);
}

bool remove_tree(int parent, const std::string& name, tree_error& error) {
    return remove_entry(parent, name, 0, error);
}

bool chown_tree(int parent, const std::string& name, bool recursive, tree_error& error) {
    return chown_entry(parent, name, recursive, 0, admin_group(), error);
}

bool fix_mode_tree(int parent, const std::string& name, bool recursive, tree_error& error) {
    return fix_mode_entry(parent, name, recursive, 0, error);
}

bool set_folder_mode(int parent, const std::string& name, tree_error& error) {
    file_descriptor folder = open_folder_no_follow(parent, name);
    if (!folder || ::fchmod(folder.get(), 0775) != 0) {
        return fail(error, "cannot change the mode of " + name, errno);
    }
    return true;
}

bool clear_immutable_tree(int parent, const std::string& name, bool recursive, tree_error& error) {
    return clear_immutable_entry(parent, name, recursive, 0, error);
}

bool is_package_name(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "app" || extension == "bundle" || extension == "framework" ||
           extension == "plugin";
}

}  // namespace ruvo_plugin::setup_helper
