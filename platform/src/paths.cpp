#include "ruvo/platform/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ruvo/platform/share_memory.hpp"

namespace ruvo_plugin::paths {

namespace {

namespace fs = std::filesystem;

// "/a/b/" and "/a/b" name the same folder; callers join names onto the result, so drop the
// trailing separator to keep the results comparable.
fs::path tidy(fs::path path) {
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

// An environment value counts only when it is a usable absolute path; anything else falls
// back to the default, as the XDG base-directory rules require.
fs::path absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return {};
    }
    fs::path path(value);
    if (!path.is_absolute()) {
        return {};
    }
    return tidy(path);
}

struct account {
    std::string home;
    gid_t group = 0;
};

std::optional<account> find_account(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0 || found == nullptr) {
        return std::nullopt;
    }
    return account{found->pw_dir != nullptr ? found->pw_dir : "", found->pw_gid};
}

fs::path home_folder() {
    if (fs::path home = absolute_env("HOME"); !home.empty()) {
        return home;
    }
    const std::optional<account> own = find_account(getuid());
    if (!own || own->home.empty() || own->home[0] != '/') {
        return {};
    }
    return tidy(own->home);
}

// Creates every missing level of `folder` with mode 0700. Existing levels keep their mode.
// Failures are left for the caller to meet when it uses the folder.
void create_private_folders(const fs::path& folder) {
    fs::path current;
    for (const auto& part : folder) {
        current /= part;
        if (mkdir(current.c_str(), 0700) == 0) {
            // mkdir honours the umask; the folder must be exactly private.
            chmod(current.c_str(), 0700);
            give_to_session_user(current);
        }
    }
}

}  // namespace

void give_to_session_user(const std::filesystem::path& made) {
    if (getuid() != 0) {
        return;
    }
    const auto user = static_cast<uid_t>(session_user_uid());
    if (user == 0) {
        return;
    }
    // "a/b/" names b, whose folder is a.
    const fs::path target = tidy(made);
    struct stat parent {};
    if (lstat(target.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode) ||
        parent.st_uid != user) {
        return;
    }
    // The user may swap what is at the path meanwhile: never follow a link, and hand over only
    // a folder or a file whose one name is this one (a hard link to a system file must stay
    // root's).
    const int fd = open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 &&
        (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink == 1))) {
        const std::optional<account> owner = find_account(user);
        const gid_t group = owner ? owner->group : static_cast<gid_t>(-1);
        (void)fchownat(fd, "", user, group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    }
    close(fd);
}

std::filesystem::path user_library_folder() {
    fs::path data_home = absolute_env("XDG_DATA_HOME");
    if (data_home.empty()) {
        fs::path home = home_folder();
        if (home.empty()) {
            return {};
        }
        data_home = home / ".local" / "share";
    }
    fs::path library = data_home / "ruvo";
    create_private_folders(library / "Preferences");
    create_private_folders(library / "Logs");
    return library;
}

std::filesystem::path user_preferences_folder() {
    fs::path config_home = absolute_env("XDG_CONFIG_HOME");
    if (config_home.empty()) {
        fs::path home = home_folder();
        if (home.empty()) {
            return {};
        }
        config_home = home / ".config";
    }
    return config_home / "ruvo";
}

std::filesystem::path cache_folder() {
    fs::path cache_home = absolute_env("XDG_CACHE_HOME");
    if (cache_home.empty()) {
        fs::path home = home_folder();
        if (home.empty()) {
            return {};
        }
        cache_home = home / ".cache";
    }
    return cache_home / "ruvo";
}

std::filesystem::path system_root() {
    fs::path root = absolute_env("RUVO_SYSTEM_ROOT");
    return root.empty() ? default_system_root() : root;
}

std::filesystem::path default_system_root() {
    return tidy(RUVO_DEFAULT_SYSTEM_ROOT);
}

bool system_root_is_default() {
    return system_root() == default_system_root();
}

std::filesystem::path uninstaller_desktop_entry_folder() {
    if (system_root_is_default()) {
        return tidy(RUVO_UNINSTALLER_DESKTOP_DIR);
    }
    return system_root() / "share" / "applications";
}

std::filesystem::path local_library_folder() {
    return system_root() / "Library";
}

std::filesystem::path local_applications_folder() {
    return system_root() / "Applications";
}

std::filesystem::path system_preferences_folder() {
    return local_library_folder() / "Preferences";
}

std::filesystem::path system_log_folder() {
    return "/var/log";
}

std::filesystem::path temporary_folder() {
    fs::path temporary = absolute_env("TMPDIR");
    return temporary.empty() ? fs::path("/tmp") : temporary;
}

}  // namespace ruvo_plugin::paths
