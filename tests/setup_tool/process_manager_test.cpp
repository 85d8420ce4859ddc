// The install and uninstall processes in this process, with the built helper run directly
// (root only): the order of their reports, the rates and the result codes.

#include <gtest/gtest.h>
#include <unistd.h>

#include "ruvo/platform/preference_store.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/setup_tool/privileged_operations_testing.hpp"
#include "ruvo/setup_tool/process_manager.hpp"
#include "setup_sandbox.hpp"

using namespace ruvo_plugin;
namespace fs = std::filesystem;

namespace {

// Runs the uninstall and install process managers in this process, with the helper path pointed at
// the built test helper, and records every progress report as one text line so the whole sequence
// of messages, rates and result codes can be compared exactly. One case removes files, folders and
// a system preference entry and checks that all of them are gone. Two cases check that a refused
// removal or a missing source folder ends with code 3 and changes nothing. Every test is skipped
// unless the effective user is root.
std::u16string u16(const std::string& utf8) {
    return string_encode::MultiByteUTF8ToWideChar(utf8.c_str());
}

// Keeps every report as one line.
struct recording_progress : abstract_ruvo_plugin_progress {
    // Borrowed from the fixture, whose vector is declared before the reporter and so outlives it.
    std::vector<std::string>* lines;
    explicit recording_progress(std::vector<std::string>* into) : lines(into) {}
    void process_start() override { lines->push_back("start"); }
    void process_end(process_result result) override {
        // The result is stored as its integer value, so the expected lines carry the numeric
        // codes.
        lines->push_back("end " + std::to_string(static_cast<int>(result)));
    }
    void set_progress_rate(unsigned rate) override {
        lines->push_back("rate " + std::to_string(rate));
    }
    void set_progress_message(const std::u16string& text) override {
        lines->push_back("message " + string_encode::WideCharToMultiByteUTF8(text.c_str()));
    }
};

class ProcessManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the helper runs directly only as root";
        }
        // The helper path stays set for the whole test; TearDown puts it back to std::nullopt even
        // when SetUp skipped.
        setup::testing::set_helper_path(fs::path(RUVO_TEST_HELPER));
        // With no final pause, process_start returns as soon as the work is done.
        setup_process_manager::set_final_pause_ms_for_testing(0);
    }
    void TearDown() override { setup::testing::set_helper_path(std::nullopt); }

    setup_test::sandbox box;
    std::vector<std::string> lines;
    // The manager takes the reporter through its base type, which is why this is a std::unique_ptr
    // to the base class.
    std::unique_ptr<abstract_ruvo_plugin_progress> progress =
        std::make_unique<recording_progress>(&lines);
};

TEST_F(ProcessManager, UninstallRatesCountOnePreferenceStepPerRecord) {
    // Names are appended to this path directly, so it must already end with a separator.
    const std::string plugins =
        string_encode::WideCharToMultiByteUTF8(setup::get_plugin_setup_path(true, nullptr).c_str());
    fs::create_directories(plugins + "a/b");
    for (const char* file : {"a/b/f1", "a/f2", "f3"}) {
        ruvo_test::write_text_file(plugins + file, "x");
    }
    preference_value::dictionary entry;
    entry["plugin_name"] = "f3";
    preference_value::dictionary values;
    values["plugin_setup_info"] = preference_value::dictionary{{"f3", entry}};
    // A system-scope domain whose plugin_setup_info holds one record keyed by the plugin name,
    // which the uninstall must remove.
    preference_store::shared().write_domain(values, "com.tessaly.ruvo.Plugin2",
                                            preference_scope::system);

    auto record = std::make_shared<ruvo_plugin_direct_module_uninstall_info>();
    record->plugin_path = u16(plugins);
    record->plugin_name = u"f3";
    record->install_files = {u16(plugins + "a/b/f1"), u16(plugins + "a/f2"), u16(plugins + "f3")};
    // Folders are listed deepest first and end with '/', so each one is already empty when its
    // turn comes.
    record->install_folders = {u16(plugins + "a/b/"), u16(plugins + "a/")};
    record->setup_info_keys = {{u"com.tessaly.ruvo.Plugin2", u"f3"}};
    // The run is synchronous: every report is already in lines when this returns.
    uninstall_process_manager::getInstance().process_start(progress, {record}, false, nullptr);

    // Seven steps of 100/7 each, truncated: 1×100/7 = 14.28 gives 14, 5×100/7 = 71.4 gives 71, and
    // the seventh gives exactly 100. The preference message comes after the fifth rate.
    const std::vector<std::string> expected = {"start",
                                               "message アンインストール情報を確認中…",
                                               "message アンインストール処理を実行中…",
                                               "rate 14",
                                               "rate 28",
                                               "rate 42",
                                               "rate 57",
                                               "rate 71",
                                               "message 環境設定を削除中…",
                                               "rate 85",
                                               "rate 100",
                                               "end 1"};
    EXPECT_EQ(lines, expected);
    // The plugin folder itself is kept, but nothing is left inside it.
    EXPECT_TRUE(fs::is_empty(plugins));
    // Synchronize before reading, so the value comes from the store rather than from a cached
    // copy.
    preference_store::shared().synchronize("com.tessaly.ruvo.Plugin2", preference_scope::system);
    const auto left = preference_store::shared().copy_value(
        "plugin_setup_info", "com.tessaly.ruvo.Plugin2", preference_scope::system);
    ASSERT_TRUE(left);
    // Only the record was removed; the plugin_setup_info dictionary remains, now empty.
    EXPECT_TRUE(left->as_dictionary()->empty());
}

TEST_F(ProcessManager, UninstallEndsWithThreeWhenARemovalFails) {
    // A file outside the folders the helper may change: the helper refuses it.
    const fs::path outside = box.system_root() / "outside.txt";
    ruvo_test::write_text_file(outside, "keep");
    auto record = std::make_shared<ruvo_plugin_direct_module_uninstall_info>();
    record->install_files = {u16(outside.string())};
    uninstall_process_manager::getInstance().process_start(progress, {record}, false, nullptr);
    // Only the final report is checked here.
    EXPECT_EQ(lines.back(), "end 3");
    EXPECT_EQ(ruvo_test::read_text_file(outside), "keep");
}

TEST_F(ProcessManager, InstallOfAMissingFolderFailsBeforeCopying) {
    auto record = std::make_shared<ruvo_plugin_direct_module_setup_info>();
    record->is_loaded = true;
    record->plugin_folder_path = u16((box.root() / "missing").string() + "/");
    record->plugin_file_name = u"a.pl";
    setup_process_manager::getInstance().process_start(progress, {record}, nullptr);
    // No rate is reported at all: the run stops at the checking stage.
    const std::vector<std::string> expected = {"start", "message インストール情報を確認中…",
                                               "message インストール処理でエラーが発生しました",
                                               "end 3"};
    EXPECT_EQ(lines, expected);
    // The destination folder is not even created.
    EXPECT_FALSE(fs::exists(box.direct_plugins()));
}

}  // namespace
