// Drives the debugger's real window on a display and saves pictures of it for the README:
// after a run of a sample script with a Japanese reading, the same window enlarged, and an
// alert. Built as an .app with the debugger's own resources, so the alert shows its real text.
//
//   debugger_screenshots PLUGIN_FOLDER SCRIPT_NAME READING OUTPUT_FOLDER

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>

#include "ruvo/gui_support/app_layout.hpp"
#include "ruvo/gui_support/qt_message_box.hpp"
#include "ruvo/script_debugger/plugin_module_finder.hpp"
#include "ruvo/script_debugger/ui_controller.hpp"

namespace {

using ruvo_plugin::debugger::ui_controller;

bool save(QWidget* widget, const QString& file) {
    const bool saved = widget->grab().save(file, "PNG");
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "saved" : "could not save",
                 qPrintable(file));
    return saved;
}

// Runs `step` once the event loop has had `ms` milliseconds to paint.
void later(int ms, std::function<void()> step) {
    QTimer::singleShot(ms, std::move(step));
}

}  // namespace

int main(int argc, char** argv) {
    ruvo_plugin::gui::save_arguments(argc, argv);
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: debugger_screenshots PLUGIN_FOLDER SCRIPT READING OUTPUT\n");
        return 2;
    }
    const QString script = arguments[2];
    const QString reading = arguments[3];
    const QString output = arguments[4];
    ruvo_plugin::debugger::set_plugin_module_folder(arguments[1].toStdString());
    ruvo_plugin::gui::install_qt_message_box();

    ui_controller* controller = ui_controller::getInstance();
    controller->load_window();
    controller->applicationDidFinishLaunching();
    QWidget* window = controller->m_self_window();
    window->move(0, 0);
    int failures = 0;

    later(500, [&] {
        QComboBox* popup = controller->m_loaded_plusins_popup_button();
        popup->setCurrentIndex(popup->findText(script));
        controller->m_hyoki_text_field()->setText(reading);
        controller->m_run_debug_button()->click();  // returns when the run is over
        later(500, [&] {
            failures += save(window, output + "/debugger-run.png") ? 0 : 1;
            const QSize least = window->minimumSize();
            window->resize(least.width() * 3 / 2, least.height() * 3 / 2);
            later(500, [&] {
                failures += save(window, output + "/debugger-run-large.png") ? 0 : 1;
                window->resize(window->minimumSize());
                // An alert: a text longer than 100 code units.
                later(300, [&] {
                    later(500, [&] {
                        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        if (box == nullptr) {
                            ++failures;
                            std::fprintf(stderr, "no alert appeared\n");
                        } else {
                            failures += save(box, output + "/debugger-alert.png") ? 0 : 1;
                            box->button(QMessageBox::Ok) != nullptr
                                ? box->button(QMessageBox::Ok)->click()
                                : box->buttons().front()->click();
                        }
                        later(100, [&] { QApplication::exit(failures == 0 ? 0 : 1); });
                    });
                    controller->m_hyoki_text_field()->setText(reading.repeated(101));
                    controller->run_debug();
                });
            });
        });
    });
    const int status = QApplication::exec();
    controller->unload_window();
    return status;
}
