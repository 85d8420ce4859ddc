/*
 * Decides which absolute paths the helper may act on, and opens the folder that holds each one
 * without following links. A path is split into names and matched against allowed roots, which are
 * built once from the platform's system, library, applications and desktop-entry folders, under
 * rules that differ per action. It is then walked name by name from a trusted folder with
 * O_NOFOLLOW, so the returned parent descriptor and name are the ones that were checked. The
 * source of a copy is opened with the caller's file-system ids instead, which identify_caller
 * works out from the real uid or PKEXEC_UID. Each refusal is reported on standard error before
 * nullopt or false is returned.
 */
#include "path_policy.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "helper_report.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/setup_helper/helper_protocol.hpp"

namespace ruvo_plugin::setup_helper {

namespace {

namespace fs = std::filesystem;

// An absolute path without "." or ".." as its names (empty names from "//" or a final "/"
// are dropped). nullopt for anything else.
std::optional<std::vector<std::string>> split_absolute(const std::string& path) {
    // Relative or empty paths are refused at once; the loop below relies on the leading slash, so
    // that each name starts one past a separator.
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::vector<std::string> names;
    std::size_t start = 1;
    // Example: "/a//b/" yields "a" (start 1, end 2), drops the empty name between the two slashes
    // and the one after the final slash, and returns {a, b}. "/" alone returns an empty vector,
    // which callers refuse.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string name = path.substr(start, end - start);
        if (name == "." || name == "..") {
            return std::nullopt;
        }
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
        start = end + 1;
    }
    return names;
}

// Used for paths the platform supplies: lexically_normal folds "." and "..", relative_path drops
// the leading "/", and the empty element a trailing slash leaves is skipped.
std::vector<std::string> split_trusted(const fs::path& path) {
    std::vector<std::string> names;
    for (const fs::path& part : path.lexically_normal().relative_path()) {
        if (!part.empty()) {
            names.push_back(part.string());
        }
    }
    return names;
}

// Compares whole names, so {usr, lib} is not a prefix of {usr, lib64}; an empty prefix matches
// every path.
bool starts_with(const std::vector<std::string>& names, const std::vector<std::string>& prefix) {
    return names.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

// Creates the desktop entry's folder where the system has none yet ("applications" in
// /usr/local/share, "share/applications" in a sandbox root): each missing level is made by
// name below the one before, opened without following a link, and given to root with mode
// 0755 like the system's own share folders. Folders that exist are left as they are.
file_descriptor create_desktop_entry_folder(const std::string& command) {
    // With the default system root, only the last level is created below the entry folder's
    // parent; under another root, both share and applications are made below that root.
    const fs::path folder = desktop_entry_folder();
    const bool default_root = paths::system_root_is_default();
    const fs::path base = default_root ? folder.parent_path() : paths::system_root();
    const std::vector<std::string> names = default_root
                                               ? std::vector<std::string>{folder.filename()}
                                               : std::vector<std::string>{"share", "applications"};
    file_descriptor current(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        report(command, "cannot open " + base.string() + ": " + std::strerror(errno));
        return current;
    }
    for (const std::string& name : names) {
        // EEXIST means the level is already there; it is then opened like a fresh one, and
        // O_NOFOLLOW makes a link in its place fail instead of leading elsewhere.
        const bool created = ::mkdirat(current.get(), name.c_str(), 0755) == 0;
        if (!created && errno != EEXIST) {
            report(command, "cannot create " + name +
                                " in the applications folder's parent: " + std::strerror(errno));
            return file_descriptor();
        }
        file_descriptor next(
            ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            report(command,
                   "refused: " + name + " on the way to " + folder.string() + " is not a folder");
            return next;
        }
        // Only levels made here are given to root and set to 0755. The change goes through the
        // opened descriptor, so it lands on the folder just checked; folders that already existed
        // keep their owner and mode.
        if (created && (::fchown(next.get(), 0, 0) != 0 || ::fchmod(next.get(), 0755) != 0)) {
            report(command, "cannot fix " + name + ": " + std::strerror(errno));
            return file_descriptor();
        }
        current = std::move(next);
    }
    return current;
}

// Each root is a path split into names, so that the rules compare whole names; plugin_folders
// holds two folders, and either one qualifies.
struct allowed_roots {
    std::vector<std::string> system_root;
    std::vector<std::string> family_base;  // Library/Application Support/Tessaly/RUVO
    std::vector<std::vector<std::string>> plugin_folders;
    std::vector<std::string> uninstall_base;    // Applications/Tessaly
    std::vector<std::string> uninstall_folder;  // .../RUVO Direct/Uninstall
    std::vector<std::string> receipts;          // Library/Receipts
    std::vector<std::string> desktop_entry;
};

allowed_roots compute_roots() {
    allowed_roots roots;
    roots.system_root = split_trusted(paths::system_root());
    const fs::path library = paths::local_library_folder();
    const fs::path base = library / "Application Support" / "Tessaly" / "RUVO";
    roots.family_base = split_trusted(base);
    roots.plugin_folders = {split_trusted(base / "RUVO Direct" / "Plugins"),
                            split_trusted(base / "RUVO_RT_PLUGIN" / "Plugins")};
    const fs::path applications = paths::local_applications_folder();
    roots.uninstall_base = split_trusted(applications / "Tessaly");
    roots.uninstall_folder =
        split_trusted(applications / "Tessaly" / "RUVO" / "RUVO Direct" / "Uninstall");
    roots.receipts = split_trusted(library / "Receipts");
    roots.desktop_entry = split_trusted(desktop_entry_folder() / kDesktopEntryName);
    return roots;
}

// Needs at least one more name than the root, so the root itself does not count; at_or_below also
// accepts the root.
bool strictly_below(const std::vector<std::string>& names, const std::vector<std::string>& root) {
    return names.size() > root.size() && starts_with(names, root);
}

bool at_or_below(const std::vector<std::string>& names, const std::vector<std::string>& root) {
    return starts_with(names, root);
}

// A folder on the way from a root to the given folder: root + up to `levels` more names.
bool on_the_way(const std::vector<std::string>& names, const std::vector<std::string>& root,
                const std::vector<std::string>& to) {
    // True for each folder from root down to `to`, both included: with root {A} and to {A, B, C},
    // the paths {A}, {A, B} and {A, B, C} pass, but {A, X} does not.
    return starts_with(names, root) && starts_with(to, names);
}

// make_folder allows the chain from the family base to each plugin folder, the chain from the
// uninstall base to the uninstall folder, and anything below those folders. place allows only
// entries strictly below them, or exactly the desktop entry. remove also allows the uninstall
// folder itself and entries below receipts. fix covers the plugin and uninstall folders themselves
// and everything below them.
bool permitted(const allowed_roots& roots, const std::vector<std::string>& names, action what) {
    bool below_plugins = false;
    bool plugin_folder_or_below = false;
    for (const auto& folder : roots.plugin_folders) {
        below_plugins = below_plugins || strictly_below(names, folder);
        plugin_folder_or_below = plugin_folder_or_below || at_or_below(names, folder);
    }
    const bool desktop_entry = names == roots.desktop_entry;
    switch (what) {
        case action::make_folder: {
            bool family_parent = false;
            for (const auto& folder : roots.plugin_folders) {
                family_parent = family_parent || on_the_way(names, roots.family_base, folder);
            }
            return family_parent || below_plugins ||
                   on_the_way(names, roots.uninstall_base, roots.uninstall_folder) ||
                   strictly_below(names, roots.uninstall_folder);
        }
        case action::place:
            return below_plugins || strictly_below(names, roots.uninstall_folder) || desktop_entry;
        case action::remove:
            return below_plugins || at_or_below(names, roots.uninstall_folder) ||
                   strictly_below(names, roots.receipts) || desktop_entry;
        case action::fix:
            return plugin_folder_or_below || at_or_below(names, roots.uninstall_folder);
    }
    // Reached only for an action value the switch does not name; such a value is refused.
    return false;
}

// Exact string match against the protocol's list of domains, with no prefix matching or case
// folding.
bool is_setup_domain(const std::string& domain) {
    return std::find(protocol::setup_domains.begin(), protocol::setup_domains.end(), domain) !=
           protocol::setup_domains.end();
}

}  // namespace

caller_identity identify_caller() {
    caller_identity caller;
    // Without an effective uid of 0 there is nothing to drop to, so switch_ids stays false and
    // sources are read with the helper's own rights.
    if (::geteuid() != 0) {
        return caller;  // the helper has no more rights than its user: nothing to switch
    }
    uid_t uid = ::getuid();
    // PKEXEC_UID is used only when the real uid is root and its whole value is decimal digits
    // within the checked bound; anything else leaves uid at the real uid.
    if (const char* text = std::getenv("PKEXEC_UID"); text != nullptr && uid == 0) {
        unsigned long value = 0;
        auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
        if (ec == std::errc() && *end == '\0' && value <= 0xFFFFFFFEul) {
            uid = static_cast<uid_t>(value);
        }
    }
    // A root caller needs no switch, so switch_ids stays false.
    if (uid == 0) {
        return caller;
    }
    caller.switch_ids = true;
    caller.uid = uid;
    caller.gid = 65534;  // nogroup, for a uid without an account
    std::vector<gid_t> groups;
    std::vector<char> buffer(65536);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        caller.gid = found->pw_gid;
        // getgrouplist first gets 64 slots. When the user has more groups, it returns a negative
        // result and sets count to the number needed, so the list is resized and fetched again.
        int count = 64;
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
        }
        // A negative count is clamped to zero, which leaves an empty group list.
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    }
    // Root's permission checks ignore groups, so the caller's groups can stay for the whole run;
    // they matter only while the file-system ids are the caller's.
    if (::setgroups(groups.size(), groups.data()) != 0) {
        // If the caller's groups cannot be set, the primary group falls back to the nogroup id,
        // and an empty supplementary list is asked for instead.
        caller.gid = 65534;
        ::setgroups(0, nullptr);
    }
    return caller;
}

fs::path desktop_entry_folder() {
    return paths::uninstaller_desktop_entry_folder();
}

// Confines `path` and opens the folder that holds it, walking from the trusted root (the
// system root, or the applications folder of the desktop entry) without following any link.
// nullopt after reporting the refusal.
std::optional<resolved_path> resolve(const std::string& command, const std::string& path,
                                     action what) {
    std::optional<std::vector<std::string>> names = split_absolute(path);
    if (!names) {
        report(command, "refused: not an absolute path without \".\" and \"..\": " + path);
        return std::nullopt;
    }
    // Computed on the first call and reused for the rest of the run.
    static const allowed_roots roots = compute_roots();
    if (names->empty() || !permitted(roots, *names, what)) {
        report(command, "refused: outside the folders the setup tool installs into: " + path);
        return std::nullopt;
    }
    // The desktop entry is walked from its own folder, and every other path from the system root.
    // The trusted folder is opened by its full text path; only the names after it are opened
    // without following links.
    const bool desktop_entry = *names == roots.desktop_entry;
    std::vector<std::string> trusted =
        desktop_entry ? split_trusted(desktop_entry_folder()) : roots.system_root;
    std::string trusted_text = "/";
    for (const std::string& name : trusted) {
        trusted_text += name + "/";
    }
    file_descriptor folder(::open(trusted_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only placing the desktop entry may create its missing folder; for removal, a missing trusted
    // folder is reported like any other open failure.
    if (!folder && errno == ENOENT && desktop_entry && what == action::place) {
        // A desktop without local entries yet: the entry's folder is made for it.
        folder = create_desktop_entry_folder(command);
        if (!folder) {
            return std::nullopt;
        }
    } else if (!folder) {
        report(command, "cannot open " + trusted_text + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // Example: with an empty trusted list and the path /x/y/z, x and then y are opened and z stays
    // as the name; with a trusted folder of two names, the walk starts at the third name.
    for (std::size_t index = trusted.size(); index + 1 < names->size(); ++index) {
        file_descriptor next(::openat(folder.get(), (*names)[index].c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // For remove and fix, a missing folder on the way ends the walk early, and the result then
        // carries an empty parent descriptor.
        if (!next && errno == ENOENT && (what == action::remove || what == action::fix)) {
            // Like a missing entry, a missing folder on its way holds nothing to remove or fix.
            folder.reset();
            break;
        }
        if (!next) {
            // ELOOP from O_NOFOLLOW on a link and ENOTDIR on a file both mean the name is not a
            // real folder.
            report(command, "refused: " + path + ": " + (*names)[index] +
                                (errno == ELOOP || errno == ENOTDIR
                                     ? " is not a folder"
                                     : std::string(": ") + std::strerror(errno)));
            return std::nullopt;
        }
        folder = std::move(next);
    }
    resolved_path result;
    result.parent = std::move(folder);
    result.name = names->back();
    // components keeps the full split path for later checks such as removes_uninstaller and
    // managed_folder.
    result.components = std::move(*names);
    return result;
}

// The folder holding a copy's source, opened with the caller's rights (links on the way are
// the caller's to follow); the source itself is then read without following a link.
std::optional<resolved_path> resolve_source(const std::string& command, const std::string& path,
                                            const caller_identity& caller) {
    std::optional<std::vector<std::string>> names = split_absolute(path);
    if (!names || names->empty()) {
        report(command, "refused: not an absolute path without \".\" and \"..\": " + path);
        return std::nullopt;
    }
    std::string parent = "/";
    // Unlike resolve, this opens the parent in one call by its text path, so links on the way are
    // followed with the caller's rights, and no allowed-roots rule is applied.
    for (std::size_t index = 0; index + 1 < names->size(); ++index) {
        parent += (*names)[index] + "/";
    }
    // Only the file-system ids are switched, and only around this open; the helper's effective ids
    // stay root.
    if (caller.switch_ids) {
        ::setfsgid(caller.gid);
        ::setfsuid(caller.uid);
    }
    file_descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // errno is saved before the ids are restored, because those calls may change it.
    int error = errno;
    if (caller.switch_ids) {
        ::setfsuid(0);
        ::setfsgid(0);
    }
    if (!folder) {
        report(command, "refused: cannot read " + path + ": " + std::strerror(error));
        return std::nullopt;
    }
    resolved_path result;
    result.parent = std::move(folder);
    result.name = names->back();
    result.components = std::move(*names);
    return result;
}

// True for the uninstall folder itself or for its direct entry named kUninstallerName, but not for
// entries deeper down.
bool removes_uninstaller(const std::vector<std::string>& names) {
    static const allowed_roots roots = compute_roots();
    return names == roots.uninstall_folder ||
           (names.size() == roots.uninstall_folder.size() + 1 &&
            starts_with(names, roots.uninstall_folder) && names.back() == kUninstallerName);
}

// True at or below either plugin folder or the uninstall folder, the same span the fix action
// allows.
bool managed_folder(const std::vector<std::string>& names) {
    static const allowed_roots roots = compute_roots();
    return std::any_of(roots.plugin_folders.begin(), roots.plugin_folders.end(),
                       [&](const auto& folder) { return at_or_below(names, folder); }) ||
           at_or_below(names, roots.uninstall_folder);
}

// Reports the refusal itself, so callers only need to stop when it returns false.
bool check_domain(const std::string& command, const std::string& domain) {
    if (!is_setup_domain(domain)) {
        report(command, "refused: not a preference domain of the setup tool: " + domain);
        return false;
    }
    return true;
}

}  // namespace ruvo_plugin::setup_helper
