#include "ruvo/setup_helper/helper_commands.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_tree.hpp"
#include "property_list_bytes.hpp"
#include "ruvo/platform/file_descriptor.hpp"
#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/share_memory.hpp"
#include "ruvo/setup_helper/helper_protocol.hpp"
#include "ruvo/setup_helper/update_ticket_store.hpp"

namespace ruvo_plugin::setup_helper {

namespace {

namespace fs = std::filesystem;
namespace protocol = setup_helper::protocol;

constexpr const char* kDesktopEntryName = "ruvo-direct-uninstall-tool.desktop";
constexpr const char* kUninstallerName = "ruvo_direct_uninstall_tool.app";
constexpr const char* kPluginSetupInfo = "plugin_setup_info";
// Property lists handed over by the setup tool hold a few install records.
constexpr off_t kMaxPropertyListBytes = 16 * 1024 * 1024;
constexpr int kMaxPropertyListDepth = 64;

// One line on standard error; control characters in operands are shown escaped so that the
// report stays one line whatever the path holds.
void report(const std::string& command, const std::string& text) {
    std::string line = std::string(protocol::helper_name) + ": " + command + ": ";
    for (char each : text) {
        const auto c = static_cast<unsigned char>(each);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            line += escaped;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += '\n';
    // Standard error may be closed; the status still tells.
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// ---------------------------------------------------------------------------------------------
// Who asked

caller_identity identify_caller() {
    caller_identity caller;
    if (::geteuid() != 0) {
        return caller;  // the helper has no more rights than its user: nothing to switch
    }
    uid_t uid = ::getuid();
    if (const char* text = std::getenv("PKEXEC_UID"); text != nullptr && uid == 0) {
        unsigned long value = 0;
        auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
        if (ec == std::errc() && *end == '\0' && value <= 0xFFFFFFFEul) {
            uid = static_cast<uid_t>(value);
        }
    }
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
        int count = 64;
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
        }
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    }
    // Root's permission checks ignore groups, so the caller's groups can stay for the whole run;
    // they matter only while the file-system ids are the caller's.
    if (::setgroups(groups.size(), groups.data()) != 0) {
        caller.gid = 65534;
        ::setgroups(0, nullptr);
    }
    return caller;
}

// ---------------------------------------------------------------------------------------------
// Where the helper may act

enum class action {
    make_folder,  // run_mkdir
    place,        // run_cp and run_mv destinations, run_mv sources
    remove,       // run_rm
    fix,          // run_chmod, run_chflags
};

struct resolved_path {
    // The folder holding the entry, reached without following a link. Not open when a folder on
    // the way is missing for a removal or a fix: then there is nothing to remove or fix.
    file_descriptor parent;
    std::string name;  // the entry's name in it
    std::vector<std::string> components;
};

// An absolute path without "." or ".." as its names (empty names from "//" or a final "/"
// are dropped). nullopt for anything else.
std::optional<std::vector<std::string>> split_absolute(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::vector<std::string> names;
    std::size_t start = 1;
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

std::vector<std::string> split_trusted(const fs::path& path) {
    std::vector<std::string> names;
    for (const fs::path& part : path.lexically_normal().relative_path()) {
        if (!part.empty()) {
            names.push_back(part.string());
        }
    }
    return names;
}

bool starts_with(const std::vector<std::string>& names, const std::vector<std::string>& prefix) {
    return names.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

// The desktop entry of the uninstaller: the system's local applications folder for the default
// root, the sandbox's own for any other.
fs::path desktop_entry_folder() {
    const fs::path root = paths::system_root();
    if (root.lexically_normal() == fs::path("/opt/ruvo")) {
        return "/usr/local/share/applications";
    }
    return root / "share" / "applications";
}

// Creates the desktop entry's folder where the system has none yet ("applications" in
// /usr/local/share, "share/applications" in a sandbox root): each missing level is made by
// name below the one before, opened without following a link, and given to root with mode
// 0755 like the system's own share folders. Folders that exist are left as they are.
file_descriptor create_desktop_entry_folder(const std::string& command) {
    const fs::path folder = desktop_entry_folder();
    const bool default_root = folder == fs::path("/usr/local/share/applications");
    const fs::path base = default_root ? folder.parent_path() : paths::system_root();
    const std::vector<std::string> names = default_root
                                               ? std::vector<std::string>{"applications"}
                                               : std::vector<std::string>{"share", "applications"};
    file_descriptor current(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        report(command, "cannot open " + base.string() + ": " + std::strerror(errno));
        return current;
    }
    for (const std::string& name : names) {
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
        if (created && (::fchown(next.get(), 0, 0) != 0 || ::fchmod(next.get(), 0755) != 0)) {
            report(command, "cannot fix " + name + ": " + std::strerror(errno));
            return file_descriptor();
        }
        current = std::move(next);
    }
    return current;
}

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

bool strictly_below(const std::vector<std::string>& names, const std::vector<std::string>& root) {
    return names.size() > root.size() && starts_with(names, root);
}

bool at_or_below(const std::vector<std::string>& names, const std::vector<std::string>& root) {
    return starts_with(names, root);
}

// A folder on the way from a root to the given folder: root + up to `levels` more names.
bool on_the_way(const std::vector<std::string>& names, const std::vector<std::string>& root,
                const std::vector<std::string>& to) {
    return starts_with(names, root) && starts_with(to, names);
}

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
    return false;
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
    static const allowed_roots roots = compute_roots();
    if (names->empty() || !permitted(roots, *names, what)) {
        report(command, "refused: outside the folders the setup tool installs into: " + path);
        return std::nullopt;
    }
    const bool desktop_entry = *names == roots.desktop_entry;
    std::vector<std::string> trusted =
        desktop_entry ? split_trusted(desktop_entry_folder()) : roots.system_root;
    std::string trusted_text = "/";
    for (const std::string& name : trusted) {
        trusted_text += name + "/";
    }
    file_descriptor folder(::open(trusted_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    for (std::size_t index = trusted.size(); index + 1 < names->size(); ++index) {
        file_descriptor next(::openat(folder.get(), (*names)[index].c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT && (what == action::remove || what == action::fix)) {
            // Like a missing entry, a missing folder on its way holds nothing to remove or fix.
            folder.reset();
            break;
        }
        if (!next) {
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
    for (std::size_t index = 0; index + 1 < names->size(); ++index) {
        parent += (*names)[index] + "/";
    }
    if (caller.switch_ids) {
        ::setfsgid(caller.gid);
        ::setfsuid(caller.uid);
    }
    file_descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

std::string temporary_name(const std::string& name) {
    static std::random_device random;
    return "." + name.substr(0, 100) + ".ruvo-" + std::to_string(::getpid()) + "-" +
           std::to_string(random());
}

// A folder beside the destination that only the helper can enter. A tree is put together in
// it and given its final owner and mode there, out of every other user's reach, before it is
// renamed into place; whatever is left in it is removed with it.
class staging_folder {
public:
    staging_folder(const std::string& command, const resolved_path& destination)
        : parent_(destination.parent.get()), name_(temporary_name(destination.name)) {
        if (::mkdirat(parent_, name_.c_str(), 0700) != 0) {
            report(command, "cannot create a folder beside " + destination.name + ": " +
                                std::strerror(errno));
            name_.clear();
            return;
        }
        folder_.reset(
            ::openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (folder_ && (::fstat(folder_.get(), &info) != 0 || info.st_uid != ::geteuid() ||
                        (info.st_mode & 077) != 0)) {
            folder_.reset();
        }
        if (!folder_) {
            report(command, "cannot open the folder beside " + destination.name);
        }
    }
    ~staging_folder() {
        folder_.reset();
        if (!name_.empty()) {
            tree_error ignored;
            remove_tree(parent_, name_, ignored);
        }
    }
    staging_folder(const staging_folder&) = delete;
    staging_folder& operator=(const staging_folder&) = delete;

    explicit operator bool() const { return static_cast<bool>(folder_); }
    int get() const { return folder_.get(); }

private:
    int parent_;
    std::string name_;
    file_descriptor folder_;
};

// Places the tree `name` of the staging folder at the destination: fixes owner and mode while
// nobody else can reach it, then renames it over whatever file or empty folder stands there.
bool settle(const std::string& command, const staging_folder& staging, const std::string& name,
            const resolved_path& destination) {
    tree_error error;
    if (!chown_tree(staging.get(), name, true, error) ||
        !fix_mode_tree(staging.get(), name, true, error)) {
        report(command, error.what);
        return false;
    }
    if (::renameat(staging.get(), name.c_str(), destination.parent.get(),
                   destination.name.c_str()) != 0) {
        report(command, "cannot place " + destination.name + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// File commands

int run_cp(const std::string& source_path, const std::string& destination_path) {
    const std::string command = "run_cp";
    std::optional<resolved_path> destination = resolve(command, destination_path, action::place);
    if (!destination) {
        return 1;
    }
    const caller_identity caller = identify_caller();
    std::optional<resolved_path> source = resolve_source(command, source_path, caller);
    if (!source) {
        return 1;
    }
    tree_error error;
    // A source refused at once leaves the destination's folder untouched.
    if (!source_readable(caller, source->parent.get(), source->name, error)) {
        report(command, error.what);
        return 1;
    }
    staging_folder staging(command, *destination);
    if (!staging) {
        return 1;
    }
    const std::string& name = destination->name;
    if (!copy_tree(caller, source->parent.get(), source->name, staging.get(), name, error)) {
        report(command, error.what);
        return 1;
    }
    return settle(command, staging, name, *destination) ? 0 : 1;
}

int run_mv(const std::string& source_path, const std::string& destination_path) {
    const std::string command = "run_mv";
    std::optional<resolved_path> source = resolve(command, source_path, action::place);
    std::optional<resolved_path> destination =
        source ? resolve(command, destination_path, action::place) : std::nullopt;
    if (!destination) {
        return 1;
    }
    struct stat info {};
    if (::fstatat(source->parent.get(), source->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        report(command, "cannot read " + source_path + ": " + std::strerror(errno));
        return 1;
    }
    staging_folder staging(command, *destination);
    if (!staging) {
        return 1;
    }
    const std::string& name = destination->name;
    if (::renameat(source->parent.get(), source->name.c_str(), staging.get(), name.c_str()) != 0) {
        if (errno != EXDEV) {
            report(command, "cannot move " + source_path + ": " + std::strerror(errno));
            return 1;
        }
        tree_error error;
        if (!copy_tree(caller_identity{}, source->parent.get(), source->name, staging.get(), name,
                       error) ||
            !remove_tree(source->parent.get(), source->name, error)) {
            report(command, error.what);
            return 1;
        }
    }
    if (!settle(command, staging, name, *destination)) {
        // Put the source back where it was rather than lose it.
        ::renameat(staging.get(), name.c_str(), source->parent.get(), source->name.c_str());
        return 1;
    }
    return 0;
}

// The plug-in family folders and the uninstaller's folder, and what is inside them.
bool managed_folder(const std::vector<std::string>& names) {
    static const allowed_roots roots = compute_roots();
    return std::any_of(roots.plugin_folders.begin(), roots.plugin_folders.end(),
                       [&](const auto& folder) { return at_or_below(names, folder); }) ||
           at_or_below(names, roots.uninstall_folder);
}

int run_mkdir(const std::string& path) {
    const std::string command = "run_mkdir";
    std::optional<resolved_path> target = resolve(command, path, action::make_folder);
    if (!target) {
        return 1;
    }
    const int parent = target->parent.get();
    const std::string& name = target->name;
    tree_error error;
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // An existing folder is repaired; the answer is 1 whenever something stood there. Each
        // step runs whatever the one before answered. The owner goes to everything below only
        // in the folders the toolkit manages: their parents also hold the input method's own
        // files and folders of users, which keep their owners.
        if (S_ISDIR(info.st_mode) && !is_package_name(name)) {
            const bool recursive = managed_folder(target->components);
            tree_error steps[3];
            const bool done[3] = {clear_immutable_tree(parent, name, false, steps[0]),
                                  chown_tree(parent, name, recursive, steps[1]),
                                  set_folder_mode(parent, name, steps[2])};
            for (int step = 0; step < 3; ++step) {
                if (!done[step] && steps[step].skipped.empty()) {
                    report(command, steps[step].what);
                }
                for (const std::string& skipped : steps[step].skipped) {
                    report(command, skipped);
                }
            }
        } else {
            report(command, "not a plain folder: " + path);
        }
        return 1;
    }
    if (errno != ENOENT) {
        report(command, "cannot read " + path + ": " + std::strerror(errno));
        return 1;
    }
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
        report(command, "cannot create " + path + ": " + std::strerror(errno));
        return 1;
    }
    if (!chown_tree(parent, name, false, error) || !set_folder_mode(parent, name, error)) {
        report(command, error.what);
        return 1;
    }
    return 0;
}

// Removing the uninstaller, or the folder that holds it, also removes its desktop entry.
bool removes_uninstaller(const std::vector<std::string>& names) {
    static const allowed_roots roots = compute_roots();
    return names == roots.uninstall_folder ||
           (names.size() == roots.uninstall_folder.size() + 1 &&
            starts_with(names, roots.uninstall_folder) && names.back() == kUninstallerName);
}

int run_rm(const std::string& path) {
    const std::string command = "run_rm";
    std::optional<resolved_path> target = resolve(command, path, action::remove);
    if (!target) {
        return 1;
    }
    tree_error error;
    if (target->parent && !remove_tree(target->parent.get(), target->name, error)) {
        report(command, error.what);
        return 1;
    }
    std::error_code missing;
    if (removes_uninstaller(target->components) &&
        fs::is_directory(desktop_entry_folder(), missing)) {
        const fs::path entry = desktop_entry_folder() / kDesktopEntryName;
        std::optional<resolved_path> desktop = resolve(command, entry.string(), action::remove);
        if (desktop && !remove_tree(desktop->parent.get(), desktop->name, error)) {
            report(command, error.what);
            return 1;
        }
    }
    return 0;
}

int run_chmod(const std::string& path) {
    const std::string command = "run_chmod";
    std::optional<resolved_path> target = resolve(command, path, action::fix);
    if (!target) {
        return 1;
    }
    tree_error error;
    if (target->parent && !fix_mode_tree(target->parent.get(), target->name, true, error)) {
        report(command, error.what);
        return 1;
    }
    return 0;
}

int run_chflags(const std::string& path) {
    const std::string command = "run_chflags";
    std::optional<resolved_path> target = resolve(command, path, action::fix);
    if (!target) {
        return 1;
    }
    tree_error error;
    if (target->parent && !clear_immutable_tree(target->parent.get(), target->name, true, error)) {
        report(command, error.what);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Preference commands

bool is_setup_domain(const std::string& domain) {
    return std::find(protocol::setup_domains.begin(), protocol::setup_domains.end(), domain) !=
           protocol::setup_domains.end();
}

bool check_domain(const std::string& command, const std::string& domain) {
    if (!is_setup_domain(domain)) {
        report(command, "refused: not a preference domain of the setup tool: " + domain);
        return false;
    }
    return true;
}

int depth_of(const preference_value& value, int depth) {
    if (depth > kMaxPropertyListDepth) {
        return depth;
    }
    int deepest = depth;
    if (const auto* array = value.as_array()) {
        for (const auto& item : *array) {
            deepest = std::max(deepest, depth_of(item, depth + 1));
        }
    } else if (const auto* dictionary = value.as_dictionary()) {
        for (const auto& [key, item] : *dictionary) {
            deepest = std::max(deepest, depth_of(item, depth + 1));
        }
    }
    return deepest;
}

// The file of "setup_userDefault", read with the caller's rights so that the helper never
// reads for the caller what the caller could not.
std::optional<std::string> read_caller_file(const std::string& command, const std::string& path,
                                            const caller_identity& caller) {
    std::optional<resolved_path> source = resolve_source(command, path, caller);
    if (!source) {
        return std::nullopt;
    }
    if (caller.switch_ids) {
        ::setfsgid(caller.gid);
        ::setfsuid(caller.uid);
    }
    file_descriptor fd(::openat(source->parent.get(), source->name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int error = errno;
    if (caller.switch_ids) {
        ::setfsuid(0);
        ::setfsgid(0);
    }
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxPropertyListBytes) {
        report(command, "cannot read the property list " + path +
                            (fd ? std::string(": not a regular file of a sensible size")
                                : ": " + std::string(std::strerror(error))));
        return std::nullopt;
    }
    file_io::read_result result =
        file_io::read_all(fd.get(), static_cast<std::size_t>(kMaxPropertyListBytes));
    if (!result.ok()) {
        report(command, "cannot read the property list " + path +
                            (result.status == file_io::read_status::too_large
                                 ? std::string(": not a regular file of a sensible size")
                                 : ": " + std::string(std::strerror(result.error))));
        return std::nullopt;
    }
    return std::move(result.bytes);
}

int setup_userDefaults(int argc, char** argv) {
    const std::string command = "setup_userDefault";
    if (argc != 4) {
        return 1;
    }
    const std::string domain = argv[3];
    if (!check_domain(command, domain)) {
        return 1;
    }
    std::optional<std::string> bytes = read_caller_file(command, argv[2], identify_caller());
    if (!bytes) {
        return 1;
    }
    std::optional<preference_value::dictionary> overlay = read_user_property_list(*bytes);
    if (!overlay) {
        report(command, std::string("not a property-list dictionary: ") + argv[2]);
        return 1;
    }
    try {
        // One locked read-modify-write, so two helpers never lose each other's keys.
        preference_store::shared().update_domain(
            domain, preference_scope::system, [&](preference_value::dictionary& current) {
                current = obj_recursive_merge(current, *overlay);
                return true;
            });
        return preference_store::shared().synchronize(domain, preference_scope::system) ? 0 : 1;
    } catch (const std::exception& failure) {
        report(command, failure.what());
        return 1;
    }
}

int uninstall_all_userDefaults(int argc, char** argv) {
    const std::string command = "uninstall_all_userDefault";
    if (argc != 3) {
        return 1;
    }
    const std::string domain = argv[2];
    if (!check_domain(command, domain)) {
        return 1;
    }
    try {
        preference_store::shared().update_domain(domain, preference_scope::system,
                                                 [](preference_value::dictionary& current) {
                                                     if (current.empty()) {
                                                         return false;
                                                     }
                                                     current.clear();
                                                     return true;
                                                 });
        return 0;
    } catch (const std::exception& failure) {
        report(command, failure.what());
        return 1;
    }
}

int uninstall_userDefaults(int argc, char** argv) {
    const std::string command = "uninstall_userDefault";
    if (argc != 4) {
        return 1;
    }
    const std::string domain = argv[2];
    const std::string key = argv[3];
    if (!check_domain(command, domain)) {
        return 1;
    }
    bool had_keys = false;
    try {
        preference_store::shared().update_domain(
            domain, preference_scope::system, [&](preference_value::dictionary& current) {
                had_keys = !current.empty();
                if (!had_keys) {
                    return false;
                }
                preference_value::dictionary entries;
                if (auto found = current.find(kPluginSetupInfo); found != current.end()) {
                    if (const auto* stored = found->second.as_dictionary()) {
                        entries = *stored;
                    }
                }
                entries.erase(key);
                current[kPluginSetupInfo] = preference_value(std::move(entries));
                return true;
            });
    } catch (const std::exception& failure) {
        report(command, failure.what());
        return 1;
    }
    return had_keys ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Tickets

int run_update_ticket(int argc, char** argv) {
    if (argc < 5) {
        return 1;
    }
    std::optional<std::string> parent;
    if (argv[4][0] != '\0') {
        parent = argv[4];
    }
    return updateTicket(argv[2], argv[3], std::nullopt, parent) ? 0 : 1;
}

int run_delete_ticket(int argc, char** argv) {
    if (argc < 3) {
        return 1;
    }
    return delete_individual_ticket(argv[2]) ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------

void set_completion_flag() {
    try {
        share_memory_utility flag(3, std::string(protocol::completion_flag_name).c_str(), 1, true);
        if (flag.is_valid()) {
            auto* byte = static_cast<unsigned char*>(flag.lock_share_memory());
            *byte = 1;
            flag.unlock_share_memory();
        }
    } catch (...) {
        // The setup tool then waits until its limit; nothing else can be done from here.
    }
}

// The helper's commands, one row each, over the protocol both sides include. A row runs only
// with at least the operands its command takes; a command may check its count more strictly.
struct command_row {
    protocol::command command;
    int (*run)(int argc, char** argv);
};

constexpr std::array<command_row, protocol::commands.size()> command_table = {{
    {protocol::setup_user_default, setup_userDefaults},
    {protocol::uninstall_all_user_default, uninstall_all_userDefaults},
    {protocol::uninstall_user_default, uninstall_userDefaults},
    {protocol::run_chmod, [](int, char** argv) { return run_chmod(argv[2]); }},
    {protocol::run_cp, [](int, char** argv) { return run_cp(argv[2], argv[3]); }},
    {protocol::run_mv, [](int, char** argv) { return run_mv(argv[2], argv[3]); }},
    {protocol::run_mkdir, [](int, char** argv) { return run_mkdir(argv[2]); }},
    {protocol::run_rm, [](int, char** argv) { return run_rm(argv[2]); }},
    {protocol::run_chflags, [](int, char** argv) { return run_chflags(argv[2]); }},
    {protocol::run_update_ticket, run_update_ticket},
    {protocol::run_delete_individual_ticket, run_delete_ticket},
}};

constexpr bool table_covers_the_protocol() {
    for (const protocol::command& command : protocol::commands) {
        bool found = false;
        for (const command_row& row : command_table) {
            found = found ||
                    (row.command.name == command.name && row.command.operands == command.operands);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}
static_assert(table_covers_the_protocol(), "every command of the protocol has its row");

int dispatch(int argc, char** argv) {
    const std::string_view name = argv[1];
    for (const command_row& row : command_table) {
        if (row.command.name == name) {
            return argc >= 2 + row.command.operands ? row.run(argc, argv) : 1;
        }
    }
    // protocol::obtain_right and any other unknown name do nothing: obtaining the right relies
    // on this.
    return 0;
}

}  // namespace

std::optional<preference_value::dictionary> read_user_property_list(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(kMaxPropertyListBytes) ||
        !is_parsable_property_list(bytes)) {
        return std::nullopt;
    }
    std::optional<preference_value> value = preference_value_from_bytes(bytes);
    if (!value || value->as_dictionary() == nullptr ||
        depth_of(*value, 0) > kMaxPropertyListDepth) {
        return std::nullopt;
    }
    return std::move(*value->as_dictionary());
}

preference_value::dictionary obj_recursive_merge(const preference_value::dictionary& base,
                                                 const preference_value::dictionary& overlay) {
    preference_value::dictionary result = base;
    for (const auto& [key, value] : overlay) {
        auto found = result.find(key);
        if (found != result.end() && found->second.as_dictionary() != nullptr &&
            value.as_dictionary() != nullptr) {
            found->second = preference_value(
                obj_recursive_merge(*found->second.as_dictionary(), *value.as_dictionary()));
        } else {
            result[key] = value;
        }
    }
    return result;
}

int helper_main(int argc, char** argv) {
    if (argc < 2 || argv[1] == nullptr) {
        return 1;  // no command: the flag stays as it is
    }
    ::umask(022);
    int status = 1;
    try {
        status = dispatch(argc, argv);
    } catch (const std::exception& failure) {
        report(argv[1], failure.what());
        status = 1;
    } catch (...) {
        status = 1;
    }
    set_completion_flag();
    return status;
}

}  // namespace ruvo_plugin::setup_helper
