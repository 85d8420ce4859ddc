#pragma once
// The install and removal operations: the copy of a plug-in folder into the protected plug-in
// folder (counted for the progress and recorded by tree depth), the plug-in's install record,
// the family switch, the update-service registration, the removal steps of the uninstaller and
// the copy of the uninstaller. Everything privileged goes through the helper.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/setup_tool/progress.hpp"
#include "ruvo/setup_tool/setup_info_records.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"
#include "ruvo/setup_tool/uninstall_info_records.hpp"

namespace ruvo_plugin::setup {

inline constexpr const char16_t* RUVO_PLUGIN_NOT_INSTALL_FILE_DS_STORE = u".DS_Store";
inline constexpr const char16_t* RUVO_PLUGIN_UPDATE_REGISTRATION_FILE_NAME = u"merlix.plist";
// The uninstaller's desktop entry, written beside the other applications of the root.
inline constexpr const char* RUVO_PLUGIN_UNINSTALL_TOOL_DESKTOP_ENTRY =
    "ruvo-direct-uninstall-tool.desktop";

// What one plug-in's copy placed. Depth 1 is the plug-in folder's own level; equal depths keep
// the order in which items were placed.
struct install_data {
    std::multimap<std::uint32_t, std::u16string> folders;  // paths end with "/"
    std::multimap<std::uint32_t, std::u16string> files;    // a package counts as a file
    bool logout = false;
    std::u16string module_path;  // empty when the module was not copied
};

// A folder whose extension is app, bundle, framework or plugin (any case), by lstat: a link is
// never a package.
bool is_package_folder(const std::u16string& path);

// Copies source folder + source name to destination folder + destination name when the
// decision allows it: always when the destination is missing; for two packages with bundle
// versions when the source's is the same or greater; otherwise when the source was modified
// at the same time as the destination or later (an unreadable destination is replaced, an
// unreadable source keeps the destination). An existing destination is removed first. Answers
// (0, destination) when copied and (0, "") when the destination was kept. The copy itself goes
// through the helper (replace_file); throws "authorization_execute() call error4" when the
// helper fails.
std::pair<int, std::u16string> copy_file(const std::u16string& source_folder,
                                         const std::u16string& source_name,
                                         const std::u16string& destination_folder,
                                         const std::u16string& destination_name);

// The family's switch ("DirectMode" or "enable") set to true / read from the system scope.
void set_plugin_mode(const setup_info_ptr& record);
bool get_plugin_mode(const setup_info_ptr& record);

// Entries below every record's folder; throws
// "error : get_module_total_count() check_directory_and_file_num() fault." for an empty or
// missing folder.
unsigned get_module_total_count(const std::vector<setup_info_ptr>& records);
// Entries below the folder, recursively (hidden ones included, packages entered, links not
// followed).
unsigned check_directory_and_file_num(const std::u16string& folder);

install_data copy_directory(const setup_bundle& bundle, const std::u16string& plugin_file_name,
                            const std::u16string& destination_root,
                            const std::u16string& source_folder,
                            const std::u16string& destination_folder, unsigned total,
                            unsigned& counter, abstract_ruvo_plugin_progress* progress);

// The deepest-first lists of an install_data, as the install record keeps them.
std::vector<std::u16string> sort_by_tree_deep(
    const std::multimap<std::uint32_t, std::u16string>& items);

void save_plugin_install_info(const setup_bundle& bundle, const setup_info_ptr& record,
                              const install_data& data, const std::u16string& plugin_folder);

// "merlix.plist" exists in the package folder and is not a folder.
bool is_tessaly_online_update(const setup_bundle& bundle, const setup_info_ptr& record);
// Registers the first target whose parent product has a ticket; its product id, or empty.
std::u16string setup_tessaly_online_update(const setup_bundle& bundle,
                                           const setup_info_ptr& record);
void uninstall_tessaly_online_update(const setup_bundle& bundle, const uninstall_info_ptr& record);

// 0 removed (or already gone), 2 the helper failed.
int uninstall_file(const std::u16string& path);
// Removes the folder only when it has no entries left; 0, or 2 when the helper failed.
int uninstall_directory(const std::u16string& path);
// False when the helper failed.
bool delete_preference_info(const std::u16string& domain, const std::u16string& plugin_key);
void delete_all_setup_info();

// 0 on success, 2 when the uninstaller could not be registered (its desktop entry not written).
int copy_uninstall_tool_module(const setup_bundle& bundle);
// Marks that the uninstaller should go when the uninstall completion page logs out; 0.
int delete_uninstall_tool_module();
bool is_delete_uninstall_tool_module_requested();

// Where the uninstaller's desktop entry goes (paths::uninstaller_desktop_entry_folder(), "/" at
// the end).
std::u16string get_uninstall_tool_desktop_entry_folder();

}  // namespace ruvo_plugin::setup
