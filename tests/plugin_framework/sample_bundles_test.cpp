// The sample plug-ins, found by the instance factory and run through the framework as a host
// runs them.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ruvo/plugin_framework/instance_dll2008.hpp"
#include "ruvo/plugin_framework/instance_dll2009.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ruvo_plugin::u16string;
using ruvo_test::u16;

// The factory's pick for a bundle folder built by the tree.
std::shared_ptr<ruvo_plugin::ruvo_direct_plugin_instance> load(const std::string& bundle) {
    const fs::path path(bundle);
    ruvo_plugin::setup_ruvo_plugin_instance_factory factory(
        ruvo_plugin::plugin_family_filter::direct);
    auto instance = factory.create_instance(u16(path.parent_path().string() + "/"),
                                            u16(path.filename().string()));
    return std::dynamic_pointer_cast<ruvo_plugin::ruvo_direct_plugin_instance>(instance);
}

// Carries the return type and the two XML strings of one answer: candidates from the first data
// string, and text from the second.
struct answer {
    int return_type;
    std::string candidates;
    std::string text;
};

// Sets the same reading as both reading and composition, and gives each run a fresh quit flag. The
// receive data is read from the same message that processing filled.
answer run(ruvo_plugin::ruvo_direct_plugin_instance& plugin, const std::u16string& reading) {
    ruvo_direct_plugin_request request;
    request.reading_string.assign(reading);
    request.composition_string.assign(reading);
    auto message = plugin.alloc_ruvo_plugin_message(0, 0);
    plugin.run_processing(message, request, std::make_shared<direct_quit_flag>());
    auto data = plugin.get_plugin_receive_data(message, 1, 0);
    return {data->return_type, data->get_xml_data1(), data->get_xml_data2()};
}

// Returns npos when the part is absent, so EXPECT_NE against npos checks that it is present.
std::size_t position(const std::string& text, const std::string& part) {
    return text.find(part);
}

// The 2008 processing sample must come back as the 2008 instance type. It answers one reading with
// three titles, each wrapping the reading in a different bracket pair.
TEST(SampleBundles, BracketsPluginOffersThreeCandidates) {
    auto plugin = load(RUVO_SAMPLE_2008_PROCESSING);
    ASSERT_NE(std::dynamic_pointer_cast<ruvo_plugin::ruvo_plugin_instance_dll2008>(plugin),
              nullptr);
    ASSERT_TRUE(plugin->run_initialize());
    const answer result = run(*plugin, u"かな");
    EXPECT_EQ(result.return_type, 0);
    EXPECT_NE(position(result.candidates, "<title>「かな」</title>"), std::string::npos);
    EXPECT_NE(position(result.candidates, "<title>【かな】</title>"), std::string::npos);
    EXPECT_NE(position(result.candidates, "<title>（かな）</title>"), std::string::npos);
}

// The first run_processing, with an empty request, starts the palette. The reading is then
// delivered with set_plugin_request_data, and the notify text shows the hiragana turned to
// katakana with the ASCII letters unchanged. The quit request ends the palette after the check.
TEST(SampleBundles, PalettePluginSendsTheReadingInKatakana) {
    auto plugin = load(RUVO_SAMPLE_2008_PALETTE);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->is_enable_palette());
    ASSERT_TRUE(plugin->run_initialize());
    auto message = plugin->alloc_ruvo_plugin_message(1, 2);
    plugin->run_processing(message, ruvo_direct_plugin_request{},
                           std::make_shared<direct_quit_flag>());

    ruvo_direct_plugin_request request;
    request.reading_string.assign(u"ひらがなabc");
    plugin->set_plugin_request_data(message, request);
    EXPECT_NE(
        position(plugin->get_plugin_receive_palette_data(message), "<text>ヒラガナabc</text>"),
        std::string::npos);
    plugin->set_quit_request_for_palette();
}

// The 2009 sample is loaded through direct_module_thread_access, as a host would, before
// processing. The first answer puts カナ before かな, carries a search address as an alternative
// target, and gives a text of "2 文字" for the two-character reading.
TEST(SampleBundles, Plugin2009InCRemembersTheChosenCandidate) {
    auto plugin = load(RUVO_SAMPLE_2009);
    ASSERT_NE(std::dynamic_pointer_cast<ruvo_plugin::ruvo_plugin_instance_dll2009>(plugin),
              nullptr);
    ruvo_plugin::direct_module_thread_access access(plugin);
    ASSERT_TRUE(access.thread_call_is_load());
    EXPECT_EQ(access.thread_call_run_get_short_name(), u"かなカナ");
    EXPECT_TRUE(access.thread_call_is_enable_callback());

    const answer first = run(*plugin, u"かな");
    EXPECT_EQ(first.return_type, 0);
    EXPECT_LT(position(first.candidates, "<title>カナ</title>"),
              position(first.candidates, "<title>かな</title>"));
    EXPECT_NE(position(first.candidates,
                       "<target>https://www.example.org/search?q=%E3%81%8B%E3%81%AA</target>"),
              std::string::npos);
    EXPECT_NE(position(first.text, "<string>2 文字</string>"), std::string::npos);

    // The user picks the hiragana candidate; next time it comes first.
    ruvo_plugin_callback chosen;
    chosen.candidate_string.assign(u"かな");
    chosen.composition_string.assign(u"かな");
    plugin->run_callback(plugin->alloc_ruvo_plugin_message(0, 0), chosen,
                         std::make_shared<direct_quit_flag>());
    const answer second = run(*plugin, u"かな");
    EXPECT_NE(
        position(second.candidates, "<title>かな</title>\n\t\t<comment>前回選んだ候補</comment>"),
        std::string::npos);
    EXPECT_LT(position(second.candidates, "前回選んだ候補"),
              position(second.candidates, "<title>カナ</title>"));
    plugin->run_destroy();
}

// An empty reading yields return type 2, even without run_initialize being called first.
TEST(SampleBundles, Plugin2009AnswersNothingForAnEmptyReading) {
    auto plugin = load(RUVO_SAMPLE_2009);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(run(*plugin, u"").return_type, 2);
}

}  // namespace
