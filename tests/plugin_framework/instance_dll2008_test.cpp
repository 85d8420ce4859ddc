/*
 * Tests the instance that loads 2008-style plug-in bundles against fixture bundles built for these
 * tests. The bundle_fixtures helpers create an instance from a fixture name (make), reset and read
 * each fixture's recorded state (reset_state, state_of) and drive a request through an instance
 * (run). The two parameterised suites check one load verdict or one throwing entry point per case.
 * The plain tests check processing plug-ins for their descriptions, answers, error documents,
 * error log and quit flag, palette plug-ins for their single shared message and quit request, and
 * host misuse for the exact fault texts thrown.
 */
#include "ruvo/plugin_framework/instance_dll2008.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bundle_fixture_support.hpp"
#include "ruvo/plugin_message/run_palette.hpp"
#include "ruvo/plugin_message/run_processing.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bundle_fixtures;
using ruvo_plugin::ruvo_plugin_instance_dll2008;
using instance = ruvo_plugin_instance_dll2008;

// Everything the plug-in error log received below `root`.
std::string error_log_below(const fs::path& root) {
    std::string text;
    // Walks every file below root at any depth and appends, in the order the directory iterator
    // yields them, the contents of each one whose name starts with ruvodirect_. rfind with
    // position 0 tests only for a prefix, so a name that has ruvodirect_ elsewhere is skipped.
    // root must exist, or the iterator's constructor throws filesystem_error.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().rfind("ruvodirect_", 0) == 0) {
            text += ruvo_test::read_text_file(entry.path());
        }
    }
    return text;
}

// --- Loading -------------------------------------------------------------------------------

class Dll2008Load : public testing::TestWithParam<load_case> {};

TEST_P(Dll2008Load, ValidatesTheBundle) {
    // Each parameter supplies one bundle, so a failing verdict is reported under that case alone.
    expect_load_verdict<instance>(GetParam());
}

// Each case gives a bundle name, the is_load result it must get and the error text it must leave,
// with an empty text meaning none. Each missing required function has its own message, so a case
// shows exactly which check refused the bundle.
std::vector<load_case> load_cases() {
    using namespace ruvo_plugin;
    return {
        {"f2008_processing.bundle", true, u""},
        {"f2008_palette.bundle", true, u""},
        {"f2008_minimal.bundle", true, u""},
        // A palette plug-in needs none of the three processing questions.
        {"f2008_palette_without_flags.bundle", true, u""},
        {"f2008_no_initialize.bundle", false, ERROR_MESSAGE_2008DLL_INITIALIZE_NOT_FOUND},
        {"f2008_no_destroy.bundle", false, ERROR_MESSAGE_2008DLL_DESTROY_NOT_FOUND},
        {"f2008_no_get_name.bundle", false, ERROR_MESSAGE_2008DLL_GET_NAME_NOT_FOUND},
        {"f2008_no_get_description.bundle", false, ERROR_MESSAGE_2008DLL_GET_DESCRIPTION_NOT_FOUND},
        {"f2008_no_get_copyright.bundle", false, ERROR_MESSAGE_2008DLL_GET_COPYRIGHT_NOT_FOUND},
        {"f2008_no_get_major_version.bundle", false,
         ERROR_MESSAGE_2008DLL_GET_MAJOR_VERSION_NOT_FOUND},
        {"f2008_no_get_minor_version.bundle", false,
         ERROR_MESSAGE_2008DLL_GET_MINOR_VERSION_NOT_FOUND},
        {"f2008_neither.bundle", false, ERROR_MESSAGE_2008DLL_RUN_PROCESS_AND_PALETTE_NOT_FOUND},
        {"f2008_both.bundle", false, ERROR_MESSAGE_2008DLL_RUN_PROCESS_AND_PALETTE_BOTH_FOUND},
        {"f2008_no_is_enable_candidate.bundle", false,
         ERROR_MESSAGE_2008DLL_IS_ENABLE_CANDIDATE_NOT_FOUND},
        {"f2008_no_is_enable_text.bundle", false, ERROR_MESSAGE_2008DLL_IS_ENABLE_TEXT_NOT_FOUND},
        {"f2008_no_is_enable_tooltip.bundle", false,
         ERROR_MESSAGE_2008DLL_IS_ENABLE_TOOLTIP_NOT_FOUND},
        {"f2008_no_is_corresponding_auto_search.bundle", false,
         ERROR_MESSAGE_2008DLL_IS_CORRESPONDING_AUTO_SEARCH_NOT_FOUND},
        // An upper-case extension is a bundle name: the 2009 bundle is tried and refused.
        {"f2009_upper.BUNDLE", false, ERROR_MESSAGE_2008DLL_INITIALIZE_NOT_FOUND},
        // No loadable code: missing folder, no executable, an executable that is no library.
        {"absent.bundle", false, ERROR_MESSAGE_2008DLL_LOAD_FAULT},
        {"f_empty.bundle", false, ERROR_MESSAGE_2008DLL_LOAD_FAULT},
        {"f_not_code.bundle", false, ERROR_MESSAGE_2008DLL_LOAD_FAULT},
        // Not bundle names: never tried, nothing recorded.
        {".bundle", false, u""},
        {"bundle", false, u""},
        {"f2008_processing", false, u""},
    };
}

// Each element of the vector becomes its own test under the Bundles prefix.
INSTANTIATE_TEST_SUITE_P(Bundles, Dll2008Load, testing::ValuesIn(load_cases()));

// --- Processing plug-ins -------------------------------------------------------------------

TEST(Dll2008, DescribesAProcessingPlugin) {
    // Fixture state outlives an instance and is shared between tests, so it is cleared first so
    // that destroy_calls and preference_value below count only this test.
    reset_state("f2008_processing");
    auto plugin = make<instance>("f2008_processing");
    ASSERT_TRUE(plugin->is_load());
    ASSERT_TRUE(plugin->run_initialize());
    const fixture_state& state = state_of("f2008_processing");
    // The fixture keeps the file name as units plus a length rather than a terminated string, so
    // the test rebuilds it from both.
    EXPECT_EQ(std::u16string(state.initialize_file_name,
                             state.initialize_file_name + state.initialize_file_name_length),
              u"f2008_processing.bundle");

    EXPECT_EQ(plugin->run_get_name(), u"Fixture 2008 plug-in");
    // The short name is cut from the full name: 15 code units kept plus an ellipsis, so "Fixture
    // 2008 plug-in" (20 units) becomes "Fixture 2008 pl…".
    EXPECT_EQ(plugin->run_get_short_name(), u"Fixture 2008 pl\u2026");
    EXPECT_EQ(plugin->run_get_description(), u"A 2008 fixture");
    EXPECT_EQ(plugin->run_get_copyright(), u"(c) fixture");
    EXPECT_EQ(plugin->run_get_module_type(), u"BUNDLE2008");
    EXPECT_EQ(plugin->run_get_major_version(), 2u);
    EXPECT_EQ(plugin->run_get_minor_version(), 5u);
    EXPECT_TRUE(plugin->is_enable_processing());
    EXPECT_FALSE(plugin->is_enable_palette());
    EXPECT_FALSE(plugin->is_enable_callback());
    EXPECT_TRUE(plugin->is_enable_preference());
    EXPECT_TRUE(plugin->is_corresponding_auto_search());
    EXPECT_TRUE(plugin->is_digital_signature());
    // One entry for each enable question the plug-in answers yes to, in a fixed order; the
    // throwing cases below show each question adding its own entry.
    EXPECT_EQ(
        plugin->get_detailed_processing_type(),
        (ruvo_plugin::processing_type_set{u"候補取得", u"情報取得", u"ツールチップ文字列取得"}));

    // The preference value reaches the fixture unchanged, where state records it.
    EXPECT_TRUE(plugin->run_preference(77));
    EXPECT_EQ(state.preference_value, 77u);
    // state refers to the fixture's live record, so it already shows the destroy call made after
    // the reference was taken.
    plugin->run_destroy();
    EXPECT_EQ(state.destroy_calls, 1);
}

TEST(Dll2008, OptionalFunctionsMayBeMissing) {
    // The minimal fixture lacks optional functions: preference then reports disabled, yet
    // run_preference still reports success and the quit request does nothing instead of throwing.
    auto plugin = make<instance>("f2008_minimal");
    ASSERT_TRUE(plugin->is_load());
    EXPECT_FALSE(plugin->is_enable_preference());
    EXPECT_TRUE(plugin->run_preference(1));
    EXPECT_NO_THROW(plugin->set_quit_request_for_palette());
}

TEST(Dll2008, ARefusedPluginIsAskedOnlyTheQuestionsItHas) {
    // A host that asks a refused processing plug-in anyway gets the answers it can give.
    auto plugin = make<instance>("f2008_no_is_enable_tooltip");
    // The bundle is refused for lacking its tooltip question, yet the two questions it does have
    // still yield their entries rather than an empty set.
    ASSERT_FALSE(plugin->is_load());
    EXPECT_EQ(plugin->get_detailed_processing_type(),
              (ruvo_plugin::processing_type_set{u"候補取得", u"情報取得"}));
}

TEST(Dll2008, ANameIsNeverTakenBeyondItsBuffer) {
    // The name is capped at 64 code units however much the fixture writes, and the short name is
    // the first 15 of those units plus an ellipsis.
    auto plugin = make<instance>("f2008_long_name");
    ASSERT_TRUE(plugin->is_load());
    EXPECT_EQ(plugin->run_get_name(), u16string(64, u'n'));
    EXPECT_EQ(plugin->run_get_short_name(), u16string(15, u'n') + u"\u2026");
}

TEST(Dll2008, AnswersARequest) {
    reset_state("f2008_processing");
    auto plugin = make<instance>("f2008_processing");
    ASSERT_TRUE(plugin->is_load());
    // Both calls are made before the comparison, and they return different objects, so each
    // processing request gets its own message.
    EXPECT_NE(plugin->alloc_ruvo_plugin_message(0, 0), plugin->alloc_ruvo_plugin_message(0, 0))
        << "a new processing message each time";

    // The reading chooses the fixture's answer; here it yields one candidate plus an empty text
    // document.
    const answer result = run(*plugin, u"かな");
    EXPECT_EQ(result.return_type, 0);
    EXPECT_EQ(count_of(result.xml_data1, "<item type=\"candidate\">"), 1u);
    // The angle brackets around the reading come out escaped in the title, while the target keeps
    // the reading's characters as they are.
    EXPECT_NE(result.xml_data1.find("\t\t<title>&lt;かな&gt;</title>\n"), std::string::npos);
    EXPECT_NE(result.xml_data1.find("\t\t\t<target>https://example.org/かな</target>\n"),
              std::string::npos);
    EXPECT_NE(result.xml_data1.find("<plugin_index>7</plugin_index>"), std::string::npos);
    EXPECT_NE(result.xml_data1.find("<generation_id>42</generation_id>"), std::string::npos);
    EXPECT_EQ(result.xml_data2,
              XML_HEAD + "<itemlist>\n\t<item type=\"text\">\n</item>\n</itemlist>\n");

    const ruvo_plugin_request_data expected =
        ruvo_plugin::request_to_requestdata(sample_request(u"かな"));
    // The fixture keeps the raw record it was handed; a byte comparison with a freshly built
    // record shows that the instance passes request_to_requestdata's output exactly.
    EXPECT_EQ(std::memcmp(&state_of("f2008_processing").request2008, &expected, sizeof expected),
              0);

    // A reading of "text" makes the fixture answer in the second document instead.
    const answer text = run(*plugin, u"text");
    EXPECT_EQ(text.return_type, 0);
    EXPECT_NE(text.xml_data2.find("\t\t<string>a text answer</string>\n"), std::string::npos);
}

TEST(Dll2008, ErrorsAndTimeOutsBecomeErrorDocuments) {
    // XML_DATA_HOME is not what is set here; XDG_DATA_HOME is pointed at a folder this test owns,
    // so error_log_below can read back exactly what this test logged.
    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", temp.path().string()};
    auto plugin = make<instance>("f2008_processing");
    ASSERT_TRUE(plugin->is_load());

    const answer error = run(*plugin, u"error");
    EXPECT_EQ(error.return_type, 1);
    // The shown error's text becomes the error document, and the second document is left empty.
    EXPECT_EQ(error.xml_data1, error_document("shown error"));
    EXPECT_EQ(error.xml_data2, "");

    auto message = plugin->alloc_ruvo_plugin_message(0, 0);
    // set_plugin_error_data marks the message as timed out, so reading it back gives return type 1
    // and the fixed timeout text.
    plugin->set_plugin_error_data(message);
    auto data = plugin->get_plugin_receive_data(message, 0, 0);
    EXPECT_EQ(data->return_type, 1);
    EXPECT_EQ(data->get_xml_data1(), error_document("timeout error."));

    // Both the shown error and the one that is only logged reach the log, while only the shown one
    // appeared in xml_data1 above.
    const std::string log = error_log_below(temp.path());
    EXPECT_NE(log.find("[shown error]"), std::string::npos);
    EXPECT_NE(log.find("[logged error]"), std::string::npos);
}

TEST(Dll2008, ThePluginPollsTheInnerQuitFlag) {
    reset_state("f2008_processing");
    auto plugin = make<instance>("f2008_processing");
    ASSERT_TRUE(plugin->is_load());
    auto quit = std::make_shared<direct_quit_flag>();
    // quit_flag_seen records what the plug-in read from its quit flag: 0 while the direct flag is
    // clear, 1 after the host sets it.
    run(*plugin, u"quit", quit);
    EXPECT_EQ(state_of("f2008_processing").quit_flag_seen, 0);
    quit->set(true);
    run(*plugin, u"quit", quit);
    EXPECT_EQ(state_of("f2008_processing").quit_flag_seen, 1);

    // A plug-in that works until told to stop ends once another thread sets the flag, here
    // while the plug-in runs rather than before it started.
    auto stop = std::make_shared<direct_quit_flag>();
    // calls refers to the fixture's counter, which changes while the plug-in runs; the host thread
    // reads it through std::atomic_ref so that each of its reads is atomic.
    int& calls = state_of("f2008_processing").process_calls;
    const int calls_before = calls;
    // The host thread waits until process_calls has risen past its old value, so the plug-in is
    // already running, and only then sets stop. run can return only if the plug-in sees that flag
    // during the call, and join follows it.
    std::thread host([stop, &calls, calls_before] {
        EXPECT_TRUE(ruvo_test::eventually(
            [&] { return std::atomic_ref<int>(calls).load() > calls_before; }));
        stop->set(true);
    });
    run(*plugin, u"slow", stop);
    host.join();
}

// --- Palette plug-ins ----------------------------------------------------------------------

TEST(Dll2008, APalettePluginRunsThroughItsMessage) {
    // Cleared so that quit_requests below counts only this test's request.
    reset_state("f2008_palette");
    auto plugin = make<instance>("f2008_palette");
    ASSERT_TRUE(plugin->is_load());
    EXPECT_FALSE(plugin->is_enable_processing());
    EXPECT_TRUE(plugin->is_enable_palette());
    EXPECT_EQ(plugin->get_detailed_processing_type(),
              (ruvo_plugin::processing_type_set{u"確定文字列取得"}));

    auto message = plugin->alloc_ruvo_plugin_message(12, 34);
    // A palette instance keeps one message: the second allocation, with different arguments,
    // returns the same pointer.
    EXPECT_EQ(message, plugin->alloc_ruvo_plugin_message(56, 78)) << "one palette message";
    ASSERT_NE(std::dynamic_pointer_cast<ruvo_plugin_message_run_palette>(message), nullptr);

    // run_processing starts the palette plug-in on its message; later readings arrive through
    // set_plugin_request_data, and the palette data reflects the latest one with & escaped.
    plugin->run_processing(message, sample_request(u"start"), std::make_shared<direct_quit_flag>());
    plugin->set_plugin_request_data(message, sample_request(u"よみ&"));
    EXPECT_EQ(plugin->get_plugin_receive_palette_data(message),
              XML_HEAD +
                  "<itemlist>\n\t<item type=\"application_notify\">\n"
                  "\t\t<text>確定:よみ&amp;</text>\n</item>\n</itemlist>\n");

    // No answer document and no error for a palette plug-in.
    plugin->set_plugin_error_data(message);
    // The error call leaves the palette message with return type 0 and no first document.
    auto data = plugin->get_plugin_receive_data(message, 0, 0);
    EXPECT_EQ(data->return_type, 0);
    EXPECT_EQ(data->get_xml_data1(), "");

    // Once asked to end, the plug-in takes no more requests.
    plugin->set_quit_request_for_palette();
    EXPECT_EQ(state_of("f2008_palette").quit_requests, 1);
    plugin->set_plugin_request_data(message, sample_request(u"later"));
    EXPECT_NE(plugin->get_plugin_receive_palette_data(message).find("確定:よみ&amp;"),
              std::string::npos);
}

// --- Host misuse ---------------------------------------------------------------------------

TEST(Dll2008, MisuseThrowsTheFaultTexts) {
    // neither is never checked for loading; it is used only to show that a refused plug-in without
    // either kind cannot allocate a message.
    auto processing = make<instance>("f2008_processing");
    auto palette = make<instance>("f2008_palette");
    auto neither = make<instance>("f2008_neither");
    ASSERT_TRUE(processing->is_load());
    ASSERT_TRUE(palette->is_load());
    auto quit = std::make_shared<direct_quit_flag>();
    std::shared_ptr<abstract_ruvo_plugin_message> none;
    auto processing_message = processing->alloc_ruvo_plugin_message(0, 0);
    auto palette_message = palette->alloc_ruvo_plugin_message(0, 0);
    const auto request = sample_request(u"x");

    // Each pair is a call and the text it must throw, with the class-name prefix supplied once as
    // the last argument. For run_processing, fault1 is a null message, fault2 a palette message on
    // a processing instance, fault3 a null quit flag or one of a type other than direct_quit_flag,
    // and plain fault is any call on a palette instance given a processing message.
    expect_fault_texts(
        {
            {[&] { processing->run_processing(none, request, quit); },
             "run_processing() : fault1."},
            {[&] { processing->run_processing(processing_message, request, nullptr); },
             "run_processing() : fault3."},
            {[&] {
                 processing->run_processing(processing_message, request,
                                            std::make_shared<plain_quit_flag>());
             },
             "run_processing() : fault3."},
            {[&] { processing->run_processing(palette_message, request, quit); },
             "run_processing() : fault2."},
            {[&] { palette->run_processing(processing_message, request, quit); },
             "run_processing() : fault."},
            {[&] { neither->alloc_ruvo_plugin_message(0, 0); },
             "alloc_ruvo_plugin_message : fault."},
            {[&] { processing->get_plugin_receive_data(none, 0, 0); },
             "get_plugin_receive_data() : fault1."},
            {[&] { processing->get_plugin_receive_data(palette_message, 0, 0); },
             "get_plugin_receive_data() : fault2."},
            {[&] { processing->set_plugin_request_data(processing_message, request); },
             "set_plugin_request_data() : fault1."},
            {[&] { palette->set_plugin_request_data(none, request); },
             "set_plugin_request_data() : fault2."},
            {[&] { palette->set_plugin_request_data(processing_message, request); },
             "set_plugin_request_data() : fault3."},
            {[&] { processing->set_plugin_error_data(none); }, "set_plugin_error_data() : fault1."},
            {[&] { processing->set_plugin_error_data(palette_message); },
             "set_plugin_error_data() : fault2."},
            {[&] { palette->get_plugin_receive_palette_data(processing_message); },
             "get_plugin_receive_data() : fault3."},
            {[&] { processing->run_callback(processing_message, ruvo_plugin_callback{}, quit); },
             "run_callback : fault."},
        },
        "ruvo_plugin_instance_dll2008::");
    // On a processing instance, reading palette data from its own message does not throw; it
    // yields an empty string, unlike the palette instance above.
    EXPECT_EQ(processing->get_plugin_receive_palette_data(processing_message), "");
}

// --- Throwing plug-ins ---------------------------------------------------------------------

struct throw_case {
    // Fixture name without .bundle, as make takes it; it is also the name printed for the case.
    std::string bundle;
    // Makes the call that reaches the throwing function and checks the substitute answer the host
    // gets.
    std::function<void(instance&)> check;
};

// Lets GoogleTest print a failing case by its bundle name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const throw_case& value) {
    return out << value.bundle;
}

class Dll2008Throwing : public testing::TestWithParam<throw_case> {};

TEST_P(Dll2008Throwing, NothingReachesTheHost) {
    auto plugin = make<instance>(GetParam().bundle);
    // Loading only looks the functions up, so a bundle whose functions throw still loads and the
    // throw shows only in the checked call.
    ASSERT_TRUE(plugin->is_load()) << "validation calls nothing";
    GetParam().check(*plugin);
}

// Each fixture has one function that throws; each check shows that the host gets false, an empty
// text, zero, a shortened list or simply no exception instead.
std::vector<throw_case> throw_cases() {
    return {
        {"f2008_throw_initialize", [](instance& p) { EXPECT_FALSE(p.run_initialize()); }},
        {"f2008_throw_destroy", [](instance& p) { EXPECT_NO_THROW(p.run_destroy()); }},
        {"f2008_throw_get_name",
         [](instance& p) {
             // The short name is cut from the name, so it is empty too.
             EXPECT_EQ(p.run_get_name(), u"");
             EXPECT_EQ(p.run_get_short_name(), u"");
         }},
        {"f2008_throw_get_description",
         [](instance& p) { EXPECT_EQ(p.run_get_description(), u""); }},
        {"f2008_throw_get_copyright", [](instance& p) { EXPECT_EQ(p.run_get_copyright(), u""); }},
        {"f2008_throw_get_major_version",
         [](instance& p) { EXPECT_EQ(p.run_get_major_version(), 0u); }},
        {"f2008_throw_get_minor_version",
         [](instance& p) { EXPECT_EQ(p.run_get_minor_version(), 0u); }},
        {"f2008_throw_run_preference", [](instance& p) { EXPECT_FALSE(p.run_preference(5)); }},
        {"f2008_throw_run_process",
         [](instance& p) {
             ruvo_test::temp_folder temp;
             ruvo_test::scoped_env data_home{"XDG_DATA_HOME", temp.path().string()};
             const answer result = run(p, u"かな");
             EXPECT_EQ(result.return_type, 1);
             // The user sees an error without text; the log gets the reason.
             EXPECT_EQ(result.xml_data1, error_document(""));
             EXPECT_NE(error_log_below(temp.path()).find("[" + THROW_ERROR + "]"),
                       std::string::npos);
         }},
        {"f2008_throw_is_corresponding_auto_search",
         [](instance& p) { EXPECT_FALSE(p.is_corresponding_auto_search()); }},
        {"f2008_throw_is_enable_candidate",
         [](instance& p) { EXPECT_TRUE(p.get_detailed_processing_type().empty()); }},
        {"f2008_throw_is_enable_text",
         [](instance& p) {
             EXPECT_EQ(p.get_detailed_processing_type(),
                       (ruvo_plugin::processing_type_set{u"候補取得"}));
         }},
        {"f2008_throw_is_enable_tooltip",
         [](instance& p) {
             EXPECT_EQ(p.get_detailed_processing_type(),
                       (ruvo_plugin::processing_type_set{u"候補取得", u"情報取得"}));
         }},
        {"f2008_throw_quit_request",
         [](instance& p) { EXPECT_NO_THROW(p.set_quit_request_for_palette()); }},
        {"f2008_palette_throw_run_palette",
         [](instance& p) {
             auto message = p.alloc_ruvo_plugin_message(0, 0);
             EXPECT_NO_THROW(p.run_processing(message, sample_request(u"x"),
                                              std::make_shared<direct_quit_flag>()));
         }},
        {"f2008_palette_throw_quit_request",
         [](instance& p) { EXPECT_NO_THROW(p.set_quit_request_for_palette()); }},
    };
}

// One test for each throwing entry point, under the EntryPoints prefix.
INSTANTIATE_TEST_SUITE_P(EntryPoints, Dll2008Throwing, testing::ValuesIn(throw_cases()));

}  // namespace
