#pragma once
// The application's window icon, read from its resource folder, so that every window of the
// application (its main window, its alerts) shows it in the title bar and the task list.

#include <string>

namespace ruvo_plugin::gui {

// Sets the icon at main_resource_folder()/file_name as the application's window icon; true
// when the file could be read. Call after QApplication exists.
bool install_application_icon(const std::string& file_name);

}  // namespace ruvo_plugin::gui
