/*
 * Carries out the helper's file commands: each operand is first resolved through the path policy
 * into an opened parent folder and a name, and all later work uses *at calls relative to that
 * descriptor. run_cp and run_mv build their result in a private staging folder beside the
 * destination, give it its final owner and mode there, and then rename it into place. The staging
 * folder's destructor removes whatever is still in it. run_mkdir creates or repairs one folder,
 * and run_rm, run_chmod and run_chflags work on whole trees. A refusal or failure is reported
 * through report and answered with 1.
 */
#include "file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "file_tree.hpp"
#include "helper_report.hpp"
#include "path_policy.hpp"

namespace ruvo_plugin::setup_helper {

namespace {

namespace fs = std::filesystem;

// A hidden name that no other run picks, because it carries this process id and a random number;
// "Foo.app" becomes ".Foo.app.ruvo-<pid>-<n>". Cutting the name at 100 characters leaves room for
// the suffix within the usual 255-byte limit on a name.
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
        // If the folder cannot be made, name_ is cleared so that the destructor removes nothing
        // that belongs to someone else.
        if (::mkdirat(parent_, name_.c_str(), 0700) != 0) {
            report(command, "cannot create a folder beside " + destination.name + ": " +
                                std::strerror(errno));
            name_.clear();
            return;
        }
        folder_.reset(
            ::openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The opened folder must be owned by the helper and carry no group or other bits; anything
        // else means it is not the folder just made, so it is not used.
        struct stat info {};
        if (folder_ && (::fstat(folder_.get(), &info) != 0 || info.st_uid != ::geteuid() ||
                        (info.st_mode & 077) != 0)) {
            folder_.reset();
        }
        if (!folder_) {
            report(command, "cannot open the folder beside " + destination.name);
        }
    }
    // The descriptor is closed before removal. After a successful settle only the empty folder is
    // left, and removal errors are dropped.
    ~staging_folder() {
        folder_.reset();
        if (!name_.empty()) {
            tree_error ignored;
            remove_tree(parent_, name_, ignored);
        }
    }
    staging_folder(const staging_folder&) = delete;
    staging_folder& operator=(const staging_folder&) = delete;

    // False when the folder could not be made, opened or verified; callers must stop there.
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
    // Owner and mode are fixed recursively while the tree is still private, so the tree never
    // appears at the destination with the staging owner-only modes.
    if (!chown_tree(staging.get(), name, true, error) ||
        !fix_mode_tree(staging.get(), name, true, error)) {
        report(command, error.what);
        return false;
    }
    // renameat replaces a file or an empty folder, but it fails on a non-empty folder, so such a
    // destination makes the command answer 1.
    if (::renameat(staging.get(), name.c_str(), destination.parent.get(),
                   destination.name.c_str()) != 0) {
        report(command, "cannot place " + destination.name + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int run_cp(const std::string& source_path, const std::string& destination_path) {
    const std::string command = "run_cp";
    // The destination is resolved first, so a refused destination stops the command before the
    // caller is identified or the source is touched.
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
    // copy_tree reads the source with the caller's rights and writes the copy under the
    // destination's own name inside the staging folder.
    if (!copy_tree(caller, source->parent.get(), source->name, staging.get(), name, error)) {
        report(command, error.what);
        return 1;
    }
    return settle(command, staging, name, *destination) ? 0 : 1;
}

int run_mv(const std::string& source_path, const std::string& destination_path) {
    const std::string command = "run_mv";
    std::optional<resolved_path> source = resolve(command, source_path, action::place);
    // The destination is resolved only when the source was, so the single check below covers both
    // refusals.
    std::optional<resolved_path> destination =
        source ? resolve(command, destination_path, action::place) : std::nullopt;
    if (!destination) {
        return 1;
    }
    struct stat info {};
    // The source must exist before a staging folder is made beside the destination.
    if (::fstatat(source->parent.get(), source->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        report(command, "cannot read " + source_path + ": " + std::strerror(errno));
        return 1;
    }
    staging_folder staging(command, *destination);
    if (!staging) {
        return 1;
    }
    const std::string& name = destination->name;
    // The source is first renamed into the staging folder. EXDEV means the two are on different
    // file systems, so the tree is copied and the source is then removed instead.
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
            // managed_folder decides whether the owner change goes down the whole tree or stays on
            // this folder alone.
            const bool recursive = managed_folder(target->components);
            tree_error steps[3];
            const bool done[3] = {clear_immutable_tree(parent, name, false, steps[0]),
                                  chown_tree(parent, name, recursive, steps[1]),
                                  set_folder_mode(parent, name, steps[2])};
            for (int step = 0; step < 3; ++step) {
                // A step's own message is reported only when it listed no skipped entries, because
                // chown_entry copies its first skipped message into what, and reporting both would
                // repeat that line.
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
    // The folder starts owner-only and gets mode 0775 only after its owner is set, so it is never
    // reachable with the helper's owner.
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

int run_rm(const std::string& path) {
    const std::string command = "run_rm";
    std::optional<resolved_path> target = resolve(command, path, action::remove);
    if (!target) {
        return 1;
    }
    tree_error error;
    // When resolve gave no parent folder, nothing is removed here and the command can still answer
    // 0.
    if (target->parent && !remove_tree(target->parent.get(), target->name, error)) {
        report(command, error.what);
        return 1;
    }
    std::error_code missing;
    // Removing the uninstaller also removes its desktop entry, but only when the entry folder
    // exists. The entry passes the same path policy, and a refusal there simply skips it.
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
    // The answer reflects only the top entry; fix_mode_entry drops the results of the entries
    // below it.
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
    // Unlike run_chmod, the first entry whose flag cannot be read or cleared stops the walk and
    // fails the command.
    if (target->parent && !clear_immutable_tree(target->parent.get(), target->name, true, error)) {
        report(command, error.what);
        return 1;
    }
    return 0;
}

}  // namespace ruvo_plugin::setup_helper
