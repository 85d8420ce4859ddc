/*
 * Sends the platform's message-box requests to a modal Qt warning dialog. install_qt_message_box
 * registers show_message_box as the handler. set_alert_window_title stores a window title that
 * later dialogs use in place of the application's display name. Both share the function-local
 * static title.
 */
#include "ruvo/gui_support/qt_message_box.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "ruvo/gui_support/localized_strings.hpp"
#include "ruvo/gui_support/qt_text.hpp"
#include "ruvo/platform/message_box.hpp"

namespace ruvo_plugin::gui {

namespace {

// Set and read on the GUI thread only, like the alerts themselves.
std::u16string& alert_window_title() {
    static std::u16string title;
    return title;
}

utility::message_box_answer show_message_box(const std::u16string& title,
                                             const std::u16string& message,
                                             utility::message_box_buttons buttons) {
    // The dialog is parented to whichever window is active, and has no parent when
    // QApplication::activeWindow() gives null.
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    // An empty stored title falls back to the application's display name.
    box.setWindowTitle(alert_window_title().empty() ? QApplication::applicationDisplayName()
                                                    : to_qstring(alert_window_title()));
    box.setText(to_qstring(title));
    if (!message.empty()) {
        box.setInformativeText(to_qstring(message));
    }
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    if (buttons == utility::message_box_buttons::ok_cancel) {
        // Only the ok_cancel variant gets a second button, and its label is looked up under
        // "AlertCancel".
        box.addButton(to_qstring(localized_string(u"AlertCancel")), QMessageBox::RejectRole);
    }
    // OK is the default button, so pressing Return accepts.
    box.setDefaultButton(ok);
    box.exec();
    // Anything other than a click on the OK button is reported as cancel.
    return box.clickedButton() == ok ? utility::message_box_answer::ok
                                     : utility::message_box_answer::cancel;
}

}  // namespace

void install_qt_message_box() {
    utility::set_message_box_handler(show_message_box);
}

void set_alert_window_title(const std::u16string& title) {
    alert_window_title() = title;
}

}  // namespace ruvo_plugin::gui
