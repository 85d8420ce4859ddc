// The instance factory's bundle rows: 2009 bundles are tried first, then 2008 bundles.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bundle_fixture_support.hpp"
#include "ruvo/plugin_framework/instance_dll2008.hpp"
#include "ruvo/plugin_framework/instance_dll2009.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "test_support.hpp"

namespace {

using namespace bundle_fixtures;
using ruvo_plugin::plugin_family_filter;
using ruvo_plugin::setup_ruvo_plugin_instance_factory;

// A factory trying the script kinds makes the plug-ins' folders below the user's data folder.
class BundleFactory : public ::testing::Test {
    // Built before and torn down after each test body, so it spans every create_instance call in
    // the test.
    ruvo_test::private_user_folders user_folders_;
};

TEST_F(BundleFactory, FindsTheInterfaceOfABundle) {
    setup_ruvo_plugin_instance_factory factory(plugin_family_filter::direct);

    // A full 2009 bundle yields a 2009 instance on the first attempt and leaves no error text
    // behind.
    auto newer = factory.create_instance(folder(), file_name("f2009_full"));
    EXPECT_NE(std::dynamic_pointer_cast<ruvo_plugin::ruvo_plugin_instance_dll2009>(newer), nullptr);
    EXPECT_TRUE(factory.get_load_error_messages().empty());

    // The 2009 attempt fails first; its text is dropped once the 2008 attempt succeeds.
    auto older = factory.create_instance(folder(), file_name("f2008_palette"));
    // ASSERT rather than EXPECT, because the next line dereferences the instance.
    ASSERT_NE(std::dynamic_pointer_cast<ruvo_plugin::ruvo_plugin_instance_dll2008>(older), nullptr);
    EXPECT_TRUE(older->is_load());
    EXPECT_TRUE(factory.get_load_error_messages().empty());
}

// When both interfaces fail, the factory keeps one text for each, 2009 first, each prefixed by the
// file name.
TEST_F(BundleFactory, ABrokenBundleLeavesTheTextOfEachInterface) {
    setup_ruvo_plugin_instance_factory factory(plugin_family_filter::direct);
    // The 2009 attempt fails for lack of its initialise entry and the 2008 attempt for lack of
    // get_name, so the texts show which check each interface stopped at.
    EXPECT_EQ(factory.create_instance(folder(), file_name("f2008_no_get_name")), nullptr);
    const u16string name = u"f2008_no_get_name.bundle";
    EXPECT_EQ(
        factory.get_load_error_messages(),
        (std::vector<u16string>{name + ruvo_plugin::ERROR_MESSAGE_2009DLL_INITIALIZE_NOT_FOUND,
                                name + ruvo_plugin::ERROR_MESSAGE_2008DLL_GET_NAME_NOT_FOUND}));

    // Only two texts follow the second call, so each create_instance replaces the previous list
    // rather than adding to it.
    EXPECT_EQ(factory.create_instance(folder(), u"absent.bundle"), nullptr);
    EXPECT_EQ(
        factory.get_load_error_messages(),
        (std::vector<u16string>{u"absent.bundle" + ruvo_plugin::ERROR_MESSAGE_2009DLL_LOAD_FAULT,
                                u"absent.bundle" + ruvo_plugin::ERROR_MESSAGE_2008DLL_LOAD_FAULT}));
}

}  // namespace
