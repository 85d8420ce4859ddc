#pragma once
// The helper's security rule, in one place to be reviewed alone. Whoever may start the setup
// tool may ask the helper for its commands as root, so every command asks here first, before
// it touches anything:
//   - a path operand must be absolute and free of "." and "..", and lie below the folders the
//     setup tool installs into (derived from the helper's own system root), with what the
//     command may do there (make a folder, place, remove, fix) decided per folder;
//   - the folder holding it is opened from the trusted root down without following a link, and
//     the command then works relative to that folder;
//   - a source the helper reads for the caller (a copy's source, a property list) is opened
//     with the caller's own rights;
//   - a preference domain must be one the setup tool writes.
// A refusal writes one line to standard error and answers nullopt or false.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_tree.hpp"
#include "ruvo/platform/file_descriptor.hpp"

namespace ruvo_plugin::setup_helper {

// The uninstaller's name in its folder and its desktop entry's file name.
inline constexpr const char* kDesktopEntryName = "ruvo-direct-uninstall-tool.desktop";
inline constexpr const char* kUninstallerName = "ruvo_direct_uninstall_tool.app";

// Who asked: the user behind pkexec (PKEXEC_UID) or the caller's own ids; the helper's
// supplementary groups become the caller's.
caller_identity identify_caller();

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

// Confines `path` for `what` and opens the folder that holds it, walking from the trusted root
// (the system root, or the applications folder of the desktop entry) without following any
// link.
std::optional<resolved_path> resolve(const std::string& command, const std::string& path,
                                     action what);
// The folder holding a source the helper reads for the caller, opened with the caller's rights
// (links on the way are the caller's to follow); the source itself is then read without
// following a link.
std::optional<resolved_path> resolve_source(const std::string& command, const std::string& path,
                                            const caller_identity& caller);

// The folder of the uninstaller's desktop entry: the system's local applications folder for
// the default root, the sandbox's own for any other.
std::filesystem::path desktop_entry_folder();
// Whether removing these components removes the uninstaller (or the folder that holds it).
bool removes_uninstaller(const std::vector<std::string>& components);
// The plug-in family folders and the uninstaller's folder, and what is inside them: there the
// toolkit owns everything, so a repair may give all of it to root.
bool managed_folder(const std::vector<std::string>& components);

// A preference domain the setup tool writes (helper_protocol.hpp); a refusal is reported.
bool check_domain(const std::string& command, const std::string& domain);

}  // namespace ruvo_plugin::setup_helper
