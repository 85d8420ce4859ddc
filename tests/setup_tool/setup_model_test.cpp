// The setup model: its text tables byte for byte, the family constants, the running probe and
// the setup-running word, and the manager version blocks.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>

#include "im_standin.hpp"
#include "ruvo/platform/share_memory.hpp"
#include "ruvo/setup_tool/setup_info_records.hpp"
#include "ruvo/setup_tool/setup_model.hpp"
#include "ruvo/setup_tool/uninstall_info_records.hpp"
#include "test_support.hpp"

using namespace ruvo_plugin;
using namespace ruvo_plugin::setup;

namespace {

struct text_case {
    const char16_t* actual;
    const char16_t* expected;
};

// Each string getter of the direct and rt tables is compared with its literal text, code unit by
// code unit. The two function names and the shared-memory names are narrow strings, so they are
// checked separately with EXPECT_STREQ.
TEST(SetupModel, DirectAndRtTextTablesAreExact) {
    const direct_setup_model& direct = get_direct_setup_model();
    const rt_setup_model& rt = get_rt_setup_model();
    const auto& ds = direct.get_strings();
    const auto& rs = rt.get_strings();
    const auto& dp = direct.get_platform_strings();
    const auto& rp = rt.get_platform_strings();
    // The rows alternate between the direct and the rt answer for the same getter, so a table that
    // hands back the other family's text fails on two adjacent rows.
    const text_case cases[] = {
        {ds.get_uninstaller_alert_title(), u"RUVOダイレクト プラグイン アンインストール"},
        {rs.get_uninstaller_alert_title(), u"RUVO電子辞典プラグイン プラグイン アンインストール"},
        {ds.get_plugin_directory_name(), u"RUVODIRECT\\"},
        {rs.get_plugin_directory_name(), u"RTPLUGIN\\"},
        {ds.get_uninstaller_directory_name(), u"DOD"},
        {rs.get_uninstaller_directory_name(), u"RTPUS"},
        {ds.get_log_file_name(), u"ruvo_direct_plugin_setup.log"},
        {rs.get_log_file_name(), u"ruvo_rt_plugin_setup.log"},
        {dp.get_setup_alert_title(), u"RUVOダイレクト プラグイン セットアップ"},
        {rp.get_setup_alert_title(), u"RUVO電子辞典プラグイン プラグイン アンインストール"},
        {dp.get_pref_dialog_title(), u"RUVOダイレクト 環境設定"},
        {rp.get_pref_dialog_title(), u"RUVO電子辞典プラグイン 環境設定"},
        {dp.get_pref_running_message(),
         u"RUVOダイレクト環境設定が起動中です。「OK」をクリックするとセットアップを開始します。\r\n"
         u"（RUVOダイレクト環境設定は自動的に終了されます）"},
        {rp.get_pref_running_message(),
         u"RUVO電子辞典プラグイン "
         u"環境設定が起動中です。「OK」をクリックするとセットアップを開始しま"
         u"す。\r\n（RUVOダイレクト環境設定は自動的に終了されます）"},
        {dp.get_uninstaller_module_name(), u"DOD.EXE"},
        {rp.get_uninstaller_module_name(), u"RTPUS.EXE"},
        {dp.get_uninstaller_plugin_framework_root_key(), u"RUVODIRECT"},
        {rp.get_uninstaller_plugin_framework_root_key(), u"RUVO_RT_PLUGIN"},
        {dp.get_uninstaller_guid(), u"{D4834EEE-9F33-4926-AF05-11716A9DD690}"},
        {rp.get_uninstaller_guid(), u"{5A6EE74F-2777-48e1-96F5-9FE93A25DE3A}"},
        {dp.get_display_name_in_control_panel(), u"RUVOダイレクト プラグインの削除"},
        {rp.get_display_name_in_control_panel(), u"RUVO電子辞典プラグイン プラグインの削除"},
    };
    // Every row is checked, not just up to the first mismatch, because EXPECT_EQ reports a failure
    // and carries on.
    for (const auto& c : cases) {
        // Both sides become std::u16string so the whole text up to the terminator is compared and
        // both values are printed on failure. Comparing the raw char16_t pointers would only
        // compare addresses.
        EXPECT_EQ(std::u16string(c.actual), std::u16string(c.expected));
    }
    // These getters return char strings, so EXPECT_STREQ compares their contents rather than their
    // pointers.
    EXPECT_STREQ(ds.get_plugin_setup_function_name(), "ruvo_plugin_run_setup");
    EXPECT_STREQ(rs.get_plugin_setup_function_name(), "ruvo_plugin_rt_run_setup");
    EXPECT_STREQ(ds.get_plugin_uninstall_function_name(), "ruvo_plugin_run_uninstall");
    EXPECT_STREQ(rs.get_plugin_uninstall_function_name(), "ruvo_plugin_rt_run_uninstall");
    EXPECT_STREQ(dp.get_shared_memory_name(), "ruvo plugin setup tool share memory name");
    EXPECT_STREQ(rp.get_shared_memory_name(), "ruvo rt plugin setup tool share memory name");
}

// get_setup_model is expected to hand out one shared direct model. The two families are told apart
// by required version (22 for direct, 23 for rt), the message-DLL flag and the framework kind, and
// each family's factories build that family's record classes.
TEST(SetupModel, GetSetupModelIsOneDirectModelAndFactoriesFollowTheFamily) {
    const setup_model& first = get_setup_model();
    // Taking the address on two calls shows a single instance is returned, not a new object each
    // time.
    EXPECT_EQ(&first, &get_setup_model());
    // ASSERT ends the test here if the model is not the direct one, since every direct-family
    // check below depends on it.
    ASSERT_NE(dynamic_cast<const direct_setup_model*>(&first), nullptr);
    EXPECT_EQ(first.get_required_ruvo_version(), 22);
    EXPECT_TRUE(first.handles_ruvo_plugin_message_dll());
    EXPECT_TRUE(first.get_framework().is_direct());
    EXPECT_EQ(get_rt_setup_model().get_required_ruvo_version(), 23);
    EXPECT_FALSE(get_rt_setup_model().handles_ruvo_plugin_message_dll());
    EXPECT_TRUE(get_rt_setup_model().get_framework().is_rt());

    // The factory result is placed in a unique_ptr at once, so the record is deleted on every path
    // out of the test, including a failed ASSERT.
    std::unique_ptr<ruvo_plugin_module_setup_info> direct_record(first.create_module_setup_info());
    // A null cast result would mean the factory built a record of another class, so the test stops
    // before dereferencing it.
    auto* direct = dynamic_cast<ruvo_plugin_direct_module_setup_info*>(direct_record.get());
    ASSERT_NE(direct, nullptr);
    // A new direct record starts unloaded, with add position 0.
    EXPECT_FALSE(direct->is_loaded);
    EXPECT_EQ(direct->add_position, 0);
    std::unique_ptr<ruvo_plugin_module_setup_info> rt_record(
        get_rt_setup_model().create_module_setup_info());
    EXPECT_NE(dynamic_cast<ruvo_plugin_rt_module_setup_info*>(rt_record.get()), nullptr);
    std::unique_ptr<ruvo_plugin_module_uninstall_info> rt_installed(
        get_rt_setup_model().create_module_uninstall_info());
    auto* rt_uninstall = dynamic_cast<ruvo_plugin_rt_module_uninstall_info*>(rt_installed.get());
    ASSERT_NE(rt_uninstall, nullptr);
    // A new rt uninstall record starts with unique_id 0.
    EXPECT_EQ(rt_uninstall->unique_id, 0u);

    // do_clone keeps the class and every field.
    direct->plugin_file_name = u"a.pl";
    // Both fields are given values other than their defaults, so the clone cannot pass by merely
    // matching a freshly built record (add_position 4, not the 0 checked above).
    direct->add_position = 4;
    // Cloning goes through the base pointer. The cast after it shows that the dynamic type
    // survives, not only the base part.
    std::unique_ptr<ruvo_plugin_module_setup_info> copy(direct->do_clone());
    auto* copied = dynamic_cast<ruvo_plugin_direct_module_setup_info*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->plugin_file_name, u"a.pl");
    EXPECT_EQ(copied->add_position, 4);
}

// Publishes a setup-running word under the model's name, as another setup tool would.
void publish_word(share_memory_utility& memory, std::int32_t value) {
    // lock_share_memory reports failure as MAP_FAILED rather than null, so that is the value
    // compared. An ASSERT inside a void helper returns only from the helper, not from the calling
    // test.
    void* address = memory.lock_share_memory();
    ASSERT_NE(address, MAP_FAILED);
    // Only one int32 is written: the segments in this file are opened with size 4.
    std::memcpy(address, &value, sizeof value);
    // The segment is unlocked before the probe reads it.
    memory.unlock_share_memory();
}

// With no segment under the model's name, the probe returns false and clears the flag. When a word
// is published, the probe returns true and sets the flag to true only for 0, and it removes the
// name, so the next probe again finds nothing.
TEST(SetupModel, RunningProbeReadsAndConsumesTheWord) {
    const char* name = get_setup_model().get_platform_strings().get_shared_memory_name();
    std::unique_ptr<setup_running_checker> probe(get_setup_model().create_running_checker());
    // running starts as true, so the EXPECT_FALSE(running) below shows that the probe wrote false
    // rather than leaving the value alone.
    bool running = true;
    EXPECT_FALSE(probe->is_setup_running(running));
    EXPECT_FALSE(running);

    struct word_case {
        std::int32_t value;
        bool install;
    };
    // Trace: 0 gives running true, while 1 and 7 both give false. Any non-zero word therefore
    // reads the same as 1.
    for (const word_case c : {word_case{0, true}, word_case{1, false}, word_case{7, false}}) {
        // Mode 1 keeps the name after the publisher lets go, like a process still running.
        auto memory = std::make_unique<share_memory_utility>(1, name, 4, true);
        ASSERT_TRUE(memory->is_valid());
        publish_word(*memory, c.value);
        // The flag is preset to the opposite of the expected answer, so the check passes only if
        // is_setup_running writes it.
        running = !c.install;
        EXPECT_TRUE(probe->is_setup_running(running)) << c.value;
        EXPECT_EQ(running, c.install) << c.value;
        EXPECT_FALSE(probe->is_setup_running(running)) << "the first probe removed the name";
        // A probe that finds no word resets the flag to false, as in the empty case above.
        EXPECT_FALSE(running);
    }
}

// mark_setup_is_running(true) stores 0 and false stores 1. This matches the probe test, where 0
// reads back as a setup run.
TEST(SetupModel, MarkSetupIsRunningStoresTheInvertedFlag) {
    const char* name = get_setup_model().get_platform_strings().get_shared_memory_name();
    std::unique_ptr<setup_shared_memory> word(get_setup_model().create_shared_memory());
    // Both values are written through the same word object, so the second write overwrites the
    // first in place.
    for (const bool is_setup : {true, false}) {
        word->mark_setup_is_running(is_setup);
        // -1 is neither expected value, so a read that copies nothing cannot pass.
        std::int32_t value = -1;
        // The reader is a separate mapping of the same name, so the value it sees passes through
        // the shared segment rather than through the writer's own memory.
        share_memory_utility reader(3, name, 4, true);
        ASSERT_TRUE(reader.is_valid());
        void* address = reader.lock_share_memory();
        std::memcpy(&value, address, sizeof value);
        reader.unlock_share_memory();
        EXPECT_EQ(value, is_setup ? 0 : 1);
    }
}

TEST(SetupModel, VersionBlocksFromTheStandInAndTheirAbsence) {
    {
        ruvo_test::version_block_lock lock;
        // When nothing is published, found is false and the returned block is zeroed.
        const auto [found, block] = get_version_share_data();
        EXPECT_FALSE(found);
        EXPECT_EQ(block.version, 0);
        // Creating the retriever must throw std::runtime_error, so FAIL is reached only if
        // construction returns normally.
        try {
            std::unique_ptr<manager_info_retriever> retriever(
                get_setup_model().create_manager_info_retriever());
            FAIL() << "no manager block, yet the retriever was made";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "Error: Coundn't retrieve window handle from plugin manager.");
        }
    }
    ruvo_test::im_standin_options options;
    options.publish_version_blocks = true;
    options.version = 24;
    options.window_handle = 0x1234567890ULL;
    options.use_bus = false;
    ruvo_test::im_standin standin(options);
    std::unique_ptr<manager_info_retriever> direct(
        get_setup_model().create_manager_info_retriever());
    EXPECT_EQ(direct->get_latest_manager_ruvo_version(), 24);
    EXPECT_EQ(direct->get_latest_window_handle(), 0x1234567890ULL);
    std::unique_ptr<manager_info_retriever> rt(
        get_rt_setup_model().create_manager_info_retriever());
    // The rt model's retriever reads the same published version, 24, as the direct one.
    EXPECT_EQ(rt->get_latest_manager_ruvo_version(), 24);
}

}  // namespace
