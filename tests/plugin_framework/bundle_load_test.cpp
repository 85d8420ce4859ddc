// Bundles loaded and described on a worker thread, the way the setup tool lists a package.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle_fixture_support.hpp"
#include "ruvo/plugin_framework/instance_dll2008.hpp"
#include "ruvo/plugin_framework/instance_dll2009.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"

namespace {

using namespace bundle_fixtures;
using ruvo_plugin::direct_module_thread_access;
using ruvo_plugin::ruvo_plugin_instance_dll2008;
using ruvo_plugin::ruvo_plugin_instance_dll2009;

// Builds a shared instance of the chosen interface and wraps it in the thread access. It returns a
// unique_ptr so the loop below can pick the interface by name and hold either kind in one
// variable.
template <class Instance>
std::unique_ptr<direct_module_thread_access> access_to(const std::string& name) {
    return std::make_unique<direct_module_thread_access>(
        std::make_shared<Instance>(folder(), file_name(name)));
}

TEST(BundleLoad, DescribesA2009Bundle) {
    auto access = access_to<ruvo_plugin_instance_dll2009>("f2009_full");
    ASSERT_TRUE(access->thread_call_is_load());
    EXPECT_EQ(access->thread_call_run_get_name(), u"Fixture 2009 plug-in with a long name");
    EXPECT_EQ(access->thread_call_run_get_short_name(), u"Fx2009");
    EXPECT_EQ(access->thread_call_run_get_description(), u"A 2009 fixture");
    EXPECT_EQ(access->thread_call_run_get_copyright(), u"(c) fixture");
    EXPECT_EQ(access->thread_call_run_get_module_type(), u"BUNDLE2009");
    // The versions are unsigned, hence the 3u and 1u.
    EXPECT_EQ(access->thread_call_run_get_major_version(), 3u);
    EXPECT_EQ(access->thread_call_run_get_minor_version(), 1u);
    EXPECT_TRUE(access->thread_call_is_enable_callback());
    EXPECT_FALSE(access->thread_call_is_enable_palette());
    EXPECT_TRUE(access->thread_call_is_corresponding_auto_search());
    // The set of processing types is compared whole, so an extra or missing entry fails.
    EXPECT_EQ(access->thread_call_get_detailed_processing_type(),
              (ruvo_plugin::processing_type_set{u"候補取得", u"情報取得"}));
}

TEST(BundleLoad, DescribesA2008PalettePlugin) {
    auto access = access_to<ruvo_plugin_instance_dll2008>("f2008_palette");
    ASSERT_TRUE(access->thread_call_is_load());
    EXPECT_EQ(access->thread_call_run_get_module_type(), u"BUNDLE2008");
    EXPECT_TRUE(access->thread_call_is_enable_palette());
    EXPECT_FALSE(access->thread_call_is_enable_processing());
    EXPECT_EQ(access->thread_call_get_detailed_processing_type(),
              (ruvo_plugin::processing_type_set{u"確定文字列取得"}));
}

// A generous 60-second limit is set; if the refusal waited for the limit, the elapsed-time check
// of under 10 seconds would fail.
TEST(BundleLoad, ARefusedBundleAnswersAtOnce) {
    auto access = access_to<ruvo_plugin_instance_dll2009>("f2009_no_run_process");
    access->set_load_limit_ms(60000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(access->thread_call_is_load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A bundle that did not load answers its name getter with empty text.
    EXPECT_EQ(access->thread_call_run_get_name(), u"");
}

// A getter that never returns costs the host its load limit, then the next plug-in is loaded
// as usual.
TEST(BundleLoad, AHangingGetterIsAbandonedAndTheNextPluginLoads) {
    // The hanging bundle comes first, so the two after it show that one abandoned load does not
    // block the rest.
    const std::vector<std::string> package = {"f2009_hang_get_name", "f2009_full",
                                              "f2008_processing"};
    std::vector<std::string> loaded;
    std::vector<std::string> failed;
    for (const std::string& name : package) {
        // rfind with position 0 is a starts-with test: names beginning "f2008" get the 2008
        // interface, all others the 2009 one.
        std::unique_ptr<direct_module_thread_access> access =
            name.rfind("f2008", 0) == 0 ? access_to<ruvo_plugin_instance_dll2008>(name)
                                        : access_to<ruvo_plugin_instance_dll2009>(name);
        // A 200 ms limit keeps the wait on the hanging getter short.
        access->set_load_limit_ms(200);
        try {
            if (access->thread_call_is_load()) {
                loaded.push_back(name);
            }
        } catch (const std::runtime_error& error) {
            // Going past the limit surfaces as a runtime_error with exactly this text, and the
            // plug-in counts as failed rather than loaded.
            EXPECT_STREQ(error.what(), "module_thread_access::thread_begin() fault.");
            failed.push_back(name);
        }
    }
    EXPECT_EQ(failed, std::vector<std::string>{"f2009_hang_get_name"});
    EXPECT_EQ(loaded, (std::vector<std::string>{"f2009_full", "f2008_processing"}));
}

// A throwing getter ends the collection: what came before it stays, the rest stays empty.
TEST(BundleLoad, AThrowingGetterKeepsWhatWasCollectedBefore) {
    // Each pair holds a bundle name and a pointer to the matching access_to specialisation, so
    // both interfaces go through the same checks.
    for (const auto& [name, make] :
         {std::pair{"f2009_throw_get_copyright", &access_to<ruvo_plugin_instance_dll2009>},
          std::pair{"f2008_throw_get_copyright", &access_to<ruvo_plugin_instance_dll2008>}}) {
        // Labels any failure below with the bundle name, so the two interfaces' runs can be told
        // apart.
        SCOPED_TRACE(name);
        auto access = make(name);
        ASSERT_TRUE(access->thread_call_is_load());
        // The getters asked before the throwing one still return their text.
        EXPECT_NE(access->thread_call_run_get_name(), u"");
        EXPECT_NE(access->thread_call_run_get_description(), u"");
        // A getter that throws answers empty, so the sequence goes on past it.
        EXPECT_EQ(access->thread_call_run_get_copyright(), u"");
        // The module type is asked after the throwing getter and is still non-empty.
        EXPECT_NE(access->thread_call_run_get_module_type(), u"");
    }
    // A bundle whose initialisation throws still reports loaded, yet every getter below answers
    // empty.
    auto access = access_to<ruvo_plugin_instance_dll2009>("f2009_throw_initialize");
    ASSERT_TRUE(access->thread_call_is_load());
    EXPECT_EQ(access->thread_call_run_get_name(), u"") << "a failed initialisation stops there";
    EXPECT_EQ(access->thread_call_run_get_module_type(), u"");
}

}  // namespace
