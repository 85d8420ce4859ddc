/*
 * Tests the instance that loads 2009-style plug-in bundles, together with the flat records that
 * request_to_requestdata2 and callback_to_callbackdata2 build for it. The record tests check every
 * field, count clamping and raw byte offsets. The parameterised suites check one load verdict or
 * one throwing entry point per fixture. The remaining tests drive the fixtures through make, run
 * and state_of to check descriptions, answer documents, quit flags, time-outs, the callback
 * hand-over and the fault texts thrown on host misuse.
 */
#include "ruvo/plugin_framework/instance_dll2009.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle_fixture_support.hpp"
#include "ruvo/plugin_framework/message2009.hpp"
#include "ruvo/plugin_framework/request_data2.hpp"
#include "ruvo/plugin_message/run_processing.hpp"
#include "test_support.hpp"

namespace {

using namespace bundle_fixtures;
using ruvo_plugin::message2009;
using ruvo_plugin::ruvo_plugin_instance_dll2009;
using instance = ruvo_plugin_instance_dll2009;

// --- Records -------------------------------------------------------------------------------

TEST(RequestData2, CarriesEveryFieldAndTheFixedValue) {
    // The counts below are in UTF-16 code units, so the two-character reading gives a count of 2.
    ruvo_direct_plugin_request request = sample_request(u"かな");
    const ruvo_plugin_request_data2 record = ruvo_plugin::request_to_requestdata2(request);

    EXPECT_EQ(record.composition_string_count, 2u);
    EXPECT_EQ(record.composition_string[0], u'仮');
    // Each string sits in a fixed array, and units past its count stay zero, which keeps
    // whole-record byte comparisons stable.
    EXPECT_EQ(record.composition_string[2], 0) << "units after the count stay zero";
    EXPECT_EQ(record.reading_string_count, 2u);
    // Opaque areas 1 and 2 are copied raw, 800 bytes each.
    EXPECT_EQ(std::memcmp(record.opaque_area1, request.opaque_area1.data(), 800), 0);
    EXPECT_EQ(std::memcmp(record.opaque_area2, request.opaque_area2.data(), 800), 0);
    EXPECT_EQ(record.opaque_area3[199], 3);
    EXPECT_EQ(record.opaque_area5[0], 5);
    EXPECT_EQ(record.opaque_value1, 11u);
    EXPECT_EQ(record.opaque_value3, 33u);
    EXPECT_EQ(record.request_type, -7);
    EXPECT_EQ(record.requested_by_auto_search, 1);
    EXPECT_EQ(record.proxy_name_count, 17u);
    EXPECT_EQ(record.proxy_name[16], u'g');
    EXPECT_EQ(record.proxy_port, 8080u);
    EXPECT_EQ(record.proxy_username_count, 4u);
    EXPECT_EQ(record.proxy_password_count, 6u);

    // The fixed value and the zero bytes, read at their offsets in the raw record.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    std::uint32_t fixed = 0;
    std::memcpy(&fixed, bytes + 4468, 4);
    EXPECT_EQ(fixed, 30u);
    // These bytes must be zero because the memcmp in HandsTheRequestRecordOver compares every byte
    // of the record, including those no field covers.
    for (std::size_t offset : {3025u, 4050u, 4051u}) {
        EXPECT_EQ(bytes[offset], 0) << "padding at " << offset;
    }
    for (std::size_t offset = 4472; offset < 4488; ++offset) {
        EXPECT_EQ(bytes[offset], 0) << "reserved at " << offset;
    }
}

// A count larger than its array is cut to the array's length: 5000 becomes 200 for the reading,
// 101 becomes 100 for the password and 201 becomes 200 for the candidate, so the record's count
// never points past its array.
TEST(RequestData2, ClampsCountsBeyondTheirArrays) {
    ruvo_direct_plugin_request request;
    request.reading_string.count = 5000;
    request.proxy_password.count = 101;
    ruvo_plugin_callback callback;
    callback.candidate_string.count = 201;

    EXPECT_EQ(ruvo_plugin::request_to_requestdata2(request).reading_string_count, 200u);
    EXPECT_EQ(ruvo_plugin::request_to_requestdata2(request).proxy_password_count, 100u);
    EXPECT_EQ(ruvo_plugin::callback_to_callbackdata2(callback).candidate_string_count, 200u);
}

TEST(RequestData2, CallbackRecordCarriesEveryField) {
    ruvo_plugin_callback callback;
    callback.candidate_string.assign(u"候補");
    // Pass-through values are copied unchanged, here a full 32-bit pattern.
    callback.pass_through1 = 0xdeadbeef;
    callback.pass_through2 = 7;
    callback.composition_string.assign(u"こうほ");
    callback.proxy_name.assign(u"p");
    callback.proxy_port = 3128;
    callback.proxy_username.assign(u"u1");
    callback.proxy_password.assign(u"pw3");
    const ruvo_plugin_callback_data2 record = ruvo_plugin::callback_to_callbackdata2(callback);

    // The candidate text is rebuilt from its array and count.
    EXPECT_EQ(std::u16string(record.candidate_string,
                             record.candidate_string + record.candidate_string_count),
              u"候補");
    EXPECT_EQ(record.pass_through1, 0xdeadbeefu);
    EXPECT_EQ(record.pass_through2, 7u);
    EXPECT_EQ(record.composition_string_count, 3u);
    EXPECT_EQ(record.proxy_name_count, 1u);
    EXPECT_EQ(record.proxy_port, 3128u);
    EXPECT_EQ(record.proxy_username_count, 2u);
    EXPECT_EQ(record.proxy_password_count, 3u);
    EXPECT_EQ(record.proxy_password[2], u'3');
}

// --- Loading -------------------------------------------------------------------------------

class Dll2009Load : public testing::TestWithParam<load_case> {};

TEST_P(Dll2009Load, ValidatesTheBundle) {
    expect_load_verdict<instance>(GetParam());
}

// Unlike the 2008 list, the upper-case .BUNDLE fixture loads here and .bundles is not a bundle
// name. A missing run-process function has its own message, and a tooltip question is not among
// the required ones.
std::vector<load_case> load_cases() {
    using namespace ruvo_plugin;
    std::vector<load_case> cases = {
        {"f2009_full.bundle", true, u""},
        {"f2009_upper.BUNDLE", true, u""},
        {"f2009_minimal.bundle", true, u""},
        {"f2009_no_initialize.bundle", false, ERROR_MESSAGE_2009DLL_INITIALIZE_NOT_FOUND},
        {"f2009_no_destroy.bundle", false, ERROR_MESSAGE_2009DLL_DESTROY_NOT_FOUND},
        {"f2009_no_get_name.bundle", false, ERROR_MESSAGE_2009DLL_GET_NAME_NOT_FOUND},
        {"f2009_no_get_description.bundle", false, ERROR_MESSAGE_2009DLL_GET_DESCRIPTION_NOT_FOUND},
        {"f2009_no_get_copyright.bundle", false, ERROR_MESSAGE_2009DLL_GET_COPYRIGHT_NOT_FOUND},
        {"f2009_no_get_major_version.bundle", false,
         ERROR_MESSAGE_2009DLL_GET_MAJOR_VERSION_NOT_FOUND},
        {"f2009_no_get_minor_version.bundle", false,
         ERROR_MESSAGE_2009DLL_GET_MINOR_VERSION_NOT_FOUND},
        {"f2009_no_run_process.bundle", false, ERROR_MESSAGE_2009DLL_RUN_PROCESS_NOT_FOUND},
        {"f2009_no_is_enable_candidate.bundle", false,
         ERROR_MESSAGE_2009DLL_IS_ENABLE_CANDIDATE_NOT_FOUND},
        {"f2009_no_is_enable_text.bundle", false, ERROR_MESSAGE_2009DLL_IS_ENABLE_TEXT_NOT_FOUND},
        {"f2009_no_is_corresponding_auto_search.bundle", false,
         ERROR_MESSAGE_2009DLL_IS_CORRESPONDING_AUTO_SEARCH_NOT_FOUND},
        // A 2008 bundle is tried and lacks the first 2009 function.
        {"f2008_processing.bundle", false, ERROR_MESSAGE_2009DLL_INITIALIZE_NOT_FOUND},
        // No loadable code: missing folder, no executable, an executable that is no library.
        {"absent.bundle", false, ERROR_MESSAGE_2009DLL_LOAD_FAULT},
        {"f_empty.bundle", false, ERROR_MESSAGE_2009DLL_LOAD_FAULT},
        {"f_not_code.bundle", false, ERROR_MESSAGE_2009DLL_LOAD_FAULT},
        // Not bundle names: never tried, nothing recorded.
        {".bundle", false, u""},
        {"bundle", false, u""},
        {"f2009_full", false, u""},
        {"f2009_full.bundles", false, u""},
    };
    // Built as a named vector and returned, for ValuesIn below.
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Bundles, Dll2009Load, testing::ValuesIn(load_cases()));

// --- Describing ----------------------------------------------------------------------------

TEST(Dll2009, DescribesAFullPlugin) {
    // Cleared so that destroy_calls and preference_value count only this test's calls.
    reset_state("f2009_full");
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());
    ASSERT_TRUE(plugin->run_initialize());

    const fixture_state& state = state_of("f2009_full");
    // Unlike the 2008 initialize, this one also receives the folder as units plus a length, which
    // must equal folder().
    EXPECT_EQ(std::u16string(state.initialize_folder,
                             state.initialize_folder + state.initialize_folder_length),
              folder());
    EXPECT_EQ(std::u16string(state.initialize_file_name,
                             state.initialize_file_name + state.initialize_file_name_length),
              u"f2009_full.bundle");

    EXPECT_EQ(plugin->run_get_name(), u"Fixture 2009 plug-in with a long name");
    // The full fixture has its own short-name function, so its long name is not cut; compare
    // f2009_minimal below.
    EXPECT_EQ(plugin->run_get_short_name(), u"Fx2009");
    EXPECT_EQ(plugin->run_get_description(), u"A 2009 fixture");
    EXPECT_EQ(plugin->run_get_copyright(), u"(c) fixture");
    EXPECT_EQ(plugin->run_get_module_type(), u"BUNDLE2009");
    EXPECT_EQ(plugin->run_get_major_version(), 3u);
    EXPECT_EQ(plugin->run_get_minor_version(), 1u);
    EXPECT_TRUE(plugin->is_enable_processing());
    EXPECT_TRUE(plugin->is_enable_preference());
    EXPECT_TRUE(plugin->is_enable_callback());
    EXPECT_FALSE(plugin->is_enable_palette());
    EXPECT_TRUE(plugin->is_corresponding_auto_search());
    EXPECT_TRUE(plugin->is_digital_signature());
    EXPECT_EQ(plugin->get_detailed_processing_type(),
              (ruvo_plugin::processing_type_set{u"候補取得", u"情報取得"}));

    // A value wider than 32 bits shows that the 64-bit preference argument reaches the fixture
    // whole.
    EXPECT_TRUE(plugin->run_preference(0x1234567890ull));
    EXPECT_EQ(state.preference_value, 0x1234567890ull);
    plugin->run_destroy();
    EXPECT_EQ(state.destroy_calls, 1);
}

TEST(Dll2009, WithoutOptionalFunctionsTheGeneralRulesApply) {
    auto plugin = make<instance>("f2009_minimal");
    ASSERT_TRUE(plugin->is_load());
    // Without a short-name function the name is cut to 15 units plus an ellipsis, as in the 2008
    // instance.
    EXPECT_EQ(plugin->run_get_short_name(), u"Fixture 2009 pl\u2026");
    EXPECT_FALSE(plugin->is_enable_preference());
    EXPECT_TRUE(plugin->run_preference(1)) << "a missing preference function is no failure";
    EXPECT_FALSE(plugin->is_enable_callback());

    // Without a callback function nothing is called and the message stays as it was.
    auto message = plugin->alloc_ruvo_plugin_message(0, 0);
    plugin->run_callback(message, ruvo_plugin_callback{}, std::make_shared<direct_quit_flag>());
    // 2 is what an untouched message reports, so this shows the message was never written.
    EXPECT_EQ(std::dynamic_pointer_cast<message2009>(message)->get_return_type(), 2);
}

TEST(Dll2009, AnUnloadedInstanceAnswersWithoutCallingAnything) {
    // absent names no bundle, so nothing loads. Each query then gives its empty, zero or false
    // answer, and run_processing leaves the message untouched even with a null quit flag.
    auto plugin = make<instance>("absent");
    EXPECT_FALSE(plugin->run_initialize());
    EXPECT_EQ(plugin->run_get_name(), u"");
    EXPECT_EQ(plugin->run_get_major_version(), 0u);
    EXPECT_TRUE(plugin->get_detailed_processing_type().empty());
    EXPECT_FALSE(plugin->is_corresponding_auto_search());
    auto message = plugin->alloc_ruvo_plugin_message(0, 0);
    plugin->run_processing(message, sample_request(u"x"), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<message2009>(message)->get_return_type(), 2);
}

// --- Requests ------------------------------------------------------------------------------

TEST(Dll2009, HandsTheRequestRecordOver) {
    reset_state("f2009_full");
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());
    run(*plugin, u"かな");
    const ruvo_plugin_request_data2 expected =
        ruvo_plugin::request_to_requestdata2(sample_request(u"かな"));
    // The fixture keeps the raw record it was handed; a byte comparison shows it is exactly
    // request_to_requestdata2's output for the same request.
    EXPECT_EQ(std::memcmp(&state_of("f2009_full").request2009, &expected, sizeof expected), 0);
}

TEST(Dll2009, ACandidateCarriesEveryValue) {
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());
    // The reading becomes the candidate's title with < escaped; the expected text fixes the
    // document's whole layout, tabs and line ends included.
    const answer result = run(*plugin, u"a<b");
    EXPECT_EQ(result.return_type, 0);
    EXPECT_EQ(result.xml_data1, XML_HEAD +
                                    "<itemlist>\n"
                                    "\t<item type=\"candidate\">\n"
                                    "\t\t<title>a&lt;b</title>\n"
                                    "\t\t<comment>comment</comment>\n"
                                    "\t\t<alternative type=\"url_jump_string\">\n"
                                    "\t\t\t<target>https://example.org/</target>\n"
                                    "\t\t\t<alias>alias</alias>\n"
                                    "\t\t</alternative>\n"
                                    "\t\t<info>info</info>\n"
                                    "\t\t<plugin_index>7</plugin_index>\n"
                                    "\t\t<candidate_index>0</candidate_index>\n"
                                    "\t\t<generation_id>42</generation_id>\n"
                                    "\t</item>\n"
                                    "</itemlist>\n");
    EXPECT_EQ(result.xml_data2,
              XML_HEAD + "<itemlist>\n\t<item type=\"text\">\n</item>\n</itemlist>\n");
}

TEST(Dll2009, KeepsTheFirstHundredCandidates) {
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());
    // Indices run from 0 to 99 and index 100 must not appear, so at most the first 100 candidates
    // are written.
    const answer result = run(*plugin, u"many");
    EXPECT_EQ(result.return_type, 0);
    EXPECT_EQ(count_of(result.xml_data1, "<item type=\"candidate\">"), 100u);
    EXPECT_NE(result.xml_data1.find("<candidate_index>99</candidate_index>"), std::string::npos);
    EXPECT_EQ(result.xml_data1.find("<candidate_index>100</candidate_index>"), std::string::npos);
}

TEST(Dll2009, APassThroughStillCarriesTheDocuments) {
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());
    const answer result = run(*plugin, u"through");
    // Return type 3 comes through from the plug-in, and both documents are still built alongside
    // it.
    EXPECT_EQ(result.return_type, 3);
    EXPECT_NE(result.xml_data1.find("<title>passed</title>"), std::string::npos);
    EXPECT_NE(result.xml_data2.find("<item type=\"text\">"), std::string::npos);
}

TEST(Dll2009, TextAndErrorAnswers) {
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());

    const answer text = run(*plugin, u"text");
    EXPECT_EQ(text.return_type, 0);
    // A text answer leaves the first document with no items at all.
    EXPECT_EQ(count_of(text.xml_data1, "<item "), 0u);
    EXPECT_NE(text.xml_data2.find("\t\t<string>a text answer</string>\n"), std::string::npos);

    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", temp.path().string()};
    const answer error = run(*plugin, u"error");
    EXPECT_EQ(error.return_type, 1);
    // Unlike the 2008 instance, the 2009 error document carries the plug-in's own error text.
    EXPECT_EQ(error.xml_data1, error_document("plug-in error"));
    EXPECT_EQ(error.xml_data2, "");
}

TEST(Dll2009, NullContextsAndNullTextsAreHarmless) {
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());
    const answer result = run(*plugin, u"null");
    // Only the call with the real context and null texts counts: one candidate without values.
    EXPECT_EQ(result.return_type, 0);
    EXPECT_EQ(count_of(result.xml_data1, "<item type=\"candidate\">"), 1u);
    // A null title text writes no title element rather than an empty one, and the same holds for
    // the text string below.
    EXPECT_EQ(result.xml_data1.find("<title>"), std::string::npos);
    EXPECT_EQ(result.xml_data2.find("<string>"), std::string::npos);
}

TEST(Dll2009, TheQuitFlagReadsOneUntilTheHostSetsIt) {
    reset_state("f2009_full");
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());
    const fixture_state& state = state_of("f2009_full");

    // The same two flags serve several cases, so each case sets its flag's value before running,
    // and each run overwrites quit_flag_seen.
    auto direct = std::make_shared<direct_quit_flag>();
    auto plain = std::make_shared<plain_quit_flag>();
    const struct {
        const char* what;
        std::shared_ptr<abstract_quit_flag> flag;
        bool set;
        int expected;
    } cases[] = {
        {"direct flag, not set", direct, false, 1},
        {"direct flag, set", direct, true, 0},
        {"host's own flag, not set", plain, false, 1},
        {"host's own flag, set", plain, true, 0},
        {"no flag", nullptr, false, 1},
    };
    for (const auto& c : cases) {
        if (c.flag) {
            c.flag->set(c.set);
        }
        run(*plugin, u"quit", c.flag);
        EXPECT_EQ(state.quit_flag_seen, c.expected) << c.what;
    }
}

TEST(Dll2009, ATimeOutIsRecordedAsAnError) {
    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", temp.path().string()};
    auto plugin = make<instance>("f2009_full");
    auto message = plugin->alloc_ruvo_plugin_message(0, 0);
    EXPECT_NE(message, plugin->alloc_ruvo_plugin_message(0, 0)) << "a new message each time";
    plugin->set_plugin_error_data(message);
    // Arguments of 1, 1 instead of 0, 0 leave the time-out answer the same.
    auto data = plugin->get_plugin_receive_data(message, 1, 1);
    EXPECT_EQ(data->return_type, 1);
    EXPECT_EQ(data->get_xml_data1(), error_document("timeout error."));
}

TEST(Dll2009, TheCallbackGetsACopyOfTheRecordAndOnlyTheQuitFunction) {
    reset_state("f2009_full");
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());
    ruvo_plugin_callback callback;
    callback.candidate_string.assign(u"選ばれた");
    callback.pass_through1 = 99;
    callback.proxy_port = 8080;
    auto message = plugin->alloc_ruvo_plugin_message(0, 0);
    // The fixture records the callback record, the quit value it read and which of the five
    // function-table slots it was given.
    plugin->run_callback(message, callback, std::make_shared<direct_quit_flag>());

    const fixture_state& state = state_of("f2009_full");
    EXPECT_EQ(state.callback_calls, 1);
    const ruvo_plugin_callback_data2 expected = ruvo_plugin::callback_to_callbackdata2(callback);
    EXPECT_EQ(std::memcmp(&state.callback, &expected, sizeof expected), 0);
    EXPECT_EQ(state.quit_flag_seen, 1);
    // Only the last of the five slots is filled, so the callback receives the quit function and
    // nothing else.
    const bool slots[5] = {false, false, false, false, true};
    EXPECT_EQ(std::memcmp(state.callback_table_slots, slots, sizeof slots), 0);
    EXPECT_EQ(std::dynamic_pointer_cast<message2009>(message)->get_return_type(), 2)
        << "the message is left alone";
}

// --- Host misuse ---------------------------------------------------------------------------

TEST(Dll2009, MisuseThrowsTheFaultTexts) {
    auto plugin = make<instance>("f2009_full");
    ASSERT_TRUE(plugin->is_load());
    auto quit = std::make_shared<direct_quit_flag>();
    std::shared_ptr<abstract_ruvo_plugin_message> none;
    // foreign is a message this instance did not allocate, so it draws each method's fault2, while
    // none draws fault1.
    auto foreign = std::make_shared<ruvo_plugin_message_run_processing>();
    auto own = plugin->alloc_ruvo_plugin_message(0, 0);
    const auto request = sample_request(u"x");

    // The 2009 instance has no request data and no quit request of its own, so
    // set_plugin_request_data throws even on its own message and set_quit_request_for_palette
    // always throws.
    expect_fault_texts({
        {[&] { plugin->run_processing(none, request, quit); },
         "ruvo_plugin_instance_dll2009::run_processing() : fault1."},
        {[&] { plugin->run_processing(foreign, request, quit); },
         "ruvo_plugin_instance_dll2009::run_processing() : fault2."},
        {[&] { plugin->get_plugin_receive_data(none, 0, 0); },
         "ruvo_plugin_instance_dll2009::get_plugin_receive_data() : fault1."},
        {[&] { plugin->get_plugin_receive_data(foreign, 0, 0); },
         "ruvo_plugin_instance_dll2009::get_plugin_receive_data() : fault2."},
        {[&] { plugin->set_plugin_request_data(own, request); },
         "ruvo_plugin_instance_dll2009::set_plugin_request_data() : fault1."},
        {[&] { plugin->set_plugin_error_data(none); },
         "ruvo_plugin_instance_dll2009::set_plugin_error_data() : fault1."},
        {[&] { plugin->set_plugin_error_data(foreign); },
         "ruvo_plugin_instance_dll2009::set_plugin_error_data() : fault2."},
        {[&] { plugin->set_quit_request_for_palette(); },
         "ruvo_plugin_instance_dll2009::set_quit_request_for_palette() : fault1."},
        {[&] { plugin->run_callback(none, ruvo_plugin_callback{}, quit); },
         "ruvo_plugin_instance_dll2009::run_callback() : fault1."},
    });
    // Reading palette data does not throw here either; it yields an empty string.
    EXPECT_EQ(plugin->get_plugin_receive_palette_data(own), "");
}

// --- Throwing plug-ins ---------------------------------------------------------------------

struct throw_case {
    // Suffix after f2009_throw_ that names the throwing entry point; it is also the name printed
    // for the case.
    std::string entry;
    std::function<void(instance&)> check;
};

std::ostream& operator<<(std::ostream& out, const throw_case& value) {
    return out << value.entry;
}

class Dll2009Throwing : public testing::TestWithParam<throw_case> {};

TEST_P(Dll2009Throwing, NothingReachesTheHost) {
    // Each case's fixture name is built from the shared prefix and its entry.
    auto plugin = make<instance>("f2009_throw_" + GetParam().entry);
    ASSERT_TRUE(plugin->is_load()) << "validation calls nothing";
    GetParam().check(*plugin);
}

std::vector<throw_case> throw_cases() {
    return {
        {"initialize", [](instance& p) { EXPECT_FALSE(p.run_initialize()); }},
        {"destroy", [](instance& p) { EXPECT_NO_THROW(p.run_destroy()); }},
        {"get_name",
         [](instance& p) {
             EXPECT_EQ(p.run_get_name(), u"");
             // The fixture's own short-name function still answers when only the name function
             // throws.
             EXPECT_EQ(p.run_get_short_name(), u"Fx2009");
         }},
        {"get_short_name",
         [](instance& p) { EXPECT_EQ(p.run_get_short_name(), u"Fixture 2009 pl\u2026"); }},
        {"get_description", [](instance& p) { EXPECT_EQ(p.run_get_description(), u""); }},
        {"get_copyright", [](instance& p) { EXPECT_EQ(p.run_get_copyright(), u""); }},
        {"get_major_version", [](instance& p) { EXPECT_EQ(p.run_get_major_version(), 0u); }},
        {"get_minor_version", [](instance& p) { EXPECT_EQ(p.run_get_minor_version(), 0u); }},
        {"run_preference", [](instance& p) { EXPECT_FALSE(p.run_preference(5)); }},
        {"run_process",
         [](instance& p) {
             ruvo_test::temp_folder temp;
             ruvo_test::scoped_env data_home{"XDG_DATA_HOME", temp.path().string()};
             const answer result = run(p, u"かな");
             EXPECT_EQ(result.return_type, 1);
             // Unlike the 2008 instance, the error document carries the thrown reason itself.
             EXPECT_EQ(result.xml_data1, error_document(THROW_ERROR));
         }},
        {"run_callback",
         [](instance& p) {
             auto message = p.alloc_ruvo_plugin_message(0, 0);
             // A null quit flag is passed too, and the throwing callback still reaches the host as
             // no exception.
             EXPECT_NO_THROW(p.run_callback(message, ruvo_plugin_callback{}, nullptr));
         }},
        {"is_corresponding_auto_search",
         [](instance& p) { EXPECT_FALSE(p.is_corresponding_auto_search()); }},
        {"is_enable_candidate",
         [](instance& p) { EXPECT_TRUE(p.get_detailed_processing_type().empty()); }},
        {"is_enable_text",
         [](instance& p) {
             // The two enable questions are asked in order, and a throw at the second keeps only
             // the first entry.
             EXPECT_EQ(p.get_detailed_processing_type(),
                       (ruvo_plugin::processing_type_set{u"候補取得"}));
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, Dll2009Throwing, testing::ValuesIn(throw_cases()));

}  // namespace
