// Saves a picture of every page of both wizards, for the documentation: the licence, the list
// with the script question, the progress, each completion text and the uninstall pages. The
// processes are stand-ins that only report; nothing is installed. Needs a display (the
// screenshot script runs it on a virtual one).
//
//   wizard_screenshots LICENSE.TXT OUTPUT_FOLDER

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/gui_support/qt_message_box.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/setup_tool/dialog_rapper.hpp"
#include "ruvo/setup_tool/gui/wizard.hpp"
#include "ruvo/setup_tool/gui/wizard_pages.hpp"

using namespace ruvo_plugin;

namespace {

// Pictures each page of the install and uninstall wizards into the folder given as the second
// argument, one PNG per page, and prints each file name as it is saved. Every page is opened by a
// dialog_open call, so a QTimer is scheduled before that call; when it fires it settles the event
// queue, grabs the window and then moves the wizard on (agree, start, end_modal). The install and
// uninstall processes only report progress and a result through stand_in_services, whose callback
// also pictures the progress page while it is shown.
QString output_folder;

// Runs twenty passes over pending events so that layout and paint events queued by the last page
// change are handled before the window is grabbed.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
}

void save_window(QWidget* window, const char* name) {
    settle();
    window->grab().save(QDir(output_folder).filePath(QString::fromUtf8(name)));
    std::printf("%s\n", name);
}

// The whole screen around the window: the window with an alert above it.
void save_screen_around(QWidget* window, const char* name) {
    settle();
    // The picture covers the window frame, united with the frame of any modal box above it, so a
    // question that sticks out past the wizard is captured whole.
    QRect area = window->frameGeometry();
    if (QWidget* alert = QApplication::activeModalWidget()) {
        area = area.united(alert->frameGeometry());
    }
    // Pads eight pixels on every side: a 640x480 window at (100,100) with no alert gives a grab of
    // 656x496 at (92,92).
    area.adjust(-8, -8, 8, 8);
    QScreen* screen = QApplication::primaryScreen();
    // Window id 0 grabs from the whole screen, so the window manager's frame and the alert are
    // included, unlike QWidget::grab.
    screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(QDir(output_folder).filePath(QString::fromUtf8(name)));
    std::printf("%s\n", name);
}

std::shared_ptr<ruvo_plugin_direct_module_setup_info> record(const char16_t* name,
                                                             const char16_t* copyright,
                                                             const char16_t* description,
                                                             const char16_t* type, bool signature) {
    // Marks the record as loaded, with the given type and signature; the type "Perl" on the first
    // record is what later brings up the script question.
    auto r = std::make_shared<ruvo_plugin_direct_module_setup_info>();
    r->plugin_data_name = name;
    r->plugin_data_copyright = copyright;
    r->plugin_data_description = description;
    r->module_type = type;
    r->is_loaded = true;
    r->is_digital_signature = signature;
    return r;
}

std::shared_ptr<ruvo_plugin_direct_module_uninstall_info> installed(const setup_info_ptr& from) {
    auto r = std::make_shared<ruvo_plugin_direct_module_uninstall_info>();
    r->plugin_data_name = from->plugin_data_name;
    r->plugin_data_copyright = from->plugin_data_copyright;
    r->plugin_data_description = from->plugin_data_description;
    return r;
}

wizard_services stand_in_services(std::function<void()> during_process) {
    wizard_services services;
    // Authorization is granted at once, so no password prompt appears in the pictures.
    services.obtain_authorization = [] { return true; };
    services.run_install = [during_process](std::unique_ptr<abstract_ruvo_plugin_progress>& p,
                                            const std::vector<setup_info_ptr>&) {
        p->process_start();
        p->set_progress_message(u"インストール処理を実行中…");
        // Runs while the progress page shows its message, between the start and the end reports,
        // so the picture taken here shows a process in progress.
        during_process();
        // Every run ends with process_result::logout, whatever records it was given.
        p->process_end(process_result::logout);
    };
    services.run_uninstall = [during_process](std::unique_ptr<abstract_ruvo_plugin_progress>& p,
                                              const std::vector<uninstall_info_ptr>&, bool) {
        p->process_start();
        p->set_progress_message(u"アンインストール処理を実行中…");
        during_process();
        p->process_end(process_result::logout);
    };
    services.process_start_delay_ms = 200;
    return services;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // QApplication takes argc by reference and removes the Qt options it recognises, so the count
    // is checked only after it is built.
    if (argc != 3) {
        std::fprintf(stderr, "usage: wizard_screenshots LICENSE.TXT OUTPUT_FOLDER\n");
        return 2;
    }
    // Keeps the application from quitting when a wizard window closes between the install and the
    // uninstall runs.
    QApplication::setQuitOnLastWindowClosed(false);
    gui::install_qt_message_box();
    output_folder = QString::fromLocal8Bit(argv[2]);
    // The licence is read as raw bytes and converted from the Mac Japanese encoding; a file that
    // cannot be opened gives an empty text.
    std::ifstream in(argv[1], std::ios::binary);
    const std::string license_bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    const std::u16string license =
        ::StringToWcharString(license_bytes.c_str(), RUVO_ENCODING_MAC_JAPANESE);

    const std::vector<setup_info_ptr> records = {
        record(u"記号辞書 (Perl)", u"Copyright (C) RUVO sample authors",
               u"読みから矢印や記号の候補を出します。", u"Perl", false),
        record(u"Sample kana converter (2009 interface)", u"Copyright (C) RUVO sample authors",
               u"ひらがなをカタカナに変換します。", u"", true),
        record(u"Sample bracket plug-in", u"Copyright (C) RUVO sample authors",
               u"読みを「」や『』で囲んだ候補を出します。", u"", true),
    };

    {
        // The services are needed to build the wizard, but their callback needs the wizard's
        // window, so it reaches the wizard through this pointer, which is set just after
        // construction.
        setup_wizard* current = nullptr;
        setup_wizard wizard(false, stand_in_services([&] {
                                save_window(current->window(), "wizard-install-progress.png");
                            }));
        current = &wizard;
        wizard.register_pages();
        QWidget* window = wizard.window();

        QTimer::singleShot(300, [&] {
            save_window(window, "wizard-license.png");
            wizard.license_page()->onAgree();
        });
        // The licence page is pictured and agreed to by the timer above, 300 ms after the page is
        // opened.
        setup_license_dlg_rapper(license).dialog_open();

        QTimer::singleShot(300, [&] {
            save_window(window, "wizard-install-list.png");
            // The script plug-in's check box: its question, pictured over the list.
            QTimer::singleShot(300, [&] {
                save_screen_around(window, "wizard-script-question.png");
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    box->buttons().first()->click();
                }
            });
            // Row 0 is the Perl record, the only script plug-in in the list.
            wizard.setup_plugins_page()->changePluginCheckAtRow(0);
            wizard.setup_plugins_page()->onStart();
        });
        setup_list_dlg_rapper list(records);
        list.dialog_open();

        // Takes the selection made on the list page; the progress picture is saved from inside
        // run_install.
        setup_progress_dlg_rapper(list.get_rsult()).dialog_open();

        for (int code = 0; code <= 3; ++code) {
            static const char* names[] = {
                "wizard-install-complete-0.png", "wizard-install-complete-1.png",
                "wizard-install-complete-2.png", "wizard-install-complete-3.png"};
            // code is captured by value because the loop variable has changed by the time a later
            // timer fires.
            QTimer::singleShot(300, [&, code] {
                save_window(window, names[code]);
                wizard.end_modal(0);
            });
            // Codes 0 to 3 are cast straight to process_result, giving one completion picture per
            // value.
            setup_quit_dlg_rapper(static_cast<process_result>(code)).dialog_open();
        }
    }

    {
        setup_wizard* current = nullptr;
        setup_wizard wizard(true, stand_in_services([&] {
                                save_window(current->window(), "wizard-uninstall-progress.png");
                            }));
        current = &wizard;
        wizard.register_pages();
        QWidget* window = wizard.window();
        // The uninstall list shows the same three plug-ins as the install list, made from the
        // install records.
        std::vector<uninstall_info_ptr> all;
        for (const auto& r : records) {
            all.push_back(installed(r));
        }
        QTimer::singleShot(300, [&] {
            // Toggles the check of row 1, the second plug-in, before the picture, so the list is
            // shown with that change.
            wizard.uninstall_plugins_page()->data_source().changeCheck(1);
            save_window(window, "wizard-uninstall-list.png");
            wizard.uninstall_plugins_page()->onStart();
        });
        uninstall_list_dlg_rapper list(all);
        list.dialog_open();
        uninstall_progress_dlg_rapper(list.get_rsult(), false).dialog_open();
        // Only results 0, 1 and 3 are pictured for the uninstall completion page.
        for (int code : {0, 1, 3}) {
            const std::string name = "wizard-uninstall-complete-" + std::to_string(code) + ".png";
            // The name is captured by copy, so the lambda owns the string it saves under.
            QTimer::singleShot(300, [&, name] {
                save_window(window, name.c_str());
                wizard.end_modal(0);
            });
            uninstall_quit_dlg_rapper(static_cast<process_result>(code)).dialog_open();
        }
    }
    return 0;
}
