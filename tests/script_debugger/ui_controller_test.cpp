// The debugger's controller with its real window (offscreen) and real interpreters: listing
// the plug-in folder, the checks of the typed text, what a run shows and what it changes.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "queued_input.hpp"
#include "ruvo/manager_prefs/manager_preference_data.hpp"
#include "ruvo/platform/command_runner.hpp"
#include "ruvo/platform/message_box.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/script_debugger/plugin_module_finder.hpp"
#include "ruvo/script_debugger/ui_controller.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace ruvo_plugin;
using debugger::ui_controller;

// Registers std::u16string with Qt's type system so QTest::addColumn and QFETCH can carry it in
// the data-driven checks of extension matching.
Q_DECLARE_METATYPE(std::u16string)

namespace {

// Echoes the typed text as its one candidate and reports the request on standard error.
const char* const ECHO_PL = R"(package Ruvo_plugin;
use strict;
use warnings;
use utf8;
binmode STDERR, ':encoding(UTF-8)';
sub run_process {
    my ($r) = @_;
    print STDERR join(' ', map { "$_=[" . $r->{$_} . ']' }
        qw(composition_string reading_string proxy_name proxy_port proxy_username proxy_password)), "\n";
    return {candidate => [{hyoki => $r->{composition_string}}]};
}
1;
)";

// The hash literal in the returned value is never closed, so Perl cannot compile the file. The
// marker line sits inside run_process, so the marker file can only appear if the plug-in's own
// code actually ran.
const char* const SYNTAX_ERROR_PL = R"(package Ruvo_plugin;
sub run_process {
    my ($r) = @_;
    open my $out, '>', $ENV{RUVO_TEST_MARKER}; print $out "ran\n"; close $out;
    return {candidate => [{hyoki => 'x'}]
}
1;
)";

// Writes Shift_JIS bytes to standard error between two readable lines.
const char* const SJIS_PY = R"(import sys
def ruvo_plugin_run_process(request):
    sys.stderr.write("before\n")
    sys.stderr.flush()
    sys.stderr.buffer.write(b"\x82\xa0\x82\xa2\n")
    sys.stderr.buffer.flush()
    sys.stderr.write("after-sjis\n")
    return {"candidate": [{"hyoki": "py:" + request["composition_string"]}]}
)";

// Takes a while and counts its runs in a file.
const char* const SLOW_PL = R"(package Ruvo_plugin;
sub run_process {
    open my $out, '>>', $ENV{RUVO_TEST_MARKER}; print $out "run\n"; close $out;
    select(undef, undef, undef, 0.8);
    return {candidate => [{hyoki => 'slow'}]};
}
1;
)";

// Passes the runner's check, which does not load the file, but does not compile.
const char* const BROKEN_PL = "package Ruvo_plugin;\nsub run_process {\n    return {\n}\n1;\n";
// Like the Perl text, the Python and Ruby texts leave a brace open, so each interpreter's compile
// step fails with its own message.
const char* const BROKEN_PY = "def ruvo_plugin_run_process(request):\n    return {\n";
const char* const BROKEN_RB = "def ruvo_plugin_run_process(request)\n  return {\n";

// Outlasts a short time limit.
const char* const SLEEPY_PL = R"(package Ruvo_plugin;
sub run_process { sleep 5; return {candidate => [{hyoki => 'late'}]}; }
1;
)";

// Converts UTF-16 to UTF-8 through QString, so names and folders returned by the finder can be
// compared with std::string paths such as plugins().string().
std::string u8(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

}  // namespace

// Every slot shares the one controller from getInstance, so window state and the selected script
// carry from one test to the next. QtTest runs private slots in declaration order, which is why
// the test that closes the window comes last.
class ScriptDebuggerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ruvo_test::temp_folder> temp;
    // Held until cleanupTestCase clears them, so the redirected variables stay in force for every
    // test.
    std::vector<std::unique_ptr<ruvo_test::scoped_env>> environment;
    // Titles recorded by the message-box handler installed in initTestCase. Tests compare them
    // with alert names such as AlertReloadError, and init empties the list before each test.
    std::vector<std::u16string> alerts;
    // The singleton from getInstance. The test borrows it and does not own it.
    ui_controller* controller = nullptr;

    // The folder handed to set_plugin_module_folder. It does not exist after init until put_script
    // creates it.
    fs::path plugins() const { return *temp / "plugin"; }
    // Creates the folder first, because init has removed it.
    void put_script(const std::string& name, const std::string& text) const {
        fs::create_directories(plugins());
        ruvo_test::write_text_file(plugins() / name, text);
    }
    // remove_all on a path that does not exist removes nothing and raises no error, so this is
    // safe to call when the folder is already gone.
    void clear_plugins() const { fs::remove_all(plugins()); }
    // Reloads and selects the named script.
    void select(const std::string& name) {
        // Reloads first, so a script written just before is listed. If the name is absent,
        // findText gives -1 and QVERIFY2 records the failure, but it returns only from this
        // helper.
        controller->reload();
        QComboBox* popup = controller->m_loaded_plusins_popup_button();
        const int index = popup->findText(QString::fromStdString(name));
        QVERIFY2(index >= 0, name.c_str());
        popup->setCurrentIndex(index);
    }
    // The tests read results right after this call, so run_debug must return only once the run is
    // over. Timers set before it still fire during the run.
    void run_with(const QString& text) {
        controller->m_hyoki_text_field()->setText(text);
        controller->run_debug();
    }

private slots:
    // Points the data, config and cache folders, the system root and the temporary folder into the
    // temp tree. Preferences, the user's script folder and the run's work folder all land there,
    // and the paths checked later are built from these names.
    void initTestCase() {
        temp = std::make_unique<ruvo_test::temp_folder>();
        for (const char* name :
             {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "RUVO_SYSTEM_ROOT", "TMPDIR"}) {
            const fs::path folder = *temp / name;
            fs::create_directories(folder);
            environment.push_back(std::make_unique<ruvo_test::scoped_env>(name, folder.string()));
        }
        // Replaces the real alert with a recorder that always answers ok, so no dialog blocks an
        // offscreen run.
        utility::set_message_box_handler([this](const std::u16string& title, const std::u16string&,
                                                utility::message_box_buttons) {
            alerts.push_back(title);
            return utility::message_box_answer::ok;
        });
        // Sets the folder before the window is loaded; the folder-chooser test expects this folder
        // to be offered as the current one.
        debugger::set_plugin_module_folder(plugins());
        controller = ui_controller::getInstance();
        // A second call must return the same pointer, because all tests share one controller.
        QCOMPARE(ui_controller::getInstance(), controller);
        controller->load_window();
        // Shown once here; later tests that hide the window show it again.
        controller->m_self_window()->show();
    }
    // Runs before every test, so each one starts with no alerts and no plug-in folder.
    void init() {
        alerts.clear();
        clear_plugins();
    }
    // Undoes initTestCase in reverse: window, alert handler, environment, then the temp tree.
    void cleanupTestCase() {
        controller->unload_window();
        utility::set_message_box_handler(nullptr);
        environment.clear();
        temp.reset();
    }

    // Matching ignores case, uses only the text after the last dot, and needs the whole extension
    // to match: a.pls fails on its extra letter, a.pl.txt on its last extension. Non-ASCII names
    // pass.
    void checkExtension_data() {
        QTest::addColumn<std::u16string>("name");
        QTest::addColumn<bool>("listed");
        QTest::newRow("perl") << std::u16string(u"a.pl") << true;
        QTest::newRow("python in capitals") << std::u16string(u"b.PY") << true;
        QTest::newRow("mixed case") << std::u16string(u"c.Pl") << true;
        QTest::newRow("ruby") << std::u16string(u"c.rb") << false;
        QTest::newRow("no dot") << std::u16string(u"pl") << false;
        QTest::newRow("last dot counts") << std::u16string(u"a.pl.txt") << false;
        QTest::newRow("longer extension") << std::u16string(u"a.pls") << false;
        QTest::newRow("Japanese name") << std::u16string(u"記号.py") << true;
    }
    void checkExtension() {
        QFETCH(std::u16string, name);
        QFETCH(bool, listed);
        // Only pl and py are allowed, so the Ruby row is not listed.
        QCOMPARE(debugger::check_extension(name, {"pl", "py"}), listed);
    }

    // Returns folder and name pairs. c.rb is skipped because rb is not in the list.
    void findPluginModuleListsPerlAndPython() {
        put_script("a.pl", "1;\n");
        put_script("b.PY", "\n");
        put_script("c.rb", "\n");
        const auto found = debugger::find_plugin_module({"pl", "py"});
        std::vector<std::string> names;
        for (const auto& [folder, name] : found) {
            // The folder comes back with a trailing slash, so it equals the plug-in path plus "/".
            QCOMPARE(u8(folder), plugins().string() + "/");
            names.push_back(u8(name));
        }
        // The finder's order is not relied on, so the names are sorted before comparing.
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (std::vector<std::string>{"a.pl", "b.PY"}));
        // A folder that does not exist gives an empty list rather than an error.
        QVERIFY(debugger::find_plugin_module({"pl"}, *temp / "missing").empty());
    }

    // A reload keeps the selection by name while that file still exists. Once the file is gone,
    // the selection falls back to the first entry and no alert is shown.
    void reloadKeepsTheSelectionWhileItExists() {
        put_script("a.pl", "1;\n");
        put_script("b.pl", "1;\n");
        put_script("c.py", "\n");
        select("c.py");
        QComboBox* popup = controller->m_loaded_plusins_popup_button();
        put_script("d.pl", "1;\n");
        controller->reload();
        // a, b, c and the new d give four entries, and c.py stays selected.
        QCOMPARE(popup->count(), 4);
        QCOMPARE(popup->currentText(), QStringLiteral("c.py"));
        fs::remove(plugins() / "c.py");
        controller->reload();
        QCOMPARE(popup->count(), 3);
        // c.py is gone, so the first of the three remaining entries is selected.
        QCOMPARE(popup->currentIndex(), 0);
        QVERIFY(popup->isEnabled());
        QVERIFY(controller->m_run_debug_button()->isEnabled());
        QVERIFY(alerts.empty());
    }

    // A null QString means no folder at all and an empty one means an empty folder. Otherwise the
    // value names the only file, one whose extension is not listed.
    void reloadWithoutScriptsDisablesTheMenu_data() {
        QTest::addColumn<QString>("content");
        QTest::newRow("missing folder") << QString();
        QTest::newRow("empty folder") << QStringLiteral("");
        QTest::newRow("only Ruby") << QStringLiteral("c.rb");
    }
    // A first reload with a.pl enables the run button, so the test can see the empty reload turn
    // it off.
    void reloadWithoutScriptsDisablesTheMenu() {
        QFETCH(QString, content);
        put_script("a.pl", "1;\n");
        controller->reload();
        QVERIFY(controller->m_run_debug_button()->isEnabled());
        clear_plugins();
        if (!content.isNull()) {
            fs::create_directories(plugins());
            if (!content.isEmpty()) {
                put_script(content.toStdString(), "\n");
            }
        }
        controller->reload();
        QCOMPARE(controller->m_loaded_plusins_popup_button()->count(), 0);
        QVERIFY(!controller->m_loaded_plusins_popup_button()->isEnabled());
        QVERIFY(!controller->m_run_debug_button()->isEnabled());
        // Each of the three cases gives exactly one alert, the reload error.
        QCOMPARE(alerts, std::vector<std::u16string>{u"AlertReloadError"});
    }

    // The limit is 100 UTF-16 code units, not characters. Fifty emoji are 100 units and pass.
    // Adding "a" makes 101 units, only 51 characters, and is refused. Empty text gets its own
    // alert.
    void textLengthIsCheckedInCodeUnits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("alert");
        QTest::newRow("empty") << QString() << QStringLiteral("AlertEmptyHyoki");
        QTest::newRow("100 units") << QString(100, QChar(u'あ')) << QString();
        QTest::newRow("101 units")
            << QString(101, QChar(u'あ')) << QStringLiteral("AlertTooLongHyoki");
        QTest::newRow("50 surrogate pairs") << QString::fromUtf8("😀").repeated(50) << QString();
        QTest::newRow("51 surrogate pairs")
            << QString::fromUtf8("😀").repeated(50) + QStringLiteral("a")
            << QStringLiteral("AlertTooLongHyoki");
    }
    void textLengthIsCheckedInCodeUnits() {
        QFETCH(QString, text);
        QFETCH(QString, alert);
        put_script("echo.pl", ECHO_PL);
        select("echo.pl");
        // The "before" piece shows whether a run emptied the views. An accepted run clears it,
        // while a refused one leaves it as "before" plus CR LF.
        controller->clear_std_output_text();
        controller->add_std_output_text(u"before");
        run_with(text);
        if (alert.isEmpty()) {
            QVERIFY(alerts.empty());
            const QString shown = QString::fromStdU16String(controller->std_output_text());
            // The echo plug-in returns the typed text as its candidate, so accepted text shows up
            // in the run's document as its title.
            QVERIFY2(shown.contains(QStringLiteral("<title>") + text + QStringLiteral("</title>")),
                     qPrintable(shown));
            QVERIFY(!shown.contains(QStringLiteral("before")));
        } else {
            QCOMPARE(alerts, std::vector<std::u16string>{alert.toStdU16String()});
            // Nothing else happened: the views were not even emptied.
            QVERIFY(controller->std_output_text() == u"before\r\n");
        }
    }

    // The interpreter compiles the file after the runner's check: its message shows and no
    // processing run follows.
    void compileErrorStopsBeforeTheRun_data() {
        // Each row expects the interpreter's own compile message in the error view.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("perl") << "broken.pl" << BROKEN_PL << "had compilation errors";
        QTest::newRow("python") << "broken.py" << BROKEN_PY << "SyntaxError";
        QTest::newRow("ruby") << "broken.rb" << BROKEN_RB << "syntax error";
    }
    void compileErrorStopsBeforeTheRun() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, message);
        put_script(name.toStdString(), text.toStdString());
        controller->clear_std_output_text();
        controller->clear_std_error_output_text();
        // Calls the compile step directly with the folder ending in "/" and the file name. No
        // script is selected, so no processing run can follow. An empty result means the check
        // failed.
        const auto instance = controller->get_script_instance_path(
            QString::fromStdString(plugins().string() + "/").toStdU16String(),
            name.toStdU16String());
        QVERIFY(!instance);
        const QString errors = QString::fromStdU16String(controller->std_error_output_text());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        // Besides the interpreter's text, the debugger adds its own line saying the syntax check
        // failed.
        QVERIFY2(errors.contains(QStringLiteral("文法チェックに失敗しました")), qPrintable(errors));
        QVERIFY(alerts.empty());
    }

    // A run stopped by its time limit and a run whose work folder cannot take the runner say
    // so in the error view.
    void failedRunsSayWhy() {
        // The sleepy script outlasts the limit set here. The limit is restored to the library's
        // default right after the run, so later tests are not cut short.
        put_script("sleepy.pl", SLEEPY_PL);
        select("sleepy.pl");
        controller->set_run_pass_limit(10);
        run_with(QStringLiteral("x"));
        controller->set_run_pass_limit(utility::RUVO_PLUGIN_RUN_COMMAND_PASS_LIMIT);
        QVERIFY(alerts.empty());
        QString errors = QString::fromStdU16String(controller->std_error_output_text());
        QVERIFY2(errors.contains(QStringLiteral("時間制限 (1 秒) に達したため")),
                 qPrintable(errors));
        const QString output = QString::fromStdU16String(controller->std_output_text());
        // The syntax check ran once and passed; only the processing run hit the limit.
        QCOMPARE(output.count(QStringLiteral("syntax ok")), 1);

        // The run's work folder under the redirected data folder. It is replaced by a plain file,
        // so making a temporary file in it fails.
        const fs::path work = *temp / "XDG_DATA_HOME" / "ruvo" / "Preferences" / "RUVO Direct";
        fs::remove_all(work);
        ruvo_test::write_text_file(work, "not a folder");
        run_with(QStringLiteral("x"));
        // The file is removed again so that later runs can make the folder.
        fs::remove(work);
        errors = QString::fromStdU16String(controller->std_error_output_text());
        QVERIFY2(errors.contains(QStringLiteral("への一時ファイル生成に失敗しました")),
                 qPrintable(errors));
        QVERIFY(alerts.empty());
    }

    // Without an argument the scripts come from the user's own folder, made on first start,
    // or from the folder chosen in the window last time; an argument wins over both.
    void scriptFolderIsTheUsersAndChosenInTheWindow() {
        // The user's own script folder. With nothing remembered, startup returns it and creates
        // it.
        const fs::path own = *temp / "XDG_DATA_HOME" / "ruvo" / "scripts";
        QVERIFY(debugger::remembered_plugin_module_folder().empty());
        QCOMPARE(debugger::startup_plugin_module_folder(), own);
        QVERIFY(fs::is_directory(own));

        const fs::path chosen = *temp / "選んだフォルダ";
        fs::create_directories(chosen);
        ruvo_test::write_text_file(chosen / "z.pl", "1;\n");
        fs::path offered;
        // Stands in for the folder dialog. It receives the current folder and returns the choice,
        // and an empty path means the user cancelled.
        controller->set_folder_chooser([&](const fs::path& current) {
            offered = current;
            return chosen;
        });
        // The click offers the current plug-in folder, then shows the chosen one, lists its z.pl
        // and remembers it for the next start.
        QTest::mouseClick(controller->choose_folder_button(), Qt::LeftButton);
        QCOMPARE(offered, plugins());
        QCOMPARE(controller->folder_label()->text(), QString::fromStdString(chosen.string()));
        QCOMPARE(controller->m_loaded_plusins_popup_button()->currentText(),
                 QStringLiteral("z.pl"));
        QCOMPARE(debugger::remembered_plugin_module_folder(), chosen);
        QCOMPARE(debugger::startup_plugin_module_folder(), chosen);

        // A cancelled choice changes nothing.
        controller->set_folder_chooser([](const fs::path&) { return fs::path(); });
        QTest::mouseClick(controller->choose_folder_button(), Qt::LeftButton);
        QCOMPARE(controller->folder_label()->text(), QString::fromStdString(chosen.string()));

        // The argument wins; a remembered folder that is gone gives the user's own again.
        debugger::set_plugin_module_folder(plugins());
        QCOMPARE(debugger::plugin_module_folder(), plugins());
        fs::remove_all(chosen);
        QCOMPARE(debugger::startup_plugin_module_folder(), own);
        controller->set_folder_chooser(nullptr);
        QVERIFY(alerts.empty());
    }

    // The text field has the focus at start, Tab never stops on a read-only view, Ctrl+R
    // reloads.
    void focusAndShortcuts() {
        put_script("a.pl", "1;\n");
        QWidget* window = controller->m_self_window();
        // Finishing launch gives the text field the focus. Twelve Tab presses then record every
        // widget that takes it: the three inputs must appear and the three read-only views never.
        controller->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(QApplication::focusWidget(), controller->m_hyoki_text_field());
        std::vector<QWidget*> visited;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.push_back(QApplication::focusWidget());
        }
        const auto seen = [&](QWidget* widget) {
            return std::find(visited.begin(), visited.end(), widget) != visited.end();
        };
        QVERIFY(seen(controller->m_run_debug_button()));
        QVERIFY(seen(controller->m_loaded_plusins_popup_button()));
        QVERIFY(seen(controller->m_hyoki_text_field()));
        QVERIFY(!seen(controller->m_warning_text_view()));
        QVERIFY(!seen(controller->m_std_output_text_view()));
        QVERIFY(!seen(controller->m_std_error_output_text_view()));

        put_script("b.pl", "1;\n");
        // Ctrl+R on the window reloads, so b.pl joins a.pl.
        QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(controller->m_loaded_plusins_popup_button()->count(), 2);
        QVERIFY(alerts.empty());
    }

    // A close request during a run keeps the window, which says it waits, and closes it after
    // the run.
    void closeDuringARunWaitsForTheScript() {
        // The slow script sleeps for 0.8 s, so the 300 ms timer fires mid-run. It delivers a close
        // request and records the waiting notice and the window's visibility at that moment.
        const fs::path marker = *temp / "close_marker";
        ruvo_test::scoped_env marker_env("RUVO_TEST_MARKER", marker.string());
        put_script("slow.pl", SLOW_PL);
        select("slow.pl");
        QWidget* window = controller->m_self_window();
        bool notice = false;
        bool visible = false;
        QTimer::singleShot(300, [&] {
            ruvo_test::queue_close(window);
            ruvo_test::deliver_queued_input();
            notice = controller->waiting_notice()->isVisible();
            visible = window->isVisible();
        });
        // When the run returns, the pending close has been carried out: the window is hidden, the
        // notice is gone and nothing is pending. The marker's single line shows the script ran
        // once to its end. The window is shown again for later tests.
        run_with(QStringLiteral("ゆっくり"));
        QVERIFY(notice);
        QVERIFY(visible);
        QVERIFY(!window->isVisible());
        QVERIFY(!controller->waiting_notice()->isVisible());
        QVERIFY(!controller->is_close_pending());
        QCOMPARE(ruvo_test::read_text_file(marker), std::string("run\n"));
        window->show();
    }

    // The syntax error is reported in the error view, naming the file, and no item-list document
    // appears. The absent marker shows run_process never ran.
    void perlSyntaxErrorShowsTheInterpretersMessage() {
        const fs::path marker = *temp / "syntax_marker";
        ruvo_test::scoped_env marker_env("RUVO_TEST_MARKER", marker.string());
        put_script("broken.pl", SYNTAX_ERROR_PL);
        select("broken.pl");
        run_with(QStringLiteral("てすと"));
        QVERIFY(alerts.empty());
        const QString errors = QString::fromStdU16String(controller->std_error_output_text());
        QVERIFY2(errors.contains(QStringLiteral("syntax error")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("broken.pl")), qPrintable(errors));
        const QString output = QString::fromStdU16String(controller->std_output_text());
        QVERIFY(!output.contains(QStringLiteral("<itemlist>")));
        // The plug-in's own code never ran.
        QVERIFY(!fs::exists(marker));
    }

    // PATH points at an empty folder, so the interpreter cannot be found. The inner scope puts
    // PATH back before the checks.
    void missingInterpreterEndsTheRunSilently() {
        const fs::path marker = *temp / "missing_marker";
        ruvo_test::scoped_env marker_env("RUVO_TEST_MARKER", marker.string());
        put_script("slow.pl", SLOW_PL);
        select("slow.pl");
        fs::create_directories(*temp / "empty_bin");
        {
            ruvo_test::scoped_env path("PATH", (*temp / "empty_bin").string());
            run_with(QStringLiteral("x"));
        }
        QVERIFY(alerts.empty());
        QVERIFY(!fs::exists(marker));
        // The failed check's outputs are shown: the reason on standard error, nothing else.
        const std::u16string& errors = controller->std_error_output_text();
        // The failed check's error output mentions perl and, like every piece, ends with CR LF.
        // Its empty standard output shows as a lone CR LF.
        QVERIFY(errors.find(u"perl") != std::u16string::npos && errors.ends_with(u"\r\n"));
        QVERIFY(controller->std_output_text() == u"\r\n");
        // The controller returns to idle: not running, run button enabled, progress hidden.
        QVERIFY(!controller->is_running());
        QVERIFY(controller->m_run_debug_button()->isEnabled());
        QVERIFY(!controller->m_progress()->isVisible());
    }

    // Spaces and quotes reach the plug-in unchanged. The reading is empty, and the proxy fields
    // are empty with port 0.
    void requestCarriesTheTextAndNoProxy() {
        put_script("echo.pl", ECHO_PL);
        select("echo.pl");
        run_with(QStringLiteral("にほんご \"引用\""));
        QVERIFY(alerts.empty());
        const QString errors = QString::fromStdU16String(controller->std_error_output_text());
        QVERIFY2(errors.contains(QStringLiteral(
                     "composition_string=[にほんご \"引用\"] reading_string=[] proxy_name=[] "
                     "proxy_port=[0] proxy_username=[] proxy_password=[]")),
                 qPrintable(errors));
    }

    // The four bytes are not valid UTF-8, so each becomes U+FFFD, while the readable lines before
    // and after survive. The run's result is still shown.
    void shiftJisOnStandardErrorKeepsTheRest() {
        put_script("sjis.py", SJIS_PY);
        select("sjis.py");
        run_with(QStringLiteral("あ"));
        QVERIFY(alerts.empty());
        const std::u16string errors = controller->std_error_output_text();
        QVERIFY2(
            errors.find(u"before\n\uFFFD\uFFFD\uFFFD\uFFFD\nafter-sjis\n") != std::u16string::npos,
            qPrintable(QString::fromStdU16String(errors)));
        QVERIFY(controller->std_output_text().find(u"<title>py:あ</title>") !=
                std::u16string::npos);
    }

    // Each piece gets CR LF appended, even one already ending in a newline or one that is empty.
    // For example, "one\n" is stored as "one\n\r\n" and "" as "\r\n". The view shows each CR LF as
    // one line break.
    void everyPieceEndsWithCrLf() {
        controller->clear_std_output_text();
        controller->add_std_output_text(u"one\n");
        controller->add_std_output_text(u"two\r\n");
        controller->add_std_output_text(u"");
        QVERIFY(controller->std_output_text() == u"one\n\r\ntwo\r\n\r\n\r\n");
        QCOMPARE(controller->m_std_output_text_view()->toPlainText(),
                 QStringLiteral("one\n\ntwo\n\n\n"));

        put_script("echo.pl", ECHO_PL);
        select("echo.pl");
        run_with(QStringLiteral("x"));
        // The syntax check's output, then the run's document, each closed by CR LF.
        const std::u16string& shown = controller->std_output_text();
        // The check's "syntax ok\n" and the run's document each gain CR LF. The check wrote
        // nothing to standard error, so the error view begins with a bare CR LF.
        QVERIFY(shown.starts_with(u"syntax ok\n\r\n<?xml"));
        QVERIFY(shown.ends_with(u"</itemlist>\n\r\n"));
        QVERIFY(controller->std_error_output_text().starts_with(u"\r\n"));
    }

    // Settings stored under the older manager domain are carried into the newer one by a run.
    // synchronize reloads the newer domain before it is read. The test expects 265 to arrive as
    // 4144 and false to stay false.
    void runCarriesOlderManagerSettingsForward() {
        preference_store store;
        store.write_domain(
            {{"key_plugin_candidate_change", 265u}, {"automatically_displayed_candidate", false}},
            "com.tessaly.ruvo23.PluginManager", preference_scope::user);
        put_script("echo.pl", ECHO_PL);
        select("echo.pl");
        run_with(QStringLiteral("x"));
        store.synchronize("com.tessaly.ruvo30.PluginManager", preference_scope::user);
        const auto current =
            store.copy_domain("com.tessaly.ruvo30.PluginManager", preference_scope::user);
        QVERIFY(current.count("key_plugin_candidate_change") == 1);
        QCOMPARE(current.at("key_plugin_candidate_change").as_uint64(),
                 std::optional<std::uint64_t>(4144));
        QCOMPARE(current.at("automatically_displayed_candidate").as_bool(),
                 std::optional<bool>(false));
    }

    // At 300 ms into the 0.8 s run, the run and reload buttons are disabled, and the progress bar
    // has maximum 0, which Qt draws as a busy indicator. The second run and the reload asked for
    // then are ignored: the marker holds one line and the result is the script's.
    void windowStaysAliveButBusyDuringARun() {
        const fs::path marker = *temp / "slow_marker";
        ruvo_test::scoped_env marker_env("RUVO_TEST_MARKER", marker.string());
        put_script("slow.pl", SLOW_PL);
        select("slow.pl");
        bool fired = false;
        bool run_enabled = true;
        bool reload_enabled = true;
        bool busy = false;
        QTimer::singleShot(300, [&] {
            fired = true;
            run_enabled = controller->m_run_debug_button()->isEnabled();
            reload_enabled = controller->reload_button()->isEnabled();
            busy = controller->is_running() && controller->m_progress()->isVisible() &&
                   controller->m_progress()->maximum() == 0;
            // A second run or a reload asked for now is refused.
            controller->run_debug();
            controller->reload();
        });
        run_with(QStringLiteral("ゆっくり"));
        QVERIFY(fired);
        QVERIFY(!run_enabled);
        QVERIFY(!reload_enabled);
        QVERIFY(busy);
        QCOMPARE(ruvo_test::read_text_file(marker), std::string("run\n"));
        QVERIFY(controller->m_run_debug_button()->isEnabled());
        QVERIFY(!controller->m_progress()->isVisible());
        QVERIFY(!controller->is_running());
        QVERIFY(controller->std_output_text().find(u"<title>slow</title>") != std::u16string::npos);
    }

    // The window's minimum is 720 by 600 and its maximum exactly twice that. The warning view
    // takes the window's background colour. While idle, both quitting and closing are allowed.
    void windowIsSetUpAsLoaded() {
        QWidget* window = controller->m_self_window();
        const QSize least = window->minimumSize();
        QCOMPARE(least, QSize(720, 600));
        QCOMPARE(window->maximumSize(), QSize(1440, 1200));
        QVERIFY(controller->m_warning_text_view()->isReadOnly());
        QVERIFY(controller->m_std_output_text_view()->isReadOnly());
        QVERIFY(controller->m_std_error_output_text_view()->isReadOnly());
        QCOMPARE(controller->m_warning_text_view()->palette().color(QPalette::Base),
                 window->palette().color(QPalette::Window));
        QVERIFY(controller->applicationShouldTerminate());
        QVERIFY(controller->windowShouldClose());
    }

    void quitShortcutEndsTheApplication() {
        QWidget* window = controller->m_self_window();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The key is sent only once the loop is running. The 5 s timer exits with 7, so a quit
        // that never happens fails the comparison instead of hanging. The window is shown again
        // afterwards for the last test.
        QTimer::singleShot(0,
                           [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!window->isVisible());
        window->show();
    }

    // Last: closing the window ends the application's loop.
    void closingTheWindowEndsTheApplication() {
        // Closing the window must end the loop with status 0. The same 5 s guard applies.
        QTimer::singleShot(0, [this] { controller->m_self_window()->close(); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!controller->m_self_window()->isVisible());
    }
};

// Creates the application object the offscreen window needs and runs the slots in order. The moc
// include supplies the meta-object code for a QObject declared in this file.
QTEST_MAIN(ScriptDebuggerTest)
#include "ui_controller_test.moc"
