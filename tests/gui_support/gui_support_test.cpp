// The GUI support both applications share: the application's folder, its localized strings,
// the saved command line, the alert hook and its Qt dialog, and the event pump.

#include <unistd.h>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "queued_input.hpp"
#include "ruvo/gui_support/app_layout.hpp"
#include "ruvo/gui_support/event_pump.hpp"
#include "ruvo/gui_support/localized_strings.hpp"
#include "ruvo/gui_support/qt_message_box.hpp"
#include "ruvo/gui_support/qt_text.hpp"
#include "ruvo/platform/command_runner.hpp"
#include "ruvo/platform/message_box.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace ruvo_plugin;
using utility::message_box_answer;
using utility::message_box_buttons;

// Lets the data-driven slots below use std::string columns; without this declaration
// QTest::addColumn and QFETCH cannot take std::string.
Q_DECLARE_METATYPE(std::string)

namespace {

// Runs `action` with standard error sent to a file and returns what it wrote.
template <typename Action>
std::string capture_stderr(Action action) {
    // The temporary folder lives until the function returns, so the captured file is read before
    // the folder goes away.
    ruvo_test::temp_folder temp;
    const fs::path file = temp / "stderr.txt";
    // Flushing first sends anything already buffered to the real standard error rather than into
    // the capture file.
    std::fflush(stderr);
    // Descriptor 2 is duplicated so it can be put back after the capture; dup2 then points
    // descriptor 2 at the file.
    const int saved = dup(fileno(stderr));
    std::FILE* sink = std::fopen(file.c_str(), "w");
    dup2(fileno(sink), fileno(stderr));
    action();
    // Output the action buffered must reach the file before descriptor 2 is restored, or it would
    // land on the terminal instead.
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    std::fclose(sink);
    return ruvo_test::read_text_file(file);
}

// Runs a command that lasts 0.4 seconds, long enough for 50 ms timers and queued input to come due
// while it runs; the tests expect a result of 0.
int run_sleep() {
    std::vector<char> out;
    std::vector<char> err;
    return utility::run_command(u"sleep 0.4", u"", out, err, true);
}

}  // namespace

// QTEST_MAIN runs each private slot as one test, and a slot whose name ends in _data supplies the
// rows for the slot of the same name.
class GuiSupportTest : public QObject {
    Q_OBJECT

private slots:
    // The rows show the rule: a folder whose name ends in .app, in any letter case, directly above
    // Contents/Linux is the application; otherwise the executable's own folder stands for it, as
    // with Contents/MacOS or a folder without the extension.
    void appFolderOfExecutable_data() {
        QTest::addColumn<std::string>("executable");
        QTest::addColumn<std::string>("app");
        QTest::newRow("inside an app")
            << std::string("/x/Tool.app/Contents/Linux/Tool") << std::string("/x/Tool.app");
        QTest::newRow("extension in capitals")
            << std::string("/x/Tool.APP/Contents/Linux/Tool") << std::string("/x/Tool.APP");
        QTest::newRow("plain program") << std::string("/usr/bin/tool") << std::string("/usr/bin");
        QTest::newRow("other platform folder") << std::string("/x/Tool.app/Contents/MacOS/Tool")
                                               << std::string("/x/Tool.app/Contents/MacOS");
        QTest::newRow("folder without extension")
            << std::string("/x/Tool/Contents/Linux/Tool") << std::string("/x/Tool/Contents/Linux");
    }
    void appFolderOfExecutable() {
        QFETCH(std::string, executable);
        QFETCH(std::string, app);
        QCOMPARE(gui::app_folder_of(executable).string(), app);
    }

    void runningProgramIsItsOwnApp() {
        // The test program lies outside any .app: its folder stands for the application.
        const fs::path self = gui::running_executable();
        QVERIFY(fs::exists(self));
        QCOMPARE(gui::main_app_folder(), self.parent_path());
        // The resource folder is Contents/Resources below the application folder even when that
        // folder is not a .app.
        QCOMPARE(gui::main_resource_folder(), self.parent_path() / "Contents" / "Resources");
    }

    void localizedStringsFallBackToTheKey() {
        ruvo_test::temp_folder temp;
        const fs::path table = temp / "Localizable.plist";
        ruvo_test::write_text_file(table,
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<plist version=\"1.0\"><dict>\n"
                                   "<key>AlertCancel</key><string>キャンセル</string>\n"
                                   "<key>LogoutButton</key><string>ログアウト</string>\n"
                                   "<key>Number</key><integer>3</integer>\n"
                                   "</dict></plist>\n");
        // Only string values count as entries, so the integer under Number is not contained, and
        // every key that is not found reads as the key itself.
        const gui::localized_strings strings(table);
        QVERIFY(strings.get(u"AlertCancel") == u"キャンセル");
        QVERIFY(strings.get(u"LogoutButton") == u"ログアウト");
        QVERIFY(strings.get(u"Missing") == u"Missing");
        QVERIFY(!strings.contains(u"Number"));
        QVERIFY(strings.get(u"Number") == u"Number");

        // An empty file, a truncated dict and a plist without a dict each load as an empty table
        // rather than failing.
        for (const char* damaged : {"", "<plist><dict><key>A</key>", "<plist><array/></plist>"}) {
            ruvo_test::write_text_file(table, damaged);
            QVERIFY(gui::localized_strings(table).get(u"AlertCancel") == u"AlertCancel");
        }
        // A table file that does not exist behaves like an empty table.
        QVERIFY(gui::localized_strings(temp / "none.plist").get(u"AlertCancel") == u"AlertCancel");
        // The test program has no table of its own.
        QVERIFY(gui::localized_string(u"AlertReloadError") == u"AlertReloadError");
    }

    void savedArguments() {
        const char* const argv[] = {"program", "/S", "名前", nullptr};
        // The count is 3, so the trailing nullptr is never read; an index past the end reads as an
        // empty string.
        gui::save_arguments(3, argv);
        QCOMPARE(gui::saved_arguments().size(), std::size_t{3});
        QCOMPARE(gui::saved_argument(0), std::string("program"));
        QCOMPARE(gui::saved_argument(2), std::string("名前"));
        QCOMPARE(gui::saved_argument(3), std::string());
    }

    void defaultMessageBoxWritesOneLine() {
        message_box_answer ok_answer{};
        message_box_answer question_answer{};
        const std::string written = capture_stderr([&] {
            // The default handler turns the line break in the title into a space and joins a
            // non-empty body with " : "; with an empty body only the title is written.
            ok_answer = utility::message_box(u"題名\n二行目", u"本文");
            question_answer = utility::message_box(u"質問", u"", message_box_buttons::ok_cancel);
        });
        QCOMPARE(written, std::string("題名 二行目 : 本文\n質問\n"));
        QVERIFY(ok_answer == message_box_answer::ok);
        // Without a user to ask, the default answers ok to an OK-only alert and cancel to an
        // OK/Cancel question.
        QVERIFY(question_answer == message_box_answer::cancel);
    }

    void installedHandlerAnswersAndIsReplaced() {
        std::vector<std::u16string> seen;
        // set_message_box_handler returns the handler it replaces, which is empty while the
        // default is in place.
        auto previous = utility::set_message_box_handler(
            [&](const std::u16string& title, const std::u16string&, message_box_buttons) {
                seen.push_back(title);
                return message_box_answer::ok;
            });
        QVERIFY(!previous);  // the default was in place
        QVERIFY(utility::message_box(u"一", u"", message_box_buttons::ok_cancel) ==
                message_box_answer::ok);
        // Passing nullptr puts the default back and returns the handler installed above, so the
        // second alert reaches standard error and not seen.
        auto mine = utility::set_message_box_handler(nullptr);
        QVERIFY(static_cast<bool>(mine));
        const std::string written = capture_stderr([] { utility::message_box(u"二", u""); });
        QCOMPARE(seen.size(), std::size_t{1});
        QVERIFY(seen[0] == u"一");
        QCOMPARE(written, std::string("二\n"));
    }

    void qtMessageBoxShowsTitleAndButtons_data() {
        QTest::addColumn<bool>("question");
        QTest::addColumn<bool>("press_cancel");
        QTest::addColumn<QString>("window_title");
        QTest::addColumn<bool>("during_work");
        const QString mode_title = QStringLiteral("RUVOダイレクト プラグイン セットアップ");
        // An empty window title means no title was set for the alert, so it falls back to the
        // application display name.
        QTest::newRow("alert") << false << false << QString() << false;
        QTest::newRow("question answered OK") << true << false << QString() << false;
        QTest::newRow("question cancelled") << true << true << QString() << false;
        QTest::newRow("alert with its window title") << false << false << mode_title << false;
        // Long work drops the user's input, but not what its own alert is given.
        QTest::newRow("question during work") << true << true << mode_title << true;
    }
    void qtMessageBoxShowsTitleAndButtons() {
        QFETCH(bool, question);
        QFETCH(bool, press_cancel);
        QFETCH(QString, window_title);
        QFETCH(bool, during_work);
        gui::install_qt_message_box();
        gui::set_alert_window_title(gui::from_qstring(window_title));
        QApplication::setApplicationDisplayName(QStringLiteral("gui_support_test"));
        QString text;
        QString informative;
        QString shown_window_title;
        QStringList buttons;
        bool seen = false;
        // The zero-delay timer fires only once the dialog's modal loop runs, so the open box is
        // found as the active modal widget; buttons with the reject role count as cancel and all
        // others as OK.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            seen = true;
            shown_window_title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            QAbstractButton* cancel = nullptr;
            QAbstractButton* ok = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                buttons << button->text();
                (box->buttonRole(button) == QMessageBox::RejectRole ? cancel : ok) = button;
            }
            QAbstractButton* pressed = press_cancel ? cancel : ok;
            if (during_work) {
                // While work runs, the click goes through the input queue like real user input,
                // which the pump must still let reach the alert it opened.
                ruvo_test::queue_click(pressed);
            } else {
                QTest::mouseClick(pressed, Qt::LeftButton);
            }
        });
        // The event pump exists only for the during-work row and is reset right after the alert
        // returns.
        std::optional<gui::scoped_event_pump> work;
        if (during_work) {
            work.emplace();
        }
        const auto answer = utility::message_box(
            u"表記を入力してください。", u"",
            question ? message_box_buttons::ok_cancel : message_box_buttons::ok);
        // Global state is restored before any check, because a failing QVERIFY returns at once and
        // would leave the handler and title set for later slots.
        work.reset();
        utility::set_message_box_handler(nullptr);
        gui::set_alert_window_title(std::u16string());
        QVERIFY(seen);
        QCOMPARE(shown_window_title,
                 window_title.isEmpty() ? QStringLiteral("gui_support_test") : window_title);
        QCOMPARE(text, QStringLiteral("表記を入力してください。"));
        QVERIFY(informative.isEmpty());
        // Without a table the cancel button shows its key.
        const QStringList expected =
            question ? QStringList{"OK", "AlertCancel"} : QStringList{"OK"};
        QCOMPARE(buttons, expected);
        QVERIFY(answer == (press_cancel ? message_box_answer::cancel : message_box_answer::ok));
    }

    void eventPumpTurnsDuringACommandOnly() {
        int pumped_before = 0;
        // The previous pump is kept to be put back at the end; this one counts its turns so the
        // test can show it is reinstated after the scoped pump ends.
        auto outer = utility::set_run_command_pump([&] { ++pumped_before; });
        bool fired = false;
        {
            const gui::scoped_event_pump pump;
            QTimer::singleShot(50, [&] { fired = true; });
            QCOMPARE(run_sleep(), 0);
            // The 50 ms timer fires during the 0.4 second command only because the scoped pump
            // turns the event loop while the command waits.
            QVERIFY(fired);  // timers ran while the command did
        }
        // The previous pump is back, and events wait again.
        fired = false;
        QTimer::singleShot(50, [&] { fired = true; });
        QCOMPARE(run_sleep(), 0);
        // With only the counting pump installed, the timer stays pending through the command, and
        // pumped_before proves the command still called a pump.
        QVERIFY(!fired);
        QVERIFY(pumped_before > 0);
        utility::set_run_command_pump(std::move(outer));
        // The pending timer fires once control returns to the event loop, which QTRY_VERIFY waits
        // for.
        QTRY_VERIFY(fired);
    }

    void userInputDuringLongWorkIsDropped() {
        QWidget window;
        auto* button = new QPushButton(QStringLiteral("押す"), &window);
        button->setGeometry(10, 10, 120, 40);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button->setFocus();
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&] { ++clicks; });
        {
            const gui::scoped_event_pump pump;
            ruvo_test::queue_click(button);
            // Queued input covers a mouse click, a double click at the button's centre, a key
            // press and a close request, and all of it must be dropped.
            ruvo_test::queue_click(&window, button->geometry().center(), 2);
            ruvo_test::queue_key(&window, Qt::Key_Space);
            ruvo_test::queue_close(&window);
            QCOMPARE(run_sleep(), 0);  // the pump turns while the command runs
            // What comes in after the last turn goes too.
            ruvo_test::queue_click(button);
            ruvo_test::queue_close(&window);
        }
        // Delivery happens after the scope ends, yet input queued during the work is still
        // discarded: no click counted and the window remains shown.
        ruvo_test::deliver_queued_input();
        QCOMPARE(clicks, 0);
        QVERIFY(window.isVisible());
        // Once the work is over, input arrives again.
        ruvo_test::queue_click(button);
        ruvo_test::deliver_queued_input();
        // Input queued after the pump is gone is delivered normally, both the click and the close.
        QCOMPARE(clicks, 1);
        ruvo_test::queue_close(&window);
        ruvo_test::deliver_queued_input();
        QVERIFY(!window.isVisible());
    }
};

// QTEST_MAIN creates the application object and runs the slots; the moc file must be included
// because a Q_OBJECT class is declared in this source file.
QTEST_MAIN(GuiSupportTest)
#include "gui_support_test.moc"
