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

// The folder "plugin" beside the running application's .app folder.
std::filesystem::path default_plugin_module_folder();
// The folder find_plugin_module reads: the one set last, else the default.
void set_plugin_module_folder(const std::filesystem::path& folder);
std::filesystem::path plugin_module_folder();

// The entries of plugin_module_folder() (not recursively, in the order the file system lists
// them) whose names pass check_extension. A missing or unreadable folder gives an empty list;
// so does a name that is not UTF-8, which no view could show.
plugin_module_list find_plugin_module(const std::vector<std::string>& extensions);
plugin_module_list find_plugin_module(const std::vector<std::string>& extensions,
                                      const std::filesystem::path& folder);

}  // namespace ruvo_plugin::debugger
