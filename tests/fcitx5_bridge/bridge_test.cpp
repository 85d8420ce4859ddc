// The RUVO bridge inside a real fcitx::Instance: the framework's test front end sends keys,
// its test engine plays a kana engine, and the bridge's plug-in host (the built ruvo-plugin)
// runs script plug-ins written by each test. The event loop is turned by the test itself, so
// every wait is for something it can see.

#include <systemd/sd-event.h>

#include <fcitx-utils/event.h>
#include <fcitx-utils/key.h>
#include <fcitx-utils/standardpath.h>
#include <fcitx-utils/testing.h>
#include <fcitx/addonmanager.h>
#include <fcitx/candidatelist.h>
#include <fcitx/event.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <fcitx/instance.h>
#include <gtest/gtest.h>
#include <testfrontend_public.h>
#include <testim_public.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/manager_prefs/manager_preference_access.hpp"
#include "ruvo/manager_prefs/manager_preference_data.hpp"
#include "ruvo/manager_prefs/plugin_module_info.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A Python plug-in answering with `body`, a Python expression of the request's reading `r`.
void write_plugin(const fs::path& folder, const std::string& stem, const std::string& name,
                  const std::string& body) {
    fs::create_directories(folder);
    // The body is pasted into the function after the line that binds r, so it must carry its own
    // four-space indent, as ANSWER_TWO does. os, time and signal are imported for bodies that need
    // them.
    ruvo_test::write_text_file(folder / (stem + ".py"),
                               "import os, time, signal\n"
                               "def ruvo_plugin_run_process(request):\n"
                               "    r = request['composition_string']\n" +
                                   body + "\n");
    // The name in this file is what the panel shows in 〔〕 after a plug-in's first candidate, and a
    // numbered key may also use it, as the tests below show.
    ruvo_test::write_text_file(
        folder / (stem + ".xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin><name>" + name + "</name></plugin>\n");
}

// Three candidates: a title with a comment, one whose definite text is committed instead of its
// title, and one whose address goes to the URL opener and commits nothing.
const std::string ANSWER_TWO =
    "    return {'candidate': [{'hyoki': 'F:' + r, 'comment': 'fruit'},\n"
    "        {'hyoki': 'code', 'alternative_type': 'definite_string', 'alternative': 'U+3042'},\n"
    "        {'hyoki': 'web', 'alternative_type': 'url_jump_string',\n"
    "         'alternative': 'https://example.com/?q=' + r}]}";

// One entry of the saved plug-in list, where the stem names <stem>.py in the plug-in folder. A
// brace list such as {"disabled", false} takes the defaults for the fields it leaves out.
struct listed {
    std::string stem;
    bool enabled = true;
    bool only_individual_run = false;
};

// The kana engine the test engine plays: vowels and a few syllables become hiragana, space
// offers two conversions in the engine's own candidate list, Return commits the reading.
class kana_engine {
public:
    std::string composition;
    // Every pressed key the test engine saw, so a test can show that another engine had the keys.
    std::vector<std::string> keys_seen;

    void on_key(fcitx::KeyEvent& event) {
        // key() sends a press and then a release; only the press acts, so each typed key counts
        // once.
        if (event.isRelease()) {
            return;
        }
        fcitx::InputContext* ic = event.inputContext();
        const fcitx::Key& key = event.key();
        keys_seen.push_back(key.toString());
        // A digit picks from whatever list the panel shows: "1" is index 0, so "2" takes 感じ from
        // the engine's own list. "0" gives -1, and a digit past the end falls through to the
        // checks below.
        auto list = ic->inputPanel().candidateList();
        if (list && key.isDigit()) {
            const int index = key.digit() - 1;
            if (index >= 0 && index < list->size()) {
                list->candidate(index).select(ic);
                event.filterAndAccept();
                return;
            }
        }
        // Space puts this engine's two conversions on the panel, but only while there is a
        // reading.
        if (key.check(FcitxKey_space) && !composition.empty()) {
            auto own = std::make_unique<fcitx::CommonCandidateList>();
            own->setSelectionKey(fcitx::Key::keyListFromString("1 2 3"));
            own->append<word>(this, "漢字");
            own->append<word>(this, "感じ");
            ic->inputPanel().setCandidateList(std::move(own));
            ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
            event.filterAndAccept();
            return;
        }
        if (key.check(FcitxKey_Return) && !composition.empty()) {
            commit(ic, composition);
            event.filterAndAccept();
            return;
        }
        static const std::map<fcitx::KeySym, std::string> KANA = {{FcitxKey_a, "あ"},
                                                                  {FcitxKey_i, "い"},
                                                                  {FcitxKey_u, "う"},
                                                                  {FcitxKey_e, "え"},
                                                                  {FcitxKey_o, "お"}};
        // Only unmodified vowels are taken. Control+0 and other keys are left unfiltered, so they
        // go on to the framework and its add-ons.
        if (key.states() == fcitx::KeyStates() && KANA.count(key.sym()) != 0) {
            composition += KANA.at(key.sym());
            show(ic);
            event.filterAndAccept();
        }
    }

    // Called from the reset watcher set up in start, so the engine's reading is cleared whenever
    // the framework resets the context.
    void reset(fcitx::InputContext* ic) {
        composition.clear();
        ic->inputPanel().reset();
    }

private:
    class word : public fcitx::CandidateWord {
    public:
        word(kana_engine* engine, const std::string& text)
            : fcitx::CandidateWord(fcitx::Text(text)), engine_(engine) {}
        // Choosing one of the engine's words commits its text through the engine, which clears the
        // reading first.
        void select(fcitx::InputContext* ic) const override {
            engine_->commit(ic, text().toString());
        }

    private:
        kana_engine* engine_;
    };

    void show(fcitx::InputContext* ic) {
        // A key typed after a space drops the conversion list and shows the longer reading,
        // underlined in the client and plain in the panel.
        ic->inputPanel().setCandidateList(nullptr);
        ic->inputPanel().setClientPreedit(
            fcitx::Text(composition, fcitx::TextFormatFlag::Underline));
        ic->inputPanel().setPreedit(fcitx::Text(composition));
        ic->updatePreedit();
        ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
    }

    // The reading is cleared and the panel emptied before commitString, so anything watching the
    // commit already sees no reading, as the first test checks.
    void commit(fcitx::InputContext* ic, const std::string& text) {
        composition.clear();
        ic->inputPanel().reset();
        ic->updatePreedit();
        ic->commitString(text);
    }
};

class bridge_test : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME points at this test's temporary folder, so whatever is resolved from HOME stays
        // inside it.
        environment_.push_back(
            std::make_unique<ruvo_test::scoped_env>("HOME", home_.path().string()));
        // fcitx5's own data folder too, for the engines a test may enable (all start disabled).
        fcitx::setupTestingEnvironment(
            RUVO_TEST_BINARY_DIR, {RUVO_BRIDGE_ADDON_DIR},
            {RUVO_BRIDGE_DATA_DIR, fcitx::StandardPath::fcitxPath("pkgdatadir")});
        // Each test writes its plug-ins here, and set_list names this same folder.
        plugins_ = home_ / "plugins";
        fs::create_directories(plugins_);
    }

    void TearDown() override {
        // Ends the framework here, while home_ and the environment variables still exist.
        if (instance_) {
            instance_->exit();
            instance_.reset();
        }
    }

    // Starts the framework with the bridge; `extra` names more add-ons.
    void start(int limit_ms = 20000, const std::string& extra = "") {
        // Kept as a member because argv below points into its buffer. "--disable=all" comes first,
        // so only the listed add-ons load.
        enable_ = "--enable=testim,testfrontend,testui,ruvobridge" + extra;
        char arg0[] = "bridge_test";
        char arg1[] = "--disable=all";
        char* argv[] = {arg0, arg1, enable_.data()};
        // argc 3 matches the three argv entries.
        instance_ = std::make_unique<fcitx::Instance>(3, argv);
        instance_->addonManager().registerDefaultLoader(nullptr);
        instance_->initialize();
        // Looks the bridge up and loads it on demand; null means it could not be loaded, and the
        // test stops.
        bridge_ = instance_->addonManager().addon("ruvobridge", true);
        ASSERT_NE(bridge_, nullptr);
        // The opener writes each argument it gets on its own line into "opened", so a single line
        // shows the address came as one argument. owner_all makes the script executable.
        ruvo_test::write_text_file(home_ / "opener", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " +
                                                         (home_ / "opened").string() + "\n");
        fs::permissions(home_ / "opener", fs::perms::owner_all);
        set_limit(limit_ms);
        frontend_ = instance_->addonManager().addon("testfrontend");
        auto* testim = instance_->addonManager().addon("testim");
        // Every key the test input method receives goes to engine_.
        testim->call<fcitx::ITestIM::setHandler>(
            [this](const fcitx::InputMethodEntry&, fcitx::KeyEvent& event) {
                engine_.on_key(event);
            });
        // Every commit is recorded in order, whatever produced it.
        watchers_.push_back(instance_->watchEvent(
            fcitx::EventType::InputContextCommitString, fcitx::EventWatcherPhase::Default,
            [this](fcitx::Event& event) {
                commits_.push_back(static_cast<fcitx::CommitStringEvent&>(event).text());
            }));
        // A context reset clears the engine's reading and its panel.
        watchers_.push_back(instance_->watchEvent(
            fcitx::EventType::InputContextReset, fcitx::EventWatcherPhase::InputMethod,
            [this](fcitx::Event& event) {
                engine_.reset(static_cast<fcitx::InputContextEvent&>(event).inputContext());
            }));
        new_context();
        // The host says its keys once it runs.
        ASSERT_TRUE(pump_until([this] { return host_running(); }));
    }

    // The module's options; the host keeps running.
    void set_limit(int limit_ms) {
        // All three options go out on every call; the host and the opener stay the same and only
        // the limit varies.
        fcitx::RawConfig config;
        config.setValueByPath("LimitMs", std::to_string(limit_ms));
        config.setValueByPath("Host", RUVO_PLUGIN_PROGRAM);
        config.setValueByPath("UrlOpener", (home_ / "opener").string());
        bridge_->setConfig(config);
    }

    void new_context() {
        engine_.composition.clear();  // the engine's reading belongs to the field it was typed in
        // A fresh context from the test front end, focused so that keys reach it.
        uuid_ = frontend_->call<fcitx::ITestFrontend::createInputContext>("testapp");
        ic()->focusIn();
    }

    // Looked up by id on each use instead of kept as a pointer, because tests destroy and recreate
    // contexts.
    fcitx::InputContext* ic() { return instance_->inputContextManager().findByUUID(uuid_); }

    void key(const std::string& name) {
        // A press followed by its release, like a real keystroke.
        frontend_->call<fcitx::ITestFrontend::keyEvent>(uuid_, fcitx::Key(name), false);
        frontend_->call<fcitx::ITestFrontend::keyEvent>(uuid_, fcitx::Key(name), true);
    }

    // Each character becomes a key name, so only single-character names such as letters work here.
    void type(const std::string& letters) {
        for (const char c : letters) {
            key(std::string(1, c));
        }
    }

    // Turns the event loop until `done` holds or the limit passes.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 40s) {
        // sd_event_run waits at most 5000 microseconds, so done() is checked about every 5 ms. A
        // condition that already holds returns at once without turning the loop.
        auto* loop = static_cast<sd_event*>(instance_->eventLoop().nativeHandle());
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            sd_event_run(loop, 5000);
        }
        return true;
    }

    void pump_for(std::chrono::milliseconds time) {
        // The condition never holds, so this turns the loop for the whole time and delivers
        // whatever arrives meanwhile.
        pump_until([] { return false; }, time);
    }

    // The candidates the panel shows now, one text each.
    std::vector<std::string> panel() {
        // Empty when the panel has no list.
        std::vector<std::string> texts;
        auto list = ic()->inputPanel().candidateList();
        if (!list) {
            return texts;
        }
        for (int i = 0; i < list->size(); ++i) {
            texts.push_back(list->candidate(i).text().toString());
        }
        return texts;
    }

    // A prefix test: rfind from position 0 matches only at the start of the aux-up text.
    bool showing_plugins() { return ic()->inputPanel().auxUp().toString().rfind("RUVO", 0) == 0; }

    bool host_running() { return !host_pids().empty(); }

    // The plug-in hosts this process started.
    std::vector<pid_t> host_pids() {
        // Scans /proc for processes with the host's name in parentheses whose parent is this test
        // process.
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            // Only numeric entries of /proc are processes.
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::string stat = ruvo_test::read_text_file(entry.path() / "stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos || stat.find("(ruvo-plugin)") == std::string::npos) {
                continue;
            }
            // Fields after the name: state, then the parent's id.
            const std::string rest = stat.substr(close + 2);
            const pid_t parent = std::stoi(rest.substr(rest.find(' ') + 1));
            // Zombies are left out, so a killed host that is not yet reaped no longer counts as
            // running.
            if (parent == getpid() && rest[0] != 'Z') {
                found.push_back(std::stoi(name));
            }
        }
        return found;
    }

    void set_list(const std::vector<listed>& entries) {
        // Replaces the saved plug-in list with exactly these entries, in this order.
        std::vector<std::shared_ptr<const ruvo_plugin::ruvo_plugin_module_info>> list;
        for (const listed& entry : entries) {
            auto info = std::make_shared<ruvo_plugin::ruvo_direct_plugin_module_info>();
            // The folder text ends in '/' and the file name is <stem>.py.
            info->set_module_folder(ruvo_test::u16(plugins_.string() + "/"));
            info->set_module_file_name(ruvo_test::u16(entry.stem + ".py"));
            info->set_enabled(entry.enabled);
            info->set_only_individual_run(entry.only_individual_run);
            list.push_back(info);
        }
        ruvo_plugin::direct_manager_preference_access().save_plugin_info_list(list);
    }

    void set_numbered(int number, const std::string& name) {
        // Reads, changes one numbered key and saves, so the other settings, the trigger among
        // them, are kept.
        ruvo_plugin::direct_manager_preference_access access;
        auto settings = std::dynamic_pointer_cast<ruvo_plugin::direct_manager_preference_data>(
            access.read_manager_preference());
        settings->set_key_plugin_name(number, ruvo_test::u16(name));
        access.save_manager_preference(settings);
    }

    void set_trigger(std::uint32_t code) {
        // The same read, change and save as set_numbered, for the key that brings up the plug-in
        // candidates.
        ruvo_plugin::direct_manager_preference_access access;
        auto settings = std::dynamic_pointer_cast<ruvo_plugin::direct_manager_preference_data>(
            access.read_manager_preference());
        settings->set_key_plugin_candidate_change(code);
        access.save_manager_preference(settings);
    }

    void expect_commit(const std::string& text) {
        // The test front end compares its next commit with this text, so a test registers it
        // before the key that commits.
        frontend_->call<fcitx::ITestFrontend::pushCommitExpectation>(text);
    }

    ruvo_test::temp_folder home_;
    ruvo_test::private_user_folders user_folders_;
    // Each entry restores its variable when it is destroyed.
    std::vector<std::unique_ptr<ruvo_test::scoped_env>> environment_;
    fs::path plugins_;
    std::string enable_;
    std::unique_ptr<fcitx::Instance> instance_;
    fcitx::AddonInstance* bridge_ = nullptr;
    fcitx::AddonInstance* frontend_ = nullptr;
    // The id of the context that key() and ic() use.
    fcitx::ICUUID uuid_{};
    kana_engine engine_;
    // Every commit in order, across all contexts.
    std::vector<std::string> commits_;
    std::vector<std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>>> watchers_;
};

TEST_F(bridge_test, trigger_shows_candidates_grouped_by_plugin_and_a_choice_commits_them) {
    write_plugin(plugins_, "fruits", "Fruits", ANSWER_TWO);
    write_plugin(plugins_, "second", "Second", "    return {'candidate': [{'hyoki': 'S:' + r}]}");
    // The disabled entry is listed before its files exist, and its file is present when the host
    // starts, yet it never shows.
    set_list({{"fruits"}, {"second"}, {"disabled", false}});
    write_plugin(plugins_, "disabled", "Off", "    return {'candidate': [{'hyoki': 'never'}]}");
    start();

    type("ai");
    EXPECT_EQ(engine_.composition, "あい");
    // The engine does not filter Control+0, so it goes on past the engine, and here it brings up
    // the plug-in list.
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    // Each plug-in's candidates stay together in list order, and only the first of each carries
    // the plug-in's name.
    EXPECT_EQ(panel(), (std::vector<std::string>{"F:あい  fruit  〔Fruits〕", "code", "web",
                                                 "S:あい  〔Second〕"}));
    // The engine's reading stays in the client while the plug-in list is up.
    EXPECT_EQ(ic()->inputPanel().clientPreedit().toString(), "あい");

    expect_commit("F:あい");
    key("1");
    ASSERT_EQ(commits_, std::vector<std::string>{"F:あい"});
    EXPECT_EQ(engine_.composition, "") << "the engine drops its reading before the commit";
    EXPECT_FALSE(ic()->inputPanel().candidateList());

    // A definite text commits that text instead of the title.
    type("u");
    // The commit cleared the old reading, so this request reads just う.
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    expect_commit("U+3042");
    // The second candidate commits its definite text, not its title.
    key("2");
    ASSERT_EQ(commits_.back(), "U+3042");

    // An address opens with the opener, as one argument, and commits nothing.
    type("e");
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    // The third candidate holds an address.
    key("3");
    ASSERT_TRUE(pump_until([this] { return fs::exists(home_ / "opened"); }));
    EXPECT_EQ(ruvo_test::read_text_file(home_ / "opened"), "https://example.com/?q=え\n");
    // Still only the two earlier commits: opening the address committed nothing.
    EXPECT_EQ(commits_.size(), 2U);
    EXPECT_EQ(engine_.composition, "え") << "the engine keeps its reading";
}

TEST_F(bridge_test, keys_typed_while_waiting_reach_the_engine_and_the_stale_answer_is_dropped) {
    write_plugin(plugins_, "slow", "Slow",
                 "    time.sleep(0.4)\n    return {'candidate': [{'hyoki': 'S:' + r}]}");
    set_list({{"slow"}});
    start();

    type("a");
    // The request goes out for あ, and the slow plug-in answers about 0.4 s later.
    key("Control+0");
    type("i");  // while the plug-in works
    EXPECT_EQ(engine_.composition, "あい");
    // Long enough for the late answer to arrive and be refused.
    pump_for(900ms);
    EXPECT_FALSE(showing_plugins()) << "the answer for あ came for a reading that is gone";

    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel(), std::vector<std::string>{"S:あい  〔Slow〕"});
    expect_commit("S:あい");
    // Return commits the plug-in list's first candidate, not the engine's reading.
    key("Return");
    EXPECT_EQ(commits_, std::vector<std::string>{"S:あい"});
}

TEST_F(bridge_test, escape_gives_the_engine_back_its_candidates_and_composition) {
    write_plugin(plugins_, "fruits", "Fruits", ANSWER_TWO);
    set_list({{"fruits"}});
    start();

    type("ai");
    key("space");
    ASSERT_EQ(panel(), (std::vector<std::string>{"漢字", "感じ"}));
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    // Moving through the plug-in list must not disturb what Escape restores.
    key("Down");
    key("Escape");
    EXPECT_FALSE(showing_plugins());
    EXPECT_EQ(panel(), (std::vector<std::string>{"漢字", "感じ"}));
    EXPECT_EQ(ic()->inputPanel().clientPreedit().toString(), "あい");
    EXPECT_TRUE(commits_.empty());

    // The engine goes on with its own list as before.
    expect_commit("感じ");
    key("2");
    EXPECT_EQ(commits_, std::vector<std::string>{"感じ"});
}

TEST_F(bridge_test, numbered_keys_run_one_plugin_and_only_individual_run_waits_for_its_key) {
    write_plugin(plugins_, "fruits", "Fruits", ANSWER_TWO);
    write_plugin(plugins_, "second", "Second", "    return {'candidate': [{'hyoki': 'S:' + r}]}");
    // fruits is listed for individual runs only, so the general trigger leaves it out and only its
    // numbered key runs it.
    set_list({{"fruits", true, true}, {"second"}});
    // Numbered key 1 names its plug-in by file name.
    set_numbered(1, "fruits.py");
    set_numbered(2, "Second");  // by the plug-in's own name
    start();

    type("a");
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel(), std::vector<std::string>{"S:あ  〔Second〕"});
    key("Escape");

    // Runs only fruits, so all three of its candidates show.
    key("Control+1");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel().size(), 3U);
    EXPECT_EQ(panel().front(), "F:あ  fruit  〔Fruits〕");
    key("Escape");

    key("Control+2");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel(), std::vector<std::string>{"S:あ  〔Second〕"});
    key("Escape");

    // A key without a plug-in name answers nothing; the composition stays the engine's.
    key("Control+3");
    pump_for(500ms);
    EXPECT_FALSE(showing_plugins());
    EXPECT_EQ(engine_.composition, "あ");
}

TEST_F(bridge_test, a_hanging_plugin_meets_the_limit_while_keys_go_on_and_the_host_answers_again) {
#if defined(__SANITIZE_THREAD__)
    // The host gives up the hanging call by cancelling its worker once the grace has passed,
    // which a slowed-down host always reaches; ThreadSanitizer does not follow the ordering of
    // a cancelled thread's unwinding and reports the host's later use of the same memory and
    // descriptors. The case runs in the other builds.
    GTEST_SKIP() << "a cancelled worker's unwinding is outside what ThreadSanitizer follows";
#endif
    // The plug-in creates this file on entry, so the test knows when it is inside its hanging
    // call.
    const fs::path hanging = home_ / "hanging";
    write_plugin(
        plugins_, "hang", "Hang",
        "    open('" + hanging.string() + "', 'w').close()\n    time.sleep(60)\n    return {}");
    write_plugin(plugins_, "fruits", "Fruits", ANSWER_TWO);
    set_list({{"fruits"}});
    start();
    // Kept to show at the end that this same host answered.
    const std::vector<pid_t> host = host_pids();
    type("a");
    key("Control+0");  // a first answer: the host has checked the interpreter
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    key("Escape");

    set_list({{"hang"}});
    // The limit is 8 s, and each wait below is 8.5 s, just past it.
    set_limit(8000);
    // On a busy machine the interpreter may not reach the plug-in within the limit: ask again.
    bool hangs = false;
    // A request that ran out its limit before reaching the plug-in is sent again, up to five times
    // in all.
    for (int attempt = 0; attempt < 5 && !hangs; ++attempt) {
        key("Control+0");
        hangs = pump_until([&] { return fs::exists(hanging); }, 8500ms);
    }
    ASSERT_TRUE(hangs);
    // The framework goes on answering while the plug-in hangs.
    type("iu");
    // Keys reached the engine while the host was still stuck in the plug-in.
    EXPECT_EQ(engine_.composition, "あいう");
    pump_for(8500ms);  // past the limit
    EXPECT_FALSE(showing_plugins());

    // The limit goes back to 20 s so the next answer has room.
    set_list({{"fruits"}});
    set_limit(20000);
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel().front(), "F:あいう  fruit  〔Fruits〕");
    EXPECT_EQ(host_pids(), host) << "the host that gave up on the plug-in answered";
}

TEST_F(bridge_test, a_plugin_that_ends_the_host_is_survived_and_the_next_trigger_answers) {
    // Ends the process that runs it: its host, found among its ancestors.
    write_plugin(plugins_, "crash", "Crash",
                 "    pid = os.getppid()\n"
                 "    while pid > 1:\n"
                 "        stat = open('/proc/%d/stat' % pid).read()\n"
                 "        if '(ruvo-plugin)' in stat:\n"
                 "            os.kill(pid, signal.SIGKILL)\n"
                 "            break\n"
                 "        pid = int(stat[stat.rindex(')') + 2:].split()[1])\n"
                 "    time.sleep(5)\n"
                 "    return {}");
    write_plugin(plugins_, "fruits", "Fruits", ANSWER_TWO);
    set_list({{"crash"}});
    start();
    // The host from before the crash; the wait below looks for a different one.
    const std::vector<pid_t> first = host_pids();

    type("a");
    key("Control+0");
    // Holds once a host is running whose id differs from the first.
    ASSERT_TRUE(pump_until([&] {
        const std::vector<pid_t> now = host_pids();
        return !now.empty() && now != first;
    })) << "a new host runs";
    // The killed request shows nothing.
    EXPECT_FALSE(showing_plugins());

    set_list({{"fruits"}});
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel().front(), "F:あ  fruit  〔Fruits〕");
}

TEST_F(bridge_test, a_late_answer_for_a_context_that_is_gone_is_dropped) {
    write_plugin(plugins_, "slow", "Slow",
                 "    time.sleep(0.3)\n    return {'candidate': [{'hyoki': 'S:' + r}]}");
    set_list({{"slow"}});
    start();

    type("a");
    key("Control+0");
    // The context goes away while the slow answer is still on its way.
    frontend_->call<fcitx::ITestFrontend::destroyInputContext>(uuid_);
    pump_for(800ms);  // the answer arrives for nobody

    // The new context must get only its own answer, S:お, with nothing left from the dropped one.
    new_context();
    type("o");
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel(), std::vector<std::string>{"S:お  〔Slow〕"});
}

TEST_F(bridge_test, a_plugin_installed_or_changed_while_running_answers_without_a_restart) {
    // Starts with an empty list, so the first trigger finds no plug-in.
    set_list({});
    start();
    const std::vector<pid_t> host = host_pids();

    type("a");
    key("Control+0");
    pump_for(500ms);
    EXPECT_FALSE(showing_plugins());

    write_plugin(plugins_, "fruits", "Fruits", ANSWER_TWO);
    // The files and the list entry appear while the host runs.
    set_list({{"fruits"}});
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel().front(), "F:あ  fruit  〔Fruits〕");
    key("Escape");

    // The same file is rewritten, and the next answer must reflect the change.
    write_plugin(plugins_, "fruits", "Fruits", "    return {'candidate': [{'hyoki': 'G:' + r}]}");
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel(), std::vector<std::string>{"G:あ  〔Fruits〕"});
    EXPECT_EQ(host_pids(), host) << "the same host did it";
}

TEST_F(bridge_test, a_plugin_removed_while_running_stops_answering_and_the_others_go_on) {
    write_plugin(plugins_, "fruits", "Fruits", ANSWER_TWO);
    write_plugin(plugins_, "second", "Second", "    return {'candidate': [{'hyoki': 'S:' + r}]}");
    set_list({{"fruits"}, {"second"}});
    start();

    type("a");
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    // Three candidates from fruits and one from second.
    EXPECT_EQ(panel().size(), 4U);
    key("Escape");

    // Its files go while it stays in the list: the host must not answer from the loaded copy.
    fs::remove(plugins_ / "fruits.py");
    fs::remove(plugins_ / "fruits.xml");
    // fruits is still listed, but only second answers.
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel(), std::vector<std::string>{"S:あ  〔Second〕"});
}

TEST_F(bridge_test, a_trigger_changed_in_the_settings_while_idle_reaches_the_module_unasked) {
    write_plugin(plugins_, "second", "Second", "    return {'candidate': [{'hyoki': 'S:' + r}]}");
    set_list({{"second"}});
    start();
    type("a");
    key("Control+0");  // a first answer: the host has checked the interpreter and idles
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    key("Escape");

    // Ctrl+9: no request tells the host to look; the change itself does. A press before the
    // new keys arrive is the engine's and answers nothing, so press until one is the trigger.
    set_trigger(0x1000 | '9');
    bool shown = false;
    // Each wait lasts 2 s, so the change has about 40 s in all to arrive.
    for (int attempt = 0; attempt < 20 && !shown; ++attempt) {
        key("Control+9");
        shown = pump_until([this] { return showing_plugins(); }, 2s);
    }
    ASSERT_TRUE(shown) << "the new trigger never worked";
    EXPECT_EQ(panel(), std::vector<std::string>{"S:あ  〔Second〕"});
    key("Escape");
    key("Control+0");  // the old trigger is the engine's again
    pump_for(500ms);
    EXPECT_FALSE(showing_plugins());
    EXPECT_EQ(engine_.composition, "あ");
}

TEST_F(bridge_test, the_real_anthy_engine_composes_and_the_plugins_answer_its_reading) {
    // Skipped where the anthy add-on is not in the framework's add-on folder.
    if (!fs::exists(fs::path(fcitx::StandardPath::fcitxPath("addondir")) / "anthy.so")) {
        GTEST_SKIP() << "fcitx5-anthy is not installed";
    }
    write_plugin(plugins_, "fruits", "Fruits", ANSWER_TWO);
    set_list({{"fruits"}});
    // anthy is loaded with the usual add-ons, then added to the current group so the context can
    // switch to it.
    start(20000, ",anthy");
    auto& manager = instance_->inputMethodManager();
    auto group = manager.currentGroup();
    group.inputMethodList().emplace_back("anthy");
    manager.setGroup(group);
    instance_->setCurrentInputMethod(ic(), "anthy", true);
    // If switching fails here, the case is skipped instead of failed.
    if (instance_->inputMethod(ic()) != "anthy") {
        GTEST_SKIP() << "anthy did not start";
    }
    // Keys seen before this point are forgotten, so the check at the end covers only the keys
    // typed afterwards.
    engine_.keys_seen.clear();

    type("ai");
    // The test front end shows no preedit of its own: anthy keeps it in the panel.
    const auto reading = [this] {
        // Falls back to the panel preedit when the client preedit is empty.
        const std::string client = ic()->inputPanel().clientPreedit().toString();
        return client.empty() ? ic()->inputPanel().preedit().toString() : client;
    };
    ASSERT_EQ(reading(), "あい");
    key("Control+0");
    ASSERT_TRUE(pump_until([this] { return showing_plugins(); }));
    EXPECT_EQ(panel().front(), "F:あい  fruit  〔Fruits〕");
    expect_commit("F:あい");
    key("1");
    EXPECT_EQ(commits_, std::vector<std::string>{"F:あい"});
    EXPECT_EQ(reading(), "") << "anthy dropped its reading";
    EXPECT_TRUE(engine_.keys_seen.empty()) << "anthy, not the test engine, had the keys";
}

}  // namespace
