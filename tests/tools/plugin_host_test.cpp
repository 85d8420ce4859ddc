// The host library of ruvo-plugin, driven in-process: loading a plug-in, running a request
// and the refusals, as the tool does them.

#include "plugin_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ruvo/plugin_framework/receive_data.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ruvo_plugin_host;

const fs::path EXPECTED = RUVO_EXPECTED_DIR;
const fs::path KANA2009 = RUVO_SAMPLE_2009;
const fs::path THROW_INITIALIZE = RUVO_FIXTURE_2008_THROW_INITIALIZE;

// Each test gets its own XDG data, config and cache folders below a fresh temp folder, so nothing
// the host writes carries over between tests; home is declared first so it exists before the
// variables name it.
class plugin_host_library : public ::testing::Test {
protected:
    ruvo_test::temp_folder home;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
    ruvo_test::scoped_env config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    ruvo_test::scoped_env cache_home{"XDG_CACHE_HOME", (home.path() / "cache").string()};
};

TEST_F(plugin_host_library, LoadsARequestsAnswerAndUnloadsAsTheToolDoes) {
    loaded_plugin plugin = load_plugin(KANA2009.string(), plugin_family_filter::any);
    ASSERT_TRUE(plugin.instance);
    EXPECT_EQ(plugin.access->thread_call_run_get_module_type(), u"BUNDLE2009");

    request_options request;
    request.composition = u"かな";
    request.reading = u"かな";
    // These numbers match the --generation-id 5 and --plugin-index 2 the bundle test passes, so
    // both tests compare against the same expected file.
    request.generation_id = 5;
    request.plugin_index = 2;
    const request_answer answer = run_request(plugin, KANA2009.string(), request);
    ASSERT_TRUE(answer.finished);
    EXPECT_EQ(answer.data->get_xml_data1(),
              ruvo_test::read_text_file(EXPECTED / "sample_kana2009_candidates.xml"));
    unload_plugin(plugin);
}

TEST_F(plugin_host_library, RefusalsCarryTheTextTheToolPrints) {
    // The whole message is compared, trailing newline included, because the bundle test expects
    // exactly this line on the tool's standard error.
    try {
        load_plugin(THROW_INITIALIZE.string(), plugin_family_filter::any);
        ADD_FAILURE() << "a plug-in whose initialization throws was loaded";
    } catch (const host_failure& failure) {
        EXPECT_EQ(std::string(failure.what()), "ruvo-plugin: " + THROW_INITIALIZE.string() +
                                                   ": the plug-in's initialization failed\n");
    }
    // A file that is no plug-in is refused with host_failure, and an argument that is not valid
    // UTF-8 (a lone 0xff byte never is) is refused with usage_error.
    EXPECT_THROW(load_plugin((home.path() / "nothing.txt").string(), plugin_family_filter::any),
                 host_failure);
    EXPECT_THROW(from_argument("\xff", "PATH"), usage_error);
}

}  // namespace
