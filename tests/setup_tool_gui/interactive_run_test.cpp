// Interactive install and uninstall of the sample package end to end: the wizard's pages are
// driven like a user would (agree, choose, start, finish) while the real core installs into a
// sandbox root with the built helper run directly (as root; skipped otherwise).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "im_standin.hpp"
#include "ruvo/platform/bundle.hpp"
#include "ruvo/platform/message_box.hpp"
#include "ruvo/setup_tool/controller.hpp"
#include "ruvo/setup_tool/gui/core_services.hpp"
#include "ruvo/setup_tool/gui/wizard.hpp"
#include "ruvo/setup_tool/gui/wizard_pages.hpp"
#include "ruvo/setup_tool/gui/wizard_texts.hpp"
#include "ruvo/setup_tool/privileged_operations_testing.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"
#include "setup_sandbox.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace ruvo_plugin;

namespace {

using setup_test::sandbox;

// Returns the sorted file names in the folder, so comparisons don't depend on directory order.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What the user saw and did on each page, in order.
struct journey {
    // These hold the window title seen on each page visit, in the order the timer noticed them.
    std::vector<QString> pages;  // window titles
    QString license;
    std::vector<QString> rows;  // names in list order
    std::vector<std::u16string> alerts;
    QString completion;
    QString button;
};

// Acts once on each page the wizard opens: agree, choose every plug-in, start, and finish on the
// completion page.
void drive_wizard(setup_wizard& wizard, journey& seen) {
    auto* timer = new QTimer(wizard.window());
    // The last handled page is shared by pointer because the lambda is copied into the connection.
    // `wizard` and `seen` are captured by reference, so both must outlive the timer, which
    // run_with_wizard ensures.
    auto last = std::make_shared<QWidget*>(nullptr);
    QObject::connect(timer, &QTimer::timeout, wizard.window(), [&wizard, &seen, last] {
        QWidget* page = wizard.selected_page();
        // Acting only when the shown page changes means each page is handled once, even though the
        // timer keeps firing while the page stays up.
        if (!wizard.window()->isVisible() || page == *last) {
            return;
        }
        *last = page;
        seen.pages.push_back(wizard.window()->windowTitle());
        // The license text is recorded before agreeing, so the test can check that it was not
        // empty.
        if (auto license = wizard.license_page(); license && page == license->page()) {
            seen.license = license->license_view()->toPlainText();
            license->onAgree();
        } else if (auto list = wizard.setup_plugins_page(); list && page == list->page()) {
            QAbstractItemModel* model = list->table()->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                // Column 1 holds the plug-in name shown to the user.
                seen.rows.push_back(model->index(row, 1).data().toString());
            }
            // Choose the script plug-in too (its question answered "OK"); were it chosen
            // already, choose it again.
            if (list->data_source().getCheck(0)) {
                // Unchecking first makes the next toggle a fresh choice, which raises the script
                // question; the message-box handler answers it "OK", and that is the one alert the
                // install test expects.
                list->changePluginCheckAtRow(0);
            }
            list->changePluginCheckAtRow(0);
            QTest::mouseClick(list->start_button(), Qt::LeftButton);
        } else if (auto uninstall_list = wizard.uninstall_plugins_page();
                   uninstall_list && page == uninstall_list->page()) {
            QAbstractItemModel* model = uninstall_list->table()->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                seen.rows.push_back(model->index(row, 1).data().toString());
                // Column 0 holds the check box; every row is checked through the model so the
                // uninstall removes all plug-ins.
                model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
            }
            QTest::mouseClick(uninstall_list->start_button(), Qt::LeftButton);
        } else if (auto quit = wizard.setup_quit_page(); quit && page == quit->page()) {
            // The completion text and button label are read before the click, since the click ends
            // the run.
            seen.completion = to_qstring(quit->text());
            seen.button = quit->quit_button()->text();
            QTest::mouseClick(quit->quit_button(), Qt::LeftButton);
        } else if (auto uninstall_quit = wizard.uninstall_quit_page();
                   uninstall_quit && page == uninstall_quit->page()) {
            seen.completion = to_qstring(uninstall_quit->text());
            seen.button = uninstall_quit->quit_button()->text();
            QTest::mouseClick(uninstall_quit->quit_button(), Qt::LeftButton);
        }
    });
    timer->start(20);
}

// Runs the tool once for the application folder `app` with the wizard, like the application
// does.
int run_with_wizard(const fs::path& app, bool uninstall, journey& seen) {
    // A bundle that fails to load returns -1, which no tool run is checked against (0, 1 or 2).
    const setup::setup_bundle bundle = utility::load_library(ruvo_test::u16(app));
    if (!bundle) {
        return -1;
    }
    wizard_services services = core_wizard_services(bundle);
    // A short start delay keeps the progress page quick enough for the test.
    services.process_start_delay_ms = 50;
    auto previous = utility::set_message_box_handler(
        [&seen](const std::u16string& text, const std::u16string&, utility::message_box_buttons) {
            seen.alerts.push_back(text);
            return utility::message_box_answer::ok;
        });
    int status = -1;
    {
        // The wizard lives only in this block, so its window and the timer are destroyed before
        // the handler is restored.
        setup_wizard wizard(uninstall, std::move(services));
        wizard.register_pages();
        drive_wizard(wizard, seen);
        wizard.set_running(true);
        // The timer drives the pages while this call runs, so `seen` is filled by the time it
        // returns.
        status = setup::run_setup_tool(setup::describe_run(bundle, {"ruvo_plugin_setup_tool"}));
        wizard.set_running(false);
    }
    utility::set_message_box_handler(std::move(previous));
    return status;
}

}  // namespace

class InteractiveRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Closing the wizard window after the install must not end the application, because the
        // uninstall runs a second wizard in the same process.
        QApplication::setQuitOnLastWindowClosed(false);
        setup::set_arguments({"ruvo_plugin_setup_tool"});
    }

    void installAndUninstallThroughThePages() {
        if (geteuid() != 0) {
            QSKIP("the helper runs directly only as root");
        }
        sandbox box;
        // The built helper is used instead of an installed one; it is reset to none at the end of
        // the test.
        setup::testing::set_helper_path(fs::path(RUVO_TEST_HELPER_PATH));
        const fs::path package = box.root() / "Sample Package";
        // Symlinks are copied as links, keeping the package's bundle layout intact.
        fs::copy(RUVO_SAMPLE_SETUP_PACKAGE, package,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ruvo_test::im_standin_options options;
        options.install_framework = true;
        options.latest_install_version = 23;
        options.session_manager = true;  // records the log-out request
        ruvo_test::im_standin standin(options);
        const auto logouts = [&standin] {
            const auto lines = standin.recorded_lines();
            return std::count(lines.begin(), lines.end(), std::string("Logout 0"));
        };

        journey install;
        const int status = run_with_wizard(package / "ruvo_plugin_setup_tool.app", false, install);
        QCOMPARE(status, 0);
        // The progress page appears in the titles even though the driver does nothing on it, since
        // every page change is recorded.
        QCOMPARE(install.pages,
                 (std::vector<QString>{to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_LICENSE),
                                       to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_PLUGIN_LIST),
                                       to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_PROGRESS),
                                       to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_QUIT)}));
        QVERIFY(!install.license.isEmpty());
        QCOMPARE(install.rows.size(), std::size_t{3});
        // The script plug-in lists first, which is why the driver's row-0 toggle is the script
        // choice.
        QCOMPARE(install.rows[0], QStringLiteral("記号辞書 (Perl)"));
        QCOMPARE(install.alerts,
                 (std::vector<std::u16string>{RUVO_PLUGIN_SETUP_ALERT_MESSAGE_SCRIPT_PLUGIN}));
        // This platform always asks for a logout after an install.
        QCOMPARE(install.completion,
                 to_qstring(RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART));
        QCOMPARE(logouts(), 1);
        // Only the three chosen plug-ins' files land in the direct plug-ins folder.
        QCOMPARE(entries(box.direct_plugins()),
                 (std::vector<std::string>{"SampleBrackets.bundle", "SampleKana2009.bundle",
                                           "symbols.pl", "symbols.xml"}));
        const std::string records =
            ruvo_test::read_text_file(box.preferences("com.tessaly.ruvo.Plugin2"));
        // The records written to the Plugin2 domain must name each installed file and the direct
        // mode.
        for (const char* name :
             {"symbols.pl", "SampleKana2009.bundle", "SampleBrackets.bundle", "DirectMode"}) {
            QVERIFY2(records.find(name) != std::string::npos, name);
        }
        // The install also places the uninstaller app and its desktop entry under the sandbox's
        // system root.
        QVERIFY(fs::is_directory(box.uninstaller_app()));
        QVERIFY(fs::exists(box.system_root() / "share" / "applications" /
                           "ruvo-direct-uninstall-tool.desktop"));

        // The uninstaller, chosen everything: it removes the plug-ins, the records and, on
        // the logout button, itself.
        journey uninstall;
        // The uninstaller is run from where the install put it, not from the package.
        const int uninstall_status = run_with_wizard(box.uninstaller_app(), true, uninstall);
        QCOMPARE(uninstall_status, 0);
        QCOMPARE(uninstall.pages,
                 (std::vector<QString>{to_qstring(RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PLUGIN_LIST),
                                       to_qstring(RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PROGRESS),
                                       to_qstring(RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_QUIT)}));
        QCOMPARE(uninstall.rows.size(), std::size_t{3});
        QVERIFY(uninstall.alerts.empty());
        QCOMPARE(uninstall.completion,
                 to_qstring(RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART));
        // The uninstall asks for a second log-out, bringing the count to 2.
        QCOMPARE(logouts(), 2);
        QVERIFY(fs::is_empty(box.direct_plugins()));
        const std::string left =
            ruvo_test::read_text_file(box.preferences("com.tessaly.ruvo.Plugin2"));
        QVERIFY2(left.find("symbols.pl") == std::string::npos, left.c_str());
        // The uninstaller and its desktop entry are gone after the quit button.
        QVERIFY(!fs::exists(box.uninstaller_app()));
        QVERIFY(!fs::exists(box.system_root() / "share" / "applications" /
                            "ruvo-direct-uninstall-tool.desktop"));
        setup::testing::set_helper_path(std::nullopt);
    }

    // With no display, the tool must exit normally with status 2, write exactly one stderr line
    // containing "no display", print nothing to stdout, and install nothing.
    void withoutADisplayOneLineAndStatus2() {
        sandbox box;
        const fs::path package = box.root() / "Sample Package";
        fs::copy(RUVO_SAMPLE_SETUP_PACKAGE, package,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Each variable that could let Qt find a display is removed from the child's environment.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        tool.setProcessEnvironment(environment);
        tool.start(QString::fromStdString(
            (package / "ruvo_plugin_setup_tool.app/Contents/Linux/ruvo_plugin_setup_tool")
                .string()));
        // The 20-second limit keeps a hung tool from stalling the test run.
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 2);
        const QByteArray error = tool.readAllStandardError();
        QCOMPARE(error.count('\n'), 1);
        QVERIFY2(error.contains("no display"), error.constData());
        QVERIFY(tool.readAllStandardOutput().isEmpty());
        // Nothing was installed.
        QVERIFY(!fs::exists(box.direct_plugins()));
    }

    void anotherRunInProgressIsRefusedWithItsAlert() {
        sandbox box;
        const fs::path package = box.root() / "Sample Package";
        fs::copy(RUVO_SAMPLE_SETUP_PACKAGE, package,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Holding the run lock exclusively makes the tool see another run in progress; LOCK_NB
        // makes the test's own lock attempt fail at once rather than wait if the lock is already
        // taken.
        const std::string lock_path = setup::get_run_lock_path();
        const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(flock(fd, LOCK_EX | LOCK_NB), 0);
        journey seen;
        const int status = run_with_wizard(package / "ruvo_plugin_setup_tool.app", false, seen);
        // The lock is released only after the run, so the tool sees it held for the whole call.
        close(fd);
        // A refused run returns 1 before any page opens, with one "already running" alert for
        // either mode.
        QCOMPARE(status, 1);
        QVERIFY(seen.pages.empty());
        QCOMPARE(seen.alerts.size(), std::size_t{1});
        QVERIFY(seen.alerts[0] == setup::RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_INSTALL ||
                seen.alerts[0] == setup::RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_UNINSTALL);
    }
};

// QTEST_MAIN supplies main and the application object; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(InteractiveRunTest)
#include "interactive_run_test.moc"
