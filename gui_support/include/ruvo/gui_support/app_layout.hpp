#pragma once
// Where a running application finds itself: an application is a folder
// X.app/Contents/{Info.plist, Linux/X, Resources/...}, and the running program is
// X.app/Contents/Linux/X (read from /proc/self/exe, which resolves symbolic links, so a link in
// a bin folder still finds its .app). No Qt here: the setup tool's headless half uses it too.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace ruvo_plugin::gui {

// The .app folder of an executable at X.app/Contents/Linux/X. An executable outside that layout
// is its own application and its folder stands for the .app folder.
std::filesystem::path app_folder_of(const std::filesystem::path& executable);

// The running program's file (empty when /proc/self/exe cannot be read).
std::filesystem::path running_executable();
// app_folder_of(running_executable()).
std::filesystem::path main_app_folder();
// main_app_folder()/Contents/Resources.
std::filesystem::path main_resource_folder();

// The command line as the program received it. Qt removes its own options from argv, so an
// application saves its arguments before it creates QApplication.
void save_arguments(int argc, const char* const* argv);
std::vector<std::string> saved_arguments();
// The saved argument at index (0 is the program); empty when there is none.
std::string saved_argument(std::size_t index);

}  // namespace ruvo_plugin::gui
