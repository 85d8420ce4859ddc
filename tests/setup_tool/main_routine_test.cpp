// The install and uninstall main routines' interactive logic, driven through fake pages
// registered in place of the wizard, and their refusals.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "im_standin.hpp"
#include "ruvo/platform/message_box.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/platform/share_memory.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/setup_tool/controller.hpp"
#include "ruvo/setup_tool/dialog_rapper.hpp"
#include "ruvo/setup_tool/main_routine.hpp"
#include "ruvo/setup_tool/privileged_operations_testing.hpp"
#include "ruvo/setup_tool/setup_model.hpp"
#include "setup_sandbox.hpp"

using namespace ruvo_plugin;
using namespace ruvo_plugin::setup;
namespace fs = std::filesystem;

namespace {

// Each byte becomes one UTF-16 unit, so the result equals the text only when the input is ASCII,
// as the fixture's sandbox paths are expected to be.
std::u16string ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Pages that answer as a test tells them and remember what they were shown.
struct fake_license : abstract_setup_tab_license {
    // Returned by every opening of the page; 1 lets the install go on, 0 declines, which ends the
    // run with answer 1 and the abort alert, as the declined-licence test shows.
    int answer = 1;
    std::vector<std::u16string> shown;
    // Keeps every licence text in the order shown, so a test can tell whether the page opened at
    // all and what text it got.
    int dialog_open(const setup_license_dlg_data* data) override {
        shown.push_back(data->license_text);
        return answer;
    }
};
struct fake_list : abstract_setup_tab_plugins {
    int answer = 1;
    std::vector<setup_info_ptr> offered;
    // Keeps the whole offer; the routine reads the choice back through get_rsult, which returns it
    // unchanged, so every offered plugin counts as chosen.
    int dialog_open(const setup_list_dlg_data* data) override {
        offered = data->records;
        return answer;
    }
    std::vector<setup_info_ptr> get_rsult() const override { return offered; }
};
struct fake_progress : abstract_setup_tab_progress {
    int opened = 0;
    // Counts openings so tests can check that an abort never reached this page (0) or that two
    // runs reached it twice.
    int dialog_open(const setup_progress_dlg_data*) override {
        ++opened;
        return 0;
    }
    // The fixed answer that the quit page and main_routine_outcome::result are then expected to
    // carry.
    process_result get_progress_result() const override { return process_result::logout; }
};
struct fake_quit : abstract_setup_tab_quit {
    std::vector<process_result> results;
    // Records each result handed to the quit page; tests clear it between runs of one test.
    int dialog_open(const setup_quit_dlg_data* data) override {
        results.push_back(data->result);
        return 0;
    }
};

// Each test gets a fresh sandbox, a fake app bundle loaded from it, the four fake pages registered
// and alerts captured instead of shown.
class MainRoutine : public ::testing::Test {
protected:
    void SetUp() override {
        instance_factory_detail::forget_syntax_checks_for_testing();
        // Pretending to be root keeps the root-rights refusal out of the way;
        // RefusalsBeforeAnyPage turns it off to reach that refusal, then back on.
        ruvo_plugin::setup::testing::set_running_as_root(true);
        ruvo_plugin::setup::testing::set_helper_path(fs::path(RUVO_TEST_HELPER));
        // Only the program name: an interactive run, with no "/S" to silence it.
        set_arguments({"ruvo_plugin_setup_tool"});
        package = box.root() / "package";
        app = setup_test::make_fake_app(package, "ruvo_plugin_setup_tool");
        bundle = utility::load_library(ascii(app.string()));
        // The previous handler is kept so TearDown can put it back; without that, later tests
        // would still write into this fixture's destroyed vector.
        previous_handler = utility::set_message_box_handler([this](const std::u16string& title,
                                                                   const std::u16string& message,
                                                                   utility::message_box_buttons) {
            // The alert's title is the text; its message stays empty.
            alerts.push_back(message.empty() ? title : title + u"|" + message);
            // Always answers ok, so no alert can block or change the path a run takes.
            return utility::message_box_answer::ok;
        });
        // The four fakes fill the first four slots; the remaining three stay null.
        register_setup_pages({license, list, progress, quit, nullptr, nullptr, nullptr});
    }
    void TearDown() override {
        utility::set_message_box_handler(previous_handler);
        // Clearing the registration keeps the next test from reaching pages of a fixture that is
        // gone.
        register_setup_pages({});
        ruvo_plugin::setup::testing::set_running_as_root(std::nullopt);
        ruvo_plugin::setup::testing::set_helper_path(std::nullopt);
    }
    void start_standin(int latest_version = 23) {
        ruvo_test::im_standin_options options;
        options.install_framework = true;
        options.latest_install_version = latest_version;
        options.use_bus = false;
        standin = std::make_unique<ruvo_test::im_standin>(options);
    }
    // Puts a sample Perl script in the named folder of the package, so an entry naming that folder
    // can load.
    void add_perl(const std::string& folder) { setup_test::copy_sample_perl(package / folder); }
    // The main routines' answers (1 refused or aborted, 0 otherwise) for an interactive run or
    // the run given.
    int install(const run_description& run = {}) { return setup_main_routine(bundle, run).answer; }
    int uninstall(const run_description& run = {}) {
        return uninstall_main_routine(bundle, run).answer;
    }

    setup_test::sandbox box;
    std::unique_ptr<ruvo_test::im_standin> standin;
    fs::path package;
    fs::path app;
    setup_bundle bundle;
    std::vector<std::u16string> alerts;
    utility::message_box_handler previous_handler;
    // Held as shared pointers both here and in the registration, so tests read what the pages saw
    // after the routine returns.
    std::shared_ptr<fake_license> license = std::make_shared<fake_license>();
    std::shared_ptr<fake_list> list = std::make_shared<fake_list>();
    std::shared_ptr<fake_progress> progress = std::make_shared<fake_progress>();
    std::shared_ptr<fake_quit> quit = std::make_shared<fake_quit>();
};

TEST_F(MainRoutine, DeclinedLicenceAbortsBeforeTheList) {
    start_standin();
    add_perl("Symbols");
    ruvo_test::write_text_file(package / "SETUPINFO.XML",
                               setup_test::setup_info_document({{"Symbols", "symbols.pl"}}));
    ruvo_test::write_text_file(package / "LICENSE.TXT", "\x8c\x5f\x96\xf1");  // 契約
    // Declining here must stop the run before the list page, which therefore stays without an
    // offer.
    license->answer = 0;
    EXPECT_EQ(install(), 1);
    EXPECT_EQ(license->shown, std::vector<std::u16string>{u"契約"});
    EXPECT_TRUE(list->offered.empty());
    EXPECT_EQ(alerts, std::vector<std::u16string>{u"インストールを中止しました。"});
    EXPECT_EQ(progress->opened, 0);
}

TEST_F(MainRoutine, NoPagesRegisteredMeansTheListEndsWithoutStarting) {
    start_standin();
    add_perl("Symbols");
    ruvo_test::write_text_file(package / "SETUPINFO.XML",
                               setup_test::setup_info_document({{"Symbols", "symbols.pl"}}));
    // Overrides the fixture's registration: with no list page the run cannot start and ends as an
    // abort.
    register_setup_pages({});
    EXPECT_EQ(install(), 1);
    EXPECT_EQ(alerts, std::vector<std::u16string>{u"インストールを中止しました。"});
}

TEST_F(MainRoutine, HundredPluginWarningForNewPluginsOnly) {
    start_standin();
    add_perl("Symbols");
    ruvo_test::write_text_file(package / "SETUPINFO.XML",
                               setup_test::setup_info_document({{"Symbols", "symbols.pl"}}));
    const std::u16string warning =
        u"管理可能なプラグインの最大値を超えています。\r\nプラグインは最大で100個まで管理可能です"
        u"。"
        u"\r\nインストール後に不要なプラグインをアンインストールする必要があります。";

    // First pass: 100 other plugins are recorded, so Symbols would be the 101st and the warning
    // shows. Second pass: one of the 100 is symbols.pl itself, the count stays at 100 and no
    // warning shows. Both passes still install.
    for (const bool reinstall : {false, true}) {
        preference_value::dictionary entries;
        for (int i = 0; i < 100; ++i) {
            const std::string name = reinstall && i == 0 ? "symbols.pl" : "p" + std::to_string(i);
            preference_value::dictionary entry;
            entry["plugin_path"] = "/plugins/";
            entry["plugin_name"] = name;
            // Each record mimics an installed plugin's preference entry, keyed by its name.
            entry["install_file_sort_by_tree_deep"] = preference_value::array{"/plugins/" + name};
            entries[name] = entry;
        }
        preference_value::dictionary values;
        values["plugin_setup_info"] = entries;
        // Written to the system scope, replacing the previous pass's records as a whole.
        preference_store::shared().write_domain(values, "com.tessaly.ruvo.Plugin2",
                                                preference_scope::system);
        alerts.clear();
        quit->results.clear();
        EXPECT_EQ(install(), 0);
        if (reinstall) {
            EXPECT_TRUE(alerts.empty());
        } else {
            EXPECT_EQ(alerts, std::vector<std::u16string>{warning});
        }
        EXPECT_EQ(quit->results, std::vector<process_result>{process_result::logout})
            << "the install goes on after the warning";
    }
    // One progress opening per pass, proving the warning did not stop either install.
    EXPECT_EQ(progress->opened, 2);
}

TEST_F(MainRoutine, LoadErrorMessageListsSortedTextsOnTheirOwnLines) {
    start_standin();
    // Neither script exists, so both entries fail to load; the alert lists a.pl before b.rb
    // although SETUPINFO.XML names B first, each after a blank line.
    ruvo_test::write_text_file(package / "SETUPINFO.XML",
                               setup_test::setup_info_document({{"B", "b.rb"}, {"A", "a.pl"}}));
    EXPECT_EQ(install(), 1);
    EXPECT_EQ(
        alerts,
        std::vector<std::u16string>{
            u"インストール要件を満たすプラグインが存在しないため、インストールを実行できません"
            u"。\r\nロード中に以下のエラーが発生しました。\r\n"
            u"\r\na.pl : [SCRIPT] ファイルが見つかりませんでした"
            u"\r\nb.rb : [SCRIPT] ファイルが見つかりませんでした"});
}

TEST_F(MainRoutine, RefusalsBeforeAnyPage) {
    struct refusal_case {
        int latest_version;
        int entries;
        const char16_t* message;
    };
    // First case: version 21 with one entry gives the no-installable-RUVO refusal. Second case:
    // version 22 with 11 entries gives the too-many-at-once refusal. Either way no page opens.
    const refusal_case cases[] = {
        {21, 1, u"インストール可能なRUVOが存在しないため、インストールを実行できません。"},
        {22, 11,
         u"同時にインストール可能なプラグインの個数を超えて設定されているため、インストールを実行"
         u"できません。"},
    };
    for (const auto& c : cases) {
        start_standin(c.latest_version);
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < c.entries; ++i) {
            entries.emplace_back("F" + std::to_string(i), "m" + std::to_string(i) + ".pl");
        }
        ruvo_test::write_text_file(package / "SETUPINFO.XML",
                                   setup_test::setup_info_document(entries));
        alerts.clear();
        EXPECT_EQ(install(), 1);
        EXPECT_EQ(alerts, std::vector<std::u16string>{std::u16string(c.message)});
        EXPECT_TRUE(license->shown.empty());
        standin.reset();
    }
    // Without root rights a sandbox root is refused: pkexec would run the helper on the real
    // root.
    start_standin(23);
    ruvo_test::write_text_file(package / "SETUPINFO.XML",
                               setup_test::setup_info_document({{"F", "m.pl"}}));
    ruvo_plugin::setup::testing::set_running_as_root(false);
    alerts.clear();
    EXPECT_EQ(install(), 1);
    EXPECT_EQ(alerts, std::vector<std::u16string>{
                          u"インストールには管理者権限が必要です。インストールを実行できません。"});
    EXPECT_EQ(uninstall(), 1);
    EXPECT_EQ(alerts.back(),
              u"アンインストールには管理者権限が必要です。アンインストールを実行できません。");
    // A refused run as non-root must leave the sandbox library untouched: no preferences, no
    // Direct folder.
    EXPECT_FALSE(fs::exists(box.library() / "Preferences"));
    EXPECT_FALSE(
        fs::exists(box.library() / "Application Support" / "Tessaly" / "RUVO" / "RUVO Direct"));
    ruvo_plugin::setup::testing::set_running_as_root(true);
    standin.reset();

    // Silent: the same refusal without an alert, its text as one line on standard error.
    start_standin(21);
    run_description silent;
    silent.silent = true;
    alerts.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(install(silent), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) +
                  ": インストール可能なRUVOが存在しないため、インストールを実行できません。\n");
    EXPECT_TRUE(alerts.empty());
}

TEST_F(MainRoutine, TheResultComesBackWithTheAnswer) {
    start_standin();
    add_perl("Symbols");
    ruvo_test::write_text_file(package / "SETUPINFO.XML",
                               setup_test::setup_info_document({{"Symbols", "symbols.pl"}}));
    // The progress page answers logout; the quit page is shown it and the caller gets it.
    const main_routine_outcome done = setup_main_routine(bundle, {});
    EXPECT_EQ(done.answer, 0);
    EXPECT_EQ(done.result, process_result::logout);
    EXPECT_EQ(quit->results, std::vector<process_result>{process_result::logout});

    // Declining the list aborts: answer 1, no result, and the progress count stays at the 1 from
    // the first run.
    list->answer = 0;  // the list ends without starting: an abort, no result
    const main_routine_outcome aborted = setup_main_routine(bundle, {});
    EXPECT_EQ(aborted.answer, 1);
    EXPECT_EQ(aborted.result, std::nullopt);
    EXPECT_EQ(progress->opened, 1);
}

TEST_F(MainRoutine, UninstallWithNothingInstalledSaysSoAndReturnsZero) {
    alerts.clear();
    // Nothing to uninstall answers 0, unlike the refusals, which answer 1.
    EXPECT_EQ(uninstall(), 0);
    EXPECT_EQ(alerts,
              std::vector<std::u16string>{
                  u"アンインストール対象のプラグインが存在しないため、アンインストールを実行で"
                  u"きません。"});
}

TEST_F(MainRoutine, LaunchModeAndAnotherRunInProgress) {
    // Mode: a resource decides; a neighbouring SETUPINFO.XML that is a folder does not count.
    fs::create_directories(package / "SETUPINFO.XML");
    // Only a folder exists beside the package, and no resource in the app yet, so the run counts
    // as an uninstall.
    EXPECT_TRUE(is_uninstall_run(bundle));
    ruvo_test::write_text_file(app / "Contents" / "Resources" / "SETUPINFO.XML", "<a/>");
    EXPECT_FALSE(is_uninstall_run(bundle));

    // Another tool's probe word 1 names the uninstall tool, whatever this run's mode; "/S"
    // anywhere silences it.
    const char* name = get_setup_model().get_platform_strings().get_shared_memory_name();
    for (const bool silent : {false, true}) {
        // The word is created under the name the setup model gives, so the run under test finds it
        // as another tool's probe.
        share_memory_utility word(1, name, 4, true);
        ASSERT_TRUE(word.is_valid());
        void* address = word.lock_share_memory();
        const std::int32_t value = 1;
        // Value 1 marks the uninstall tool as running; the run must refuse with
        // RUVO_SETUP_EXIT_REFUSED without opening any page.
        std::memcpy(address, &value, sizeof value);
        word.unlock_share_memory();
        alerts.clear();
        EXPECT_EQ(run_setup_tool(
                      describe_run(bundle, silent ? std::vector<std::string>{"tool", "x", "y", "/S"}
                                                  : std::vector<std::string>{"tool"})),
                  RUVO_SETUP_EXIT_REFUSED);
        if (silent) {
            EXPECT_TRUE(alerts.empty());
        } else {
            EXPECT_EQ(
                alerts,
                std::vector<std::u16string>{
                    u"アンインストールツールが実行中であるため、処理を開始できませんでした。"});
        }
    }
    EXPECT_TRUE(license->shown.empty());
}

TEST_F(MainRoutine, TheRunIsDescribedOnceFromTheCommandLine) {
    struct line_case {
        bool uninstall;
        std::vector<std::string> arguments;
        bool silent;
        bool quiet_launch;
        std::u16string display_name;
    };
    const line_case cases[] = {
        {false, {"tool"}, false, false, u""},
        {false, {"tool", "/S"}, true, true, u""},
        // Only the first argument makes an install silent; "/S" anywhere quiets the launch.
        {false, {"tool", "x", "/S"}, false, true, u""},
        {false, {"/S"}, false, true, u""},
        {true, {"tool", "x", "/S"}, true, true, u""},
        {true, {"tool", "/S"}, false, true, u""},
        {true, {"tool", "x", "/S", "記号辞書"}, true, true, u"記号辞書"},
        // The display name counts only in a silent uninstall.
        {true, {"tool", "x", "y", "記号辞書"}, false, false, u""},
        {false, {"tool", "/S", "x", "記号辞書"}, true, true, u""},
    };
    // A missing resource makes the run an uninstall, a present one an install, as the mode test
    // above shows.
    for (const auto& c : cases) {
        if (c.uninstall) {
            fs::remove(app / "Contents" / "Resources" / "SETUPINFO.XML");
        } else {
            ruvo_test::write_text_file(app / "Contents" / "Resources" / "SETUPINFO.XML", "<a/>");
        }
        const run_description run = describe_run(bundle, c.arguments);
        // Labels a failure with the last argument and the argument count so the failing case can
        // be told apart.
        const std::string shown = c.arguments.back() + " of " + std::to_string(c.arguments.size());
        EXPECT_EQ(run.uninstall, c.uninstall) << shown;
        EXPECT_EQ(run.silent, c.silent) << shown;
        EXPECT_EQ(run.quiet_launch, c.quiet_launch) << shown;
        EXPECT_EQ(run.display_name, c.display_name) << shown;
        EXPECT_TRUE(run.bundle) << shown;
    }
    // Help is recognised only as the first argument after the program name.
    for (const char* help : {"--help", "-h"}) {
        EXPECT_TRUE(is_help_request({"tool", help}));
        EXPECT_FALSE(is_help_request({"tool", "/S", help}));
    }
    EXPECT_FALSE(is_help_request({"tool"}));
}

}  // namespace
