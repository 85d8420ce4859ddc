#pragma once
// The plug-in scripts the debugger offers: the entries of one folder whose extension is one of
// a list.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ruvo_plugin::debugger {

// (folder ending with "/", file name) of each script found.
using plugin_module_list = std::vector<std::pair<std::u16string, std::u16string>>;

// True when the part of the name after its last dot equals one of the extensions (given
// without the dot), compared without regard to ASCII letter case.
bool check_extension(const std::u16string& name, const std::vector<std::string>& extensions);

// The user's own script folder, ${XDG_DATA_HOME:-~/.local/share}/ruvo/scripts, created when
// missing (an installed application's folder is not the user's to write). Empty when there is
// no home folder or the folder cannot be made.
std::filesystem::path user_plugin_module_folder();
// The folder last chosen in the window, kept in the user's preferences for the next start;
// empty when none was chosen.
std::filesystem::path remembered_plugin_module_folder();
// Remembers the folder; false when the preferences could not be written.
bool remember_plugin_module_folder(const std::filesystem::path& folder);
// The folder read without an argument: the remembered one while it is a folder, else the
// user's own.
std::filesystem::path startup_plugin_module_folder();
// The folder find_plugin_module reads: the one set last (the argument, the window's choice),
// else the startup folder.
void set_plugin_module_folder(const std::filesystem::path& folder);
std::filesystem::path plugin_module_folder();

// The entries of plugin_module_folder() (not recursively, in the order the file system lists
// them) whose names pass check_extension. A missing or unreadable folder gives an empty list;
// so does a name that is not UTF-8, which no view could show.
plugin_module_list find_plugin_module(const std::vector<std::string>& extensions);
plugin_module_list find_plugin_module(const std::vector<std::string>& extensions,
                                      const std::filesystem::path& folder);

}  // namespace ruvo_plugin::debugger
