// The silent reporter keeps the result and posts every change as the update helper's progress
// signal; the stand-in on the test's private bus records what arrives.

#include <gtest/gtest.h>

#include "im_standin.hpp"
#include "ruvo/setup_tool/progress.hpp"

using namespace ruvo_plugin;

namespace {

TEST(ProgressSilent, ResultIsFailedUntilTheProcessEnds) {
    ruvo_plugin_progress_silent never_ended;
    never_ended.process_start();
    EXPECT_EQ(never_ended.get_result(), process_result::failed);
    ruvo_plugin_progress_silent ended;
    ended.process_end(process_result::logout);
    EXPECT_EQ(ended.get_result(), process_result::logout);
    ended.process_end(process_result::ok);
    EXPECT_EQ(ended.get_result(), process_result::ok);
}

TEST(ProgressSilent, PostsRateAndPhaseOnTheSessionBus) {
    ruvo_test::im_standin standin;
    ruvo_plugin_progress_silent reporter;
    reporter.set_progress_rate(37);
    reporter.set_progress_message(u"インストール処理を実行中…");
    reporter.set_progress_rate(38);
    reporter.set_progress_message(u"");
    reporter.set_progress_rate(100);
    const auto lines = standin.wait_for_lines(5);
    const std::vector<std::string> expected = {
        "Progress 0.37",
        "Progress 0.37 インストール処理を実行中…",
        "Progress 0.38 インストール処理を実行中…",
        "Progress 0.38",
        "Progress 1",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
