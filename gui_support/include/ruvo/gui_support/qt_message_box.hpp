#pragma once
// The Qt form of the toolkit's alert: a modal QMessageBox whose main text is the alert's title,
// with "OK" and, for a question, the localized "AlertCancel". Its title bar shows the alert
// window title when one is set, else the application's display name.

#include <string>

namespace ruvo_plugin::gui {

// Installs the dialog into the platform's message_box hook. Call after QApplication exists.
void install_qt_message_box();

// The title bar text of the alerts from now on; empty goes back to the display name.
void set_alert_window_title(const std::u16string& title);

}  // namespace ruvo_plugin::gui
