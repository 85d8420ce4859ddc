#pragma once
// The Qt form of the toolkit's alert: a modal QMessageBox whose main text is the alert's title,
// with "OK" and, for a question, the localized "AlertCancel".

namespace ruvo_plugin::gui {

// Installs the dialog into the platform's message_box hook. Call after QApplication exists.
void install_qt_message_box();

}  // namespace ruvo_plugin::gui
