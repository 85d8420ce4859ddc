// The setup tool's wizard pages on the offscreen platform: the modal runs are driven by timers,
// alerts are answered through the alert hook, and the processes are fakes.

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "queued_input.hpp"
#include "ruvo/gui_support/app_icon.hpp"
#include "ruvo/gui_support/localized_strings.hpp"
#include "ruvo/gui_support/qt_message_box.hpp"
#include "ruvo/platform/command_runner.hpp"
#include "ruvo/platform/message_box.hpp"
#include "ruvo/setup_tool/dialog_rapper.hpp"
#include "ruvo/setup_tool/gui/wizard.hpp"
#include "ruvo/setup_tool/gui/wizard_alerts.hpp"
#include "ruvo/setup_tool/gui/wizard_pages.hpp"
#include "ruvo/setup_tool/gui/wizard_texts.hpp"
#include "test_support.hpp"

using namespace ruvo_plugin;
using utility::message_box_answer;
using utility::message_box_buttons;

namespace {

// One recorded alert: the first string the message-box handler receives, kept as `text`, and the
// buttons it asked for. The tests compare `text` with the alert message constants.
struct alert_record {
    std::u16string text;
    message_box_buttons buttons;
};

// Records every alert and answers from a queue ("OK" when it is empty).
class alert_recorder {
public:
    // Installs a handler whose lambda captures `this` and keeps the handler it replaces. The
    // recorder must therefore outlive every alert shown while it is installed. Each test declares
    // it before the wizard, so the wizard is destroyed first and any alert raised during that
    // still lands here.
    alert_recorder() {
        previous_ = utility::set_message_box_handler(
            [this](const std::u16string& title, const std::u16string&, message_box_buttons b) {
                alerts.push_back({title, b});
                if (answers.empty()) {
                    return message_box_answer::ok;
                }
                const message_box_answer answer = answers.front();
                answers.pop_front();
                return answer;
            });
    }
    // Puts the earlier handler back, so one test's recorder does not answer alerts in the next
    // test.
    ~alert_recorder() { utility::set_message_box_handler(std::move(previous_)); }
    // Alerts in the order they were shown, one entry per handler call.
    std::vector<alert_record> alerts;
    // Answers consumed front first, one per alert. A test sets this just before the action that
    // raises the alert, and an empty queue answers OK.
    std::deque<message_box_answer> answers;

private:
    // The handler that set_message_box_handler returned when this recorder was installed; the
    // destructor restores it.
    utility::message_box_handler previous_;
};

std::shared_ptr<ruvo_plugin_direct_module_setup_info> setup_record(const std::u16string& name,
                                                                   const std::u16string& type,
                                                                   bool loaded, bool signature) {
    auto record = std::make_shared<ruvo_plugin_direct_module_setup_info>();
    record->plugin_data_name = name;
    record->plugin_data_copyright = u"(c) " + name;
    record->plugin_data_description = name + u"の説明";
    record->module_type = type;
    record->is_loaded = loaded;
    record->is_digital_signature = signature;
    return record;
}

std::shared_ptr<ruvo_plugin_direct_module_uninstall_info> uninstall_record(
    const std::u16string& name) {
    auto record = std::make_shared<ruvo_plugin_direct_module_uninstall_info>();
    record->plugin_data_name = name;
    record->plugin_data_copyright = u"(c) " + name;
    record->plugin_data_description = name + u"の説明";
    return record;
}

// Runs `steps` one after the other once the next modal run has begun.
void drive(std::function<void()> steps) {
    // A zero-delay single shot only runs when an event loop next processes events. That is the
    // nested loop of the modal run the wrapper starts, so drive must be called before the
    // dialog_open that begins that run.
    QTimer::singleShot(0, std::move(steps));
}

// The check state lives in column 0 of each row.
QModelIndex check_cell(QTableView* table, int row) {
    return table->model()->index(row, 0);
}

// Clicks a row's check box the way the table view edits it.
void click_check(QTableView* table, int row) {
    // Toggles through setData with Qt::CheckStateRole, the same path the view's editing takes, so
    // the model's own checks (questions, refusals) run. Reading the state first makes a second
    // call uncheck. If the model refuses the change, the state stays as it was.
    QAbstractItemModel* model = table->model();
    const QModelIndex cell = check_cell(table, row);
    const bool on = model->data(cell, Qt::CheckStateRole).toInt() == Qt::Checked;
    model->setData(cell, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

// Only Qt::Checked counts; any other state, partial included, reads as unchecked.
bool is_checked(QTableView* table, int row) {
    return table->model()->data(check_cell(table, row), Qt::CheckStateRole).toInt() == Qt::Checked;
}

// Stands in for every service the wizard calls, counting and recording the calls. make() hands out
// lambdas that capture `this`, so each test declares this before the wizard so that it outlives
// it.
struct fake_services {
    // Number of password prompts the wizard asked for.
    int authorizations = 0;
    // Queued results for the prompts, front first; when empty, every prompt is granted.
    std::deque<bool> authorization_answers;
    int logouts = 0;
    int removals = 0;
    int flag_clears = 0;
    std::vector<std::string> calls;  // order of removals, logouts and flag clears
    // Optional hook run inside run_install with the progress reporter. Tests use it to drive the
    // reporter and inspect the progress page while the run is in progress.
    std::function<void(std::unique_ptr<abstract_ruvo_plugin_progress>&)> install;
    std::function<void(std::unique_ptr<abstract_ruvo_plugin_progress>&, bool)> uninstall;
    // The last record list run_install received, compared with what the wrapper was given.
    std::vector<setup_info_ptr> installed;
    std::vector<uninstall_info_ptr> uninstalled;

    wizard_services make() {
        wizard_services services;
        // Each prompt counts first, then pops the next queued answer. For example, {false, true}
        // refuses the first prompt and grants the second.
        services.obtain_authorization = [this] {
            ++authorizations;
            if (authorization_answers.empty()) {
                return true;
            }
            const bool answer = authorization_answers.front();
            authorization_answers.pop_front();
            return answer;
        };
        // Records are stored before the hook runs, so `installed` holds them even when the hook
        // throws.
        services.run_install = [this](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter,
                                      const std::vector<setup_info_ptr>& records) {
            installed = records;
            if (install) {
                install(reporter);
            }
        };
        services.run_uninstall = [this](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter,
                                        const std::vector<uninstall_info_ptr>& records, bool all) {
            uninstalled = records;
            if (uninstall) {
                uninstall(reporter, all);
            }
        };
        // Clearing plug-in flags is logged in `calls` so its order relative to the uninstall
        // process can be checked.
        services.clear_plugin_flags = [this] {
            ++flag_clears;
            calls.push_back("clear flags");
        };
        // Always throws after logging the call. The uninstall completion rows use this to check
        // that a failed removal does not stop the logout that follows.
        services.delete_uninstall_tool = [this] {
            ++removals;
            calls.push_back("remove uninstaller");
            throw std::runtime_error("delete_uninstall_tool_module() call error2");
        };
        services.log_out = [this] {
            ++logouts;
            calls.push_back("log out");
        };
        services.process_start_delay_ms = 10;
        return services;
    }
};

// Ends the next modal run with `code` unless something ends it first, so that a key that
// does nothing fails the test instead of leaving it waiting.
class modal_fallback {
public:
    // The timer is a member, so leaving the fallback's scope stops it. It therefore only affects
    // the modal run inside that scope. The lambda holds the wizard by reference, so the wizard
    // must outlive the fallback.
    modal_fallback(setup_wizard& wizard, int code) {
        timer_.setSingleShot(true);
        // After 5000 ms the run is ended with `code`. Each test picks a code that makes its own
        // expectation fail, so a key that did nothing shows up as a failure.
        QObject::connect(&timer_, &QTimer::timeout, [&wizard, code] { wizard.end_modal(code); });
        timer_.start(5000);
    }

private:
    QTimer timer_;
};

// The largest difference in grey level from `base` inside `area` of `picture`.
int largest_contrast(const QImage& picture, const QRect& area, const QColor& base) {
    // Both loops include area.bottom() and area.right(), and `area` must lie inside the picture.
    // For example, a white pixel against Base 0x2a (grey 42) gives 255 - 42 = 213.
    int largest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            largest = std::max(largest, std::abs(qGray(picture.pixel(x, y)) - qGray(base.rgb())));
        }
    }
    return largest;
}

// Base (0x2a grey) is the list background that listMarksShowInADarkTheme measures contrast
// against.
QPalette dark_palette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

}  // namespace

// Qt Test runs the private slots in declaration order, and data-driven slots row by row, on this
// one object.
class WizardPagesTest : public QObject {
    Q_OBJECT

    int text_top_without_note_ = 0;

private slots:
    // The close tests close the wizard window; with the default setting, closing the last window
    // would quit the application and end the test run early.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // The same wizard shows the license page twice, once agreeing and once disagreeing. The drive
    // step reads the shown text and title while the page is up, then answers. The wrapper's
    // dialog_open is expected to return true only for agreement.
    void licenceAgreeAndDisagree() {
        fake_services fakes;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        // Each pass builds a new wrapper and a new modal run on the same registered pages.
        for (const bool agree : {true, false}) {
            setup_license_dlg_rapper wrapper(u"第1条 使用許諾\r\n本ソフトウェアは…");
            QString shown;
            QString title;
            // Queued before dialog_open below, so it runs inside that run with the license page
            // selected.
            drive([&] {
                shown = wizard.license_page()->license_view()->toPlainText();
                title = wizard.window()->windowTitle();
                agree ? wizard.license_page()->onAgree() : wizard.license_page()->onDisagree();
            });
            QCOMPARE(wrapper.dialog_open(), agree);
            QVERIFY(shown.startsWith(QStringLiteral("第1条 使用許諾")));
            QCOMPARE(title, to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_LICENSE));
        }
    }

    // Checks the install list's columns, titles and initial checks, then cancels. The result still
    // holds the rows that were checked when the page ended.
    void installListRows() {
        fake_services fakes;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        const std::vector<setup_info_ptr> records = {
            setup_record(u"辞書A", u"Bundle", true, true),
            setup_record(u"辞書B", u"Bundle", true, false),
            setup_record(u"辞書C", u"Bundle", false, true),
        };
        // The wrapper is built before drive, but the run starts only at dialog_open below.
        setup_list_dlg_rapper wrapper(records);
        drive([&] {
            auto page = wizard.setup_plugins_page();
            QTableView* table = page->table();
            QCOMPARE(wizard.window()->windowTitle(),
                     to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_PLUGIN_LIST));
            QCOMPARE(table->model()->rowCount(), 3);
            QCOMPARE(table->model()->columnCount(), 4);
            // Five identifiers for four columns; the expected "" checks what column_identifier
            // gives for index 4, one past the last column.
            const char* identifiers[] = {"ENABLE", "NAME", "COPYRIGHT", "DESCRIPTION", ""};
            for (int column = 0; column < 5; ++column) {
                QCOMPARE(QString(plugin_list_data_source::column_identifier(column)),
                         QString(identifiers[column]));
            }
            QCOMPARE(table->model()->index(0, 1).data().toString(), QStringLiteral("辞書A"));
            QCOMPARE(table->model()->index(0, 2).data().toString(), QStringLiteral("(c) 辞書A"));
            QCOMPARE(table->model()->index(0, 3).data().toString(), QStringLiteral("辞書Aの説明"));
            // Checked at first only when loaded and signed.
            QVERIFY(is_checked(table, 0));
            QVERIFY(!is_checked(table, 1));
            QVERIFY(!is_checked(table, 2));
            page->onCancel();
        });
        // Cancelling is expected to end the run with dialog_open returning false.
        QVERIFY(!wrapper.dialog_open());
        // What was checked when the page ended.
        const auto result = wrapper.get_rsult();
        // Only row 0 is loaded and signed, so only it starts checked and only it is returned, even
        // after a cancel.
        QCOMPARE(result.size(), std::size_t{1});
        QCOMPARE(result[0], records[0]);
    }

    // Perl-type rows ask a question before checking, an unloaded row is refused with a message
    // naming it, and Bundle rows check silently. The result keeps list order for the rows checked
    // when Start is pressed.
    void scriptQuestionAndUnloadedPlugin() {
        fake_services fakes;
        alert_recorder recorder;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        const std::vector<setup_info_ptr> records = {
            setup_record(u"Perl辞書", u"Perl", true, false),
            setup_record(u"壊れた辞書", u"Perl", false, false),
            setup_record(u"辞書", u"Bundle", true, false),
        };
        setup_list_dlg_rapper wrapper(records);
        drive([&] {
            QTableView* table = wizard.setup_plugins_page()->table();
            // The script question; the cancel answer leaves the row unchecked.
            recorder.answers = {message_box_answer::cancel};
            click_check(table, 0);
            QVERIFY(!is_checked(table, 0));
            QCOMPARE(recorder.alerts.size(), std::size_t{1});
            QVERIFY(recorder.alerts[0].text == RUVO_PLUGIN_SETUP_ALERT_MESSAGE_SCRIPT_PLUGIN);
            QVERIFY(recorder.alerts[0].buttons == message_box_buttons::ok_cancel);
            // "OK" checks it.
            recorder.answers = {message_box_answer::ok};
            click_check(table, 0);
            QVERIFY(is_checked(table, 0));
            QCOMPARE(recorder.alerts.size(), std::size_t{2});
            // A second click unchecks without a question.
            click_check(table, 0);
            QVERIFY(!is_checked(table, 0));
            QCOMPARE(recorder.alerts.size(), std::size_t{2});
            // A plug-in that did not load cannot be checked, whatever the answer.
            click_check(table, 1);
            QVERIFY(!is_checked(table, 1));
            QCOMPARE(recorder.alerts.size(), std::size_t{3});
            QVERIFY(
                recorder.alerts[2].text ==
                u"［壊れた辞書］はインストール要件を満たしていないため、インストールできません。");
            QVERIFY(recorder.alerts[2].buttons == message_box_buttons::ok);
            // A bundle is checked without a question.
            click_check(table, 2);
            QVERIFY(is_checked(table, 2));
            QCOMPARE(recorder.alerts.size(), std::size_t{3});
            // Row 0 was left unchecked above; checking it again with OK queued makes the result
            // hold rows 0 and 2.
            recorder.answers = {message_box_answer::ok};
            click_check(table, 0);
            // onStart with no queued prompt answer is granted by the fake, so the run ends as
            // started.
            wizard.setup_plugins_page()->onStart();
        });
        // Starting is expected to make dialog_open return true.
        QVERIFY(wrapper.dialog_open());
        const auto result = wrapper.get_rsult();
        QCOMPARE(result.size(), std::size_t{2});
        QCOMPARE(result[0], records[0]);
        QCOMPARE(result[1], records[2]);
    }

    // Start with nothing checked only alerts. With a row checked, it prompts for a password; a
    // refused prompt keeps the page, and a granted one starts.
    void startNeedsAChoiceAndTheRight() {
        fake_services fakes;
        alert_recorder recorder;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        const std::vector<setup_info_ptr> records = {setup_record(u"辞書", u"Bundle", true, false)};
        setup_list_dlg_rapper wrapper(records);
        // The first prompt is refused and the second granted.
        fakes.authorization_answers = {false, true};
        int authorizations_after_refusal = -1;
        bool visible_after_refusal = false;
        drive([&] {
            auto page = wizard.setup_plugins_page();
            // Nothing checked: the selection alert and no password prompt.
            QTest::mouseClick(page->start_button(), Qt::LeftButton);
            QCOMPARE(recorder.alerts.size(), std::size_t{1});
            QVERIFY(recorder.alerts[0].text ==
                    PLUGIN_SETUP_SELECT_DIALOG_ERROR_MESSAGE_PLUGIN_NO_SELECT);
            QCOMPARE(fakes.authorizations, 0);
            // A dismissed prompt leaves the page as it was, without a message.
            click_check(page->table(), 0);
            QTest::mouseClick(page->start_button(), Qt::LeftButton);
            authorizations_after_refusal = fakes.authorizations;
            // A snapshot taken right after the refused prompt: window shown, list page still
            // selected, row still checked.
            visible_after_refusal = wizard.window()->isVisible() &&
                                    wizard.selected_page() == page->page() &&
                                    is_checked(page->table(), 0);
            // The second click is queued for a later turn of the event loop instead of being made
            // inside this step.
            QTimer::singleShot(0, [&] {
                QTest::mouseClick(wizard.setup_plugins_page()->start_button(), Qt::LeftButton);
            });
        });
        QVERIFY(wrapper.dialog_open());
        QCOMPARE(authorizations_after_refusal, 1);
        QVERIFY(visible_after_refusal);
        QCOMPARE(fakes.authorizations, 2);
        // Only the selection alert was shown; the refused prompt added none.
        QCOMPARE(recorder.alerts.size(), std::size_t{1});
    }

    // The uninstall list starts with every row unchecked and toggles without any question, even
    // for a name containing "Perl", because uninstall records carry no type.
    void uninstallListTogglesWithoutQuestion() {
        fake_services fakes;
        alert_recorder recorder;
        setup_wizard wizard(true, fakes.make());
        wizard.register_pages();
        const std::vector<uninstall_info_ptr> records = {uninstall_record(u"Perl辞書"),
                                                         uninstall_record(u"辞書")};
        uninstall_list_dlg_rapper wrapper(records);
        drive([&] {
            auto page = wizard.uninstall_plugins_page();
            QCOMPARE(wizard.window()->windowTitle(),
                     to_qstring(RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PLUGIN_LIST));
            // Both rows begin unchecked, unlike install rows that are loaded and signed.
            QVERIFY(!is_checked(page->table(), 0) && !is_checked(page->table(), 1));
            page->onStart();
            QCOMPARE(recorder.alerts.size(), std::size_t{1});
            QVERIFY(recorder.alerts[0].text ==
                    PLUGIN_UNINSTALL_SELECT_DIALOG_ERROR_MESSAGE_PLUGIN_NO_SELECT);
            QCOMPARE(fakes.authorizations, 0);
            // Row 1 is checked, then row 0 is checked and unchecked again, leaving only row 1.
            click_check(page->table(), 1);
            click_check(page->table(), 0);
            click_check(page->table(), 0);
            QVERIFY(!is_checked(page->table(), 0) && is_checked(page->table(), 1));
            QCOMPARE(recorder.alerts.size(), std::size_t{1});
            // The second Start has a checked row, so it prompts once and starts.
            page->onStart();
        });
        QVERIFY(wrapper.dialog_open());
        QCOMPARE(fakes.authorizations, 1);
        const auto result = wrapper.get_rsult();
        QCOMPARE(result.size(), std::size_t{1});
        QCOMPARE(result[0], records[1]);
    }

    // The progress page during an install run: its title, an indeterminate bar, the reporter's
    // message, and an event loop that keeps turning while the fake process runs. Afterwards the
    // text is expected to be cleared and the bar to have maximum 1.
    void installProgressRunsTheProcess() {
        fake_services fakes;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        const std::vector<setup_info_ptr> records = {setup_record(u"辞書", u"Bundle", true, true)};
        QString shown_message;
        QString title;
        // Kept at -1 so an assertion fails if the hook never ran.
        int busy_maximum = -1;
        bool timer_fired = false;
        fakes.install = [&](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter) {
            title = wizard.window()->windowTitle();
            // Read before process_start, so the bar is expected to be indeterminate (maximum 0)
            // from the moment the page shows.
            busy_maximum = wizard.setup_progress_page()->indicator()->maximum();
            reporter->process_start();
            reporter->set_progress_message(u"インストール処理を実行中…");
            // Read right after set_progress_message, to check that the label takes the text at
            // once.
            shown_message = wizard.setup_progress_page()->text_field()->text();
            reporter->set_progress_rate(50);
            // Long work keeps the event loop turning through the command runner's pump.
            QTimer::singleShot(0, [&] { timer_fired = true; });
            // run_command collects the command's output in these buffers; the test does not read
            // them.
            std::vector<char> out;
            std::vector<char> err;
            utility::run_command(u"sleep 0.2", u"", out, err, true);
            reporter->process_end(process_result::logout);
        };
        setup_progress_dlg_rapper wrapper(records);
        QVERIFY(!wrapper.dialog_open());  // the page ends its run with 0
        // The result comes from the reporter's process_end.
        QCOMPARE(wrapper.get_progress_result(), process_result::logout);
        QCOMPARE(fakes.installed, records);
        QCOMPARE(title, to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_PROGRESS));
        QCOMPARE(shown_message, QStringLiteral("インストール処理を実行中…"));
        QCOMPARE(busy_maximum, 0);  // indeterminate while the process runs
        QVERIFY(timer_fired);
        // After the run ends, the message label is expected to be empty and the bar to be back at
        // maximum 1.
        QVERIFY(wizard.setup_progress_page()->text_field()->text().isEmpty());
        QCOMPARE(wizard.setup_progress_page()->indicator()->maximum(), 1);
        // An install run never clears plug-in flags; only the uninstall path does.
        QCOMPARE(fakes.flag_clears, 0);
    }

    // An uninstall run passes the `all` flag through to the process and hands over the records.
    // The expected call order has the hook's "process start" before "clear flags".
    void uninstallProgressClearsFlagsFirst() {
        fake_services fakes;
        setup_wizard wizard(true, fakes.make());
        wizard.register_pages();
        const std::vector<uninstall_info_ptr> records = {uninstall_record(u"辞書")};
        bool all_given = false;
        fakes.uninstall = [&](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter, bool all) {
            all_given = all;
            fakes.calls.push_back("process start");
            reporter->process_start();
            // A failed result is reported, and the wrapper is expected to return it unchanged.
            reporter->process_end(process_result::failed);
        };
        // true here is the `all` argument, checked as all_given below.
        uninstall_progress_dlg_rapper wrapper(records, true);
        QVERIFY(!wrapper.dialog_open());
        QCOMPARE(wrapper.get_progress_result(), process_result::failed);
        QVERIFY(all_given);
        QCOMPARE(fakes.uninstalled, records);
        // "process start" is logged by the hook itself, before the reporter call, so this fixes
        // where the flag clear falls relative to the process.
        QCOMPARE(fakes.calls, (std::vector<std::string>{"process start", "clear flags"}));
        QCOMPARE(wizard.window()->windowTitle(),
                 to_qstring(RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PROGRESS));
    }

    // A process that throws instead of calling process_end is expected to leave the result failed,
    // with no open dialog.
    void progressWithoutAnEndIsAnError() {
        fake_services fakes;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        fakes.install = [](std::unique_ptr<abstract_ruvo_plugin_progress>&) {
            throw std::runtime_error("unexpected");
        };
        // An empty record list is enough here, because the hook throws before it looks at the
        // records.
        setup_progress_dlg_rapper wrapper({});
        QVERIFY(!wrapper.dialog_open());
        QCOMPARE(wrapper.get_progress_result(), process_result::failed);
    }

    // Columns: the result code, the expected completion text, the button caption, the expected
    // logout count, and how far the text sits below its top in row "0".
    void installCompletion_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("logouts");
        QTest::addColumn<int>("offset");
        const QString quit = QStringLiteral("終了");
        // Row "0" must come first: installCompletion stores its text top as the baseline for the
        // later rows.
        QTest::newRow("0") << 0 << to_qstring(RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS) << quit
                           << 0 << 0;
        QTest::newRow("1") << 1
                           << to_qstring(
                                  RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART)
                           << QStringLiteral("ログアウト（表）") << 1 << 20;
        QTest::newRow("2")
            << 2
            << to_qstring(
                   RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RUN_NEXT_APPLICATION)
            << quit << 0 << 20;
        QTest::newRow("3") << 3 << to_qstring(RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_ERROR) << quit
                           << 0 << 0;
        // A code outside 0–3 is expected to give an empty text and the plain quit button.
        QTest::newRow("other") << 7 << QString() << quit << 0 << 0;
    }

    // Shows the install completion page for a code, reads its title, label, button, logout need
    // and text position, then presses the button.
    void installCompletion() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, button);
        QFETCH(int, logouts);
        QFETCH(int, offset);
        fake_services fakes;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        // The int is cast to process_result, so row "other" passes 7 unchanged.
        setup_quit_dlg_rapper wrapper(static_cast<process_result>(code));
        QString title;
        QString label;
        QString shown_button;
        bool require_logout = false;
        int text_top = 0;
        drive([&] {
            auto page = wizard.setup_quit_page();
            title = wizard.window()->windowTitle();
            label = page->text_field()->text();
            shown_button = page->quit_button()->text();
            require_logout = page->require_logout();
            // The label's y position, compared across rows to see the text move down.
            text_top = page->text_field()->y();
            QTest::mouseClick(page->quit_button(), Qt::LeftButton);
        });
        QVERIFY(!wrapper.dialog_open());
        QCOMPARE(title, to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_QUIT));
        QCOMPARE(to_qstring(wizard.setup_quit_page()->text()), text);
        // text() keeps "\r\n" line breaks, while the label is expected to show them as "\n".
        QCOMPARE(label, QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(shown_button, button);
        // Only code 1 needs a logout, and only then does the button press log out (logouts 1).
        QCOMPARE(require_logout, code == 1);
        QCOMPARE(fakes.logouts, logouts);
        // The text moves down for a note below its first line.
        if (code == 0) {
            // The member persists across rows because the same test object runs them all, so row
            // "0" must run before the others.
            text_top_without_note_ = text_top;
        }
        // For example, codes 1 and 2 expect the label 20 px lower than in row "0"; codes 0, 3 and
        // 7 expect no shift.
        QCOMPARE(text_top - text_top_without_note_, offset);
    }

    // Columns: the result code, whether the uninstaller removal was requested, the expected text,
    // and the expected service calls in order.
    void uninstallCompletion_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("0") << 0 << true
                           << to_qstring(RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_SUCCESS)
                           << QStringList();
        QTest::newRow("1 keep")
            << 1 << false
            << to_qstring(RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART)
            << QStringList{QStringLiteral("log out")};
        // A failed removal does not stop the logout.
        QTest::newRow("1 remove")
            << 1 << true
            << to_qstring(RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART)
            << QStringList{QStringLiteral("remove uninstaller"), QStringLiteral("log out")};
        // Code 2 is expected to give an empty text and no calls, even with removal requested.
        QTest::newRow("2") << 2 << true << QString() << QStringList();
        QTest::newRow("3") << 3 << true
                           << to_qstring(RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_ERROR)
                           << QStringList();
    }

    // Requests removal when the row asks for it, shows the uninstall completion page, presses its
    // button, then compares the logged calls in order.
    void uninstallCompletion() {
        QFETCH(int, code);
        QFETCH(bool, remove);
        QFETCH(QString, text);
        QFETCH(QStringList, calls);
        fake_services fakes;
        setup_wizard wizard(true, fakes.make());
        wizard.register_pages();
        // Set before the run, so the page already knows about the removal when its button is
        // pressed.
        if (remove) {
            wizard.uninstall_quit_page()->set_delete_uninstall_tool_module();
        }
        uninstall_quit_dlg_rapper wrapper(static_cast<process_result>(code));
        drive([&] {
            QTest::mouseClick(wizard.uninstall_quit_page()->quit_button(), Qt::LeftButton);
        });
        QVERIFY(!wrapper.dialog_open());
        QCOMPARE(wizard.window()->windowTitle(),
                 to_qstring(RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_QUIT));
        QCOMPARE(to_qstring(wizard.uninstall_quit_page()->text()), text);
        QStringList seen;
        for (const auto& call : fakes.calls) {
            seen << QString::fromStdString(call);
        }
        // Row "0" expects no calls even with removal requested; only code 1 is expected to remove
        // and then log out.
        QCOMPARE(seen, calls);
    }

    // A wizard with no run in progress is expected to grant a quit without showing anything.
    void quitWithoutARunIsGranted() {
        fake_services fakes;
        setup_wizard wizard(false, fakes.make());
        QVERIFY(!wizard.is_running());
        // Called without register_pages.
        QVERIFY(wizard.applicationShouldTerminate());
    }

    void closeOnACompletionPageThatNeedsALogout_data() {
        QTest::addColumn<bool>("uninstall");
        QTest::addColumn<QString>("message");
        QTest::newRow("install") << false
                                 << to_qstring(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_REQUIRE_LOGOUT);
        QTest::newRow("uninstall")
            << true << to_qstring(RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_REQUIRE_LOGOUT);
    }

    // On a completion page that needs a logout, both the window close and the application quit are
    // expected to be refused, each showing the logout reminder. Pressing the button then logs out
    // once, without ending the run as terminating.
    void closeOnACompletionPageThatNeedsALogout() {
        QFETCH(bool, uninstall);
        QFETCH(QString, message);
        fake_services fakes;
        alert_recorder recorder;
        setup_wizard wizard(uninstall, fakes.make());
        wizard.register_pages();
        // Marks a run as in progress, which the close and quit checks consult.
        wizard.set_running(true);
        bool closed = true;
        bool still_visible = false;
        bool quit_granted = true;
        drive([&] {
            // close() returns false when the close event is ignored.
            closed = wizard.window()->close();
            still_visible = wizard.window()->isVisible();
            quit_granted = wizard.applicationShouldTerminate();
            QTest::mouseClick(uninstall ? wizard.uninstall_quit_page()->quit_button()
                                        : wizard.setup_quit_page()->quit_button(),
                              Qt::LeftButton);
        });
        // The wrapper is a temporary; its dialog_open starts the completion run with a logout
        // result, during which the drive step runs.
        const bool opened = uninstall
                                ? uninstall_quit_dlg_rapper(process_result::logout).dialog_open()
                                : setup_quit_dlg_rapper(process_result::logout).dialog_open();
        QVERIFY(!opened);
        QVERIFY(!closed);
        QVERIFY(still_visible);
        QVERIFY(!quit_granted);
        // Two reminders: one from the refused close and one from the refused quit.
        QCOMPARE(recorder.alerts.size(), std::size_t{2});
        for (const auto& alert : recorder.alerts) {
            QCOMPARE(to_qstring(alert.text), message);
        }
        // Only the button press logs out; the refused close and quit do not.
        QCOMPARE(fakes.logouts, 1);
        QVERIFY(!wizard.is_terminating());
    }

    // After a success with no logout needed, closing the window is expected to be accepted, end
    // the run and mark the wizard as terminating, with no alert.
    void closeAfterASuccessWithoutLogoutEndsTheRun() {
        fake_services fakes;
        alert_recorder recorder;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        wizard.set_running(true);
        bool closed = false;
        drive([&] { closed = wizard.window()->close(); });
        // The close made inside the run is expected to end it, so dialog_open returns false.
        QVERIFY(!setup_quit_dlg_rapper(process_result::ok).dialog_open());
        QVERIFY(closed);
        QVERIFY(wizard.is_terminating());
        QVERIFY(recorder.alerts.empty());
        QCOMPARE(fakes.logouts, 0);
    }

    // While the process runs, close, quit and terminate are all expected to be refused. The
    // process still reports its own result.
    void closeAndQuitDuringProgressAreRefused() {
        fake_services fakes;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        wizard.set_running(true);
        bool closed = true;
        bool visible = false;
        bool quit_granted = true;
        // The hook runs while the progress page is up, so every request below is made mid-process.
        fakes.install = [&](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter) {
            closed = wizard.window()->close();
            visible = wizard.window()->isVisible();
            quit_granted = wizard.applicationShouldTerminate();
            wizard.terminate();  // the Quit action
            // The run ends normally after the refused requests, with the result the process
            // reported.
            reporter->process_end(process_result::logout);
        };
        setup_progress_dlg_rapper wrapper({});
        QVERIFY(!wrapper.dialog_open());
        QVERIFY(!closed);
        QVERIFY(visible);
        QVERIFY(!quit_granted);
        QVERIFY(!wizard.is_terminating());
        QCOMPARE(wrapper.get_progress_result(), process_result::logout);
    }

    // Ctrl+Q on the list page is expected to end the run quietly: the list returns false, the
    // window hides, and the wizard is marked terminating.
    void quitActionOnTheListEndsTheRunQuietly() {
        fake_services fakes;
        alert_recorder recorder;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        wizard.set_running(true);
        drive([&] {
            // The window's Quit action (Ctrl+Q).
            for (QAction* action : wizard.window()->actions()) {
                // Any window action with this shortcut is triggered, as if the key had been
                // pressed.
                if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
                    action->trigger();
                }
            }
        });
        // The list is built after drive, so the shortcut fires inside this run.
        setup_list_dlg_rapper list({setup_record(u"辞書", u"Bundle", true, true)});
        QVERIFY(!list.dialog_open());
        QVERIFY(wizard.is_terminating());
        QVERIFY(!wizard.window()->isVisible());
        // The rest of the run opens no page and shows no alert.
        QVERIFY(!setup_quit_dlg_rapper(process_result::ok).dialog_open());
        // A direct message_box call after termination is expected to reach no handler, so the
        // recorder stays empty.
        utility::message_box(u"インストールを中止しました。", u"");
        QVERIFY(recorder.alerts.empty());
    }

    // Clicks, keys and close requests that come while the process runs are dropped: delivered
    // later, they would press the completion page's logout button, which sits where the start
    // button was, or ask for the logout reminder.
    void inputDuringProgressIsDropped_data() {
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("install") << false;
        QTest::newRow("uninstall") << true;
    }
    // Starts a run, then queues clicks, keys and a close while the process runs. Those queued
    // events are delivered on the completion page, and none of them may log out, alert, close or
    // terminate.
    void inputDuringProgressIsDropped() {
        QFETCH(bool, uninstall);
        fake_services fakes;
        alert_recorder recorder;
        setup_wizard wizard(uninstall, fakes.make());
        wizard.register_pages();
        wizard.set_running(true);
        // All queued input is aimed at the top-level window, and positions are kept in its
        // coordinates.
        QWidget* const window = wizard.window();

        // The start button's centre in window coordinates, compared later with the logout button's
        // area.
        QPoint start_at;
        drive([&] {
            QPushButton* start = uninstall ? wizard.uninstall_plugins_page()->start_button()
                                           : wizard.setup_plugins_page()->start_button();
            if (uninstall) {
                // Uninstall rows start unchecked; without a checked row, Start would alert instead
                // of starting.
                click_check(wizard.uninstall_plugins_page()->table(), 0);
            }
            // mapTo converts the button's centre into the window's coordinates.
            start_at = start->mapTo(window, start->rect().center());
            QTest::mouseClick(start, Qt::LeftButton);
        });
        // Starting the list returns true, and the progress run below follows.
        const bool started =
            uninstall ? uninstall_list_dlg_rapper({uninstall_record(u"辞書")}).dialog_open()
                      : setup_list_dlg_rapper({setup_record(u"辞書", u"Bundle", true, true)})
                            .dialog_open();
        QVERIFY(started);

        // Queues two clicks at the start button's spot, Return, Space, Ctrl+Q and a close request
        // on the window.
        const auto user_presses_everything = [&] {
            // The clicks are queued at the button's old position, not sent to the button widget.
            ruvo_test::queue_click(window, start_at, 2);
            ruvo_test::queue_key(window, Qt::Key_Return);
            ruvo_test::queue_key(window, Qt::Key_Space);
            ruvo_test::queue_key(window, Qt::Key_Q, Qt::ControlModifier);
            ruvo_test::queue_close(window);
        };
        // Queues the input once before the command and once after its last pump. This covers input
        // delivered during the process as well as input still waiting when it ends.
        const auto process = [&](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter) {
            reporter->process_start();
            user_presses_everything();
            std::vector<char> out;
            std::vector<char> err;
            utility::run_command(u"sleep 0.2", u"", out, err, true);  // pumps meanwhile
            user_presses_everything();                                // and after its last turn
            reporter->process_end(process_result::logout);
        };
        // Both hooks share the same process, so each row differs only in which wizard mode runs
        // it.
        fakes.install = process;
        fakes.uninstall = [&](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter, bool) {
            process(reporter);
        };
        // The progress result is checked, but dialog_open's return value is not.
        if (uninstall) {
            uninstall_progress_dlg_rapper progress({}, false);
            progress.dialog_open();
            QCOMPARE(progress.get_progress_result(), process_result::logout);
        } else {
            setup_progress_dlg_rapper progress({});
            progress.dialog_open();
            QCOMPARE(progress.get_progress_result(), process_result::logout);
        }

        // Filled in from inside the completion run below, then checked after it ends.
        QRect logout_area;
        QWidget* shown = nullptr;
        QString button_text;
        drive([&] {
            QPushButton* quit = uninstall ? wizard.uninstall_quit_page()->quit_button()
                                          : wizard.setup_quit_page()->quit_button();
            // The logout button's area in window coordinates; it is expected to contain start_at.
            logout_area = QRect(quit->mapTo(window, QPoint(0, 0)), quit->size());
            button_text = quit->text();
            // Releases everything that was queued during the process, now that the completion page
            // shows.
            ruvo_test::deliver_queued_input();
            shown = wizard.selected_page();
            // Nothing pressed the button, so the run is ended here with 0.
            wizard.end_modal(0);
        });
        QVERIFY(uninstall ? !uninstall_quit_dlg_rapper(process_result::logout).dialog_open()
                          : !setup_quit_dlg_rapper(process_result::logout).dialog_open());
        QCOMPARE(button_text, QStringLiteral("ログアウト（表）"));
        // The clicks went where the logout button is now.
        QVERIFY(logout_area.contains(start_at));
        // The completion page is expected to still be selected after the input.
        QCOMPARE(shown, uninstall ? wizard.uninstall_quit_page()->page()
                                  : wizard.setup_quit_page()->page());
        // No logout, alert or termination means every queued event was dropped.
        QCOMPARE(fakes.logouts, 0);
        QCOMPARE(recorder.alerts.size(), std::size_t{0});
        QVERIFY(!wizard.is_terminating());
        QVERIFY(window->isVisible());
    }

    // The list has the focus: Space toggles the current row, Enter presses the start button,
    // Escape キャンセル.
    void keyboardOnTheLists_data() {
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("install") << false;
        QTest::newRow("uninstall") << true;
    }
    // The list takes the focus when shown. Down then Space checks row 1, and Return presses Start,
    // which prompts once. A second run is cancelled with Escape, without any prompt or alert.
    void keyboardOnTheLists() {
        QFETCH(bool, uninstall);
        fake_services fakes;
        alert_recorder recorder;
        setup_wizard wizard(uninstall, fakes.make());
        wizard.register_pages();
        // The same table widget is reused by both runs of this wizard.
        QTableView* const table = uninstall ? wizard.uninstall_plugins_page()->table()
                                            : wizard.setup_plugins_page()->table();
        // Each call builds a new wrapper and runs the list modally. Install row B is not signed,
        // so it starts unchecked; uninstall rows all start unchecked.
        const auto open_list = [&] {
            return uninstall
                       ? uninstall_list_dlg_rapper(
                             {uninstall_record(u"辞書A"), uninstall_record(u"辞書B")})
                             .dialog_open()
                       : setup_list_dlg_rapper({setup_record(u"辞書A", u"Bundle", true, true),
                                                setup_record(u"辞書B", u"Bundle", true, false)})
                             .dialog_open();
        };
        QWidget* focused = nullptr;
        bool second_checked = false;
        {
            // If Return did nothing, code 0 ends the run and the expected true fails.
            const modal_fallback fallback(wizard, 0);
            drive([&] {
                focused = wizard.window()->focusWidget();
                // Down moves the current row from 0 to 1, so Space toggles row 1.
                QTest::keyClick(table, Qt::Key_Down);
                QTest::keyClick(table, Qt::Key_Space);
                second_checked = is_checked(table, 1);
                QTest::keyClick(table, Qt::Key_Return);
            });
            QVERIFY(open_list());
        }
        QCOMPARE(focused, static_cast<QWidget*>(table));
        QVERIFY(second_checked);
        // Return pressed Start once, with one granted prompt.
        QCOMPARE(fakes.authorizations, 1);
        {
            // If Escape did nothing, code 1 ends the run and the expected false fails.
            const modal_fallback fallback(wizard, 1);
            drive([&] { QTest::keyClick(table, Qt::Key_Escape); });
            QVERIFY(!open_list());
        }
        // Escape only cancels, so no new prompt is counted.
        QCOMPARE(fakes.authorizations, 1);
        QVERIFY(recorder.alerts.empty());
    }

    // Enter agrees on the license and presses 終了 on the completion page; Escape does nothing
    // where there is no キャンセル.
    void keyboardOnLicenseAndCompletion() {
        // Enter agrees on the license page; Escape is pressed first and must do nothing there.
        fake_services fakes;
        setup_wizard wizard(false, fakes.make());
        wizard.register_pages();
        QWidget* focused = nullptr;
        {
            const modal_fallback fallback(wizard, 0);
            drive([&] {
                focused = wizard.window()->focusWidget();
                // Keys go to the focused widget when there is one, otherwise to the window.
                QWidget* keys = focused != nullptr ? focused : wizard.window();
                QTest::keyClick(keys, Qt::Key_Escape);
                QTest::keyClick(keys, Qt::Key_Return);
            });
            // True is expected because Return agreed; if the keys did nothing, the fallback's 0
            // would end the run first.
            QVERIFY(setup_license_dlg_rapper(u"第1条").dialog_open());
        }
        QCOMPARE(focused, static_cast<QWidget*>(wizard.license_page()->license_view()));
        {
            // Code 7 is an unknown result, so a Return that did nothing fails the expected false.
            const modal_fallback fallback(wizard, 7);
            drive([&] {
                focused = wizard.window()->focusWidget();
                QTest::keyClick(focused != nullptr ? focused : wizard.window(), Qt::Key_Return);
            });
            // Return on the quit button is expected to end the completion run.
            QVERIFY(!setup_quit_dlg_rapper(process_result::ok).dialog_open());
        }
        // On the completion page, the quit button takes the focus.
        QCOMPARE(focused, static_cast<QWidget*>(wizard.setup_quit_page()->quit_button()));
        QCOMPARE(fakes.logouts, 0);
    }

    // An unchecked box and the focus mark show against a dark list.
    void listMarksShowInADarkTheme() {
        // Measures the rendered uninstall list under a dark palette. Row 0's unchecked box must
        // stand out, and the focus mark on the current cell must show while another cell shows
        // none.
        fake_services fakes;
        setup_wizard wizard(true, fakes.make());
        wizard.register_pages();
        const QPalette dark = dark_palette();
        int box_contrast = 0;
        int current_mark = 0;
        int other_mark = 0;
        drive([&] {
            QTableView* table = wizard.uninstall_plugins_page()->table();
            // The palette is set on the table only, not on the whole window.
            table->setPalette(dark);
            wizard.window()->activateWindow();
            // QTRY_VERIFY processes events until the table has the focus, or fails after its
            // timeout.
            QTRY_VERIFY(table->hasFocus());
            const QImage picture = table->viewport()->grab().toImage();
            // On a scaled display the grabbed image has more pixels than widget coordinates, so
            // every rectangle is scaled by this ratio.
            const qreal scale = picture.devicePixelRatio();
            const auto in_picture = [scale](const QRect& rect) {
                return QRect((QRectF(rect).topLeft() * scale).toPoint(),
                             (QSizeF(rect.size()) * scale).toSize());
            };
            // Row 0 column 0 is the current cell with the focus, holding row 0's unchecked box.
            const QRect current = in_picture(table->visualRect(check_cell(table, 0)));
            // Row 1 column 1 is a cell without the focus, used as the comparison.
            const QRect other = in_picture(table->visualRect(table->model()->index(1, 1)));
            // Shrinking by 4 px on each side keeps the cell's border out of the measured area.
            box_contrast = largest_contrast(picture, current.adjusted(4, 4, -4, -4),
                                            dark.color(QPalette::Base));
            // A 4 × 2 px strip at the top of a cell, starting 4 px in, where the focus mark is
            // looked for.
            const auto edge = [&](const QRect& cell) {
                return largest_contrast(picture, QRect(cell.left() + 4, cell.top(), 4, 2),
                                        dark.color(QPalette::Base));
            };
            current_mark = edge(current);
            other_mark = edge(other);
            // The drive step ends the run itself, since the test checks only the measurements and
            // not dialog_open's value.
            wizard.end_modal(0);
        });
        // The two records make sure there is a row 1.
        uninstall_list_dlg_rapper({uninstall_record(u"辞書A"), uninstall_record(u"辞書B")})
            .dialog_open();
        // Thresholds: at least 100 grey levels for the box and at least 40 for the focus mark, but
        // under 20 on the cell without the focus. The failure message prints the measured value.
        QVERIFY2(box_contrast >= 100, qPrintable(QString::number(box_contrast)));
        QVERIFY2(current_mark >= 40, qPrintable(QString::number(current_mark)));
        QVERIFY2(other_mark < 20, qPrintable(QString::number(other_mark)));
    }

    // The alerts' title bar shows the mode's alert title, the alert's text stays its main text.
    void alertsCarryTheModesTitle_data() {
        QTest::addColumn<bool>("uninstall");
        QTest::addColumn<QString>("title");
        QTest::newRow("install") << false
                                 << QStringLiteral("RUVOダイレクト プラグイン セットアップ");
        QTest::newRow("uninstall")
            << true << QStringLiteral("RUVOダイレクト プラグイン アンインストール");
    }
    // With the Qt message box handler installed, wizard_alert shows a real QMessageBox. Its window
    // title is expected to be the mode's title, and its text the alert message.
    void alertsCarryTheModesTitle() {
        QFETCH(bool, uninstall);
        QFETCH(QString, title);
        // Replaces the handler, so alerts from here on show real message boxes.
        gui::install_qt_message_box();
        fake_services fakes;
        QString shown_title;
        QString shown_text;
        {
            // Constructed without register_pages; the alert only needs the wizard to exist for its
            // mode. The block destroys it before the handler is reset.
            setup_wizard wizard(uninstall, fakes.make());
            QTimer::singleShot(0, [&] {
                // The box is modal, so the timer finds it as the active modal widget and answers
                // it by clicking its first button.
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box != nullptr) {
                    shown_title = box->windowTitle();
                    shown_text = box->text();
                    QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
                }
            });
            // Returns once the timer's click closes the box.
            wizard_alert(u"プラグインを選択してください。");
        }
        // Replaces the handler that install_qt_message_box set, so later alerts do not open real
        // message boxes.
        utility::set_message_box_handler(nullptr);
        QCOMPARE(shown_title, title);
        QCOMPARE(shown_text, QStringLiteral("プラグインを選択してください。"));
    }

    // The window icon comes from the application's resources.
    void windowIconFromTheResources() {
        // An unknown resource name is expected to fail and leave the application icon null. No
        // earlier slot installs an icon.
        QVERIFY(!gui::install_application_icon("missing.png"));
        QVERIFY(QApplication::windowIcon().isNull());
        QVERIFY(gui::install_application_icon("ruvo-plugin-setup-tool.png"));
        QVERIFY(!QApplication::windowIcon().isNull());
        // The first size the icon lists is expected to be 128 × 128.
        QCOMPARE(QApplication::windowIcon().availableSizes().value(0), QSize(128, 128));
    }

    // Once the wizard has been destroyed, current() is expected to be null. The wrappers are then
    // expected to open nothing and report failure instead of showing pages.
    void noPagesWithoutARegisteredWizard() {
        {
            fake_services fakes;
            setup_wizard wizard(false, fakes.make());
            wizard.register_pages();
        }
        // The destroyed wizard was registered, so this checks that destroying it clears current().
        QVERIFY(setup_wizard::current() == nullptr);
        QVERIFY(!setup_license_dlg_rapper(u"").dialog_open());
        // Without a wizard, the progress wrapper is expected to report failed.
        QCOMPARE(setup_progress_dlg_rapper({}).get_progress_result(), process_result::failed);
    }
};

QTEST_MAIN(WizardPagesTest)
#include "wizard_pages_test.moc"
