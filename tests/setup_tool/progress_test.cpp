// The silent reporter keeps the result and posts every change as the update helper's progress
// signal; the stand-in on the test's private bus records what arrives.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "im_standin.hpp"
#include "ruvo/setup_tool/progress.hpp"
#include "test_support.hpp"

// Exercises the silent progress reporter. It keeps the result of the last process_end and posts
// each rate or message change on the session bus as a "Progress" line carrying the rate as a
// fraction and the current message. ruvo_test::im_standin on the test's private bus collects those
// lines. A bus daemon that refuses every connection checks that the failure is written to standard
// error only once across several sends.
extern char** environ;

using namespace ruvo_plugin;

namespace {

TEST(ProgressSilent, ResultIsFailedUntilTheProcessEnds) {
    ruvo_plugin_progress_silent never_ended;
    never_ended.process_start();
    // process_start alone does not set a result; the value stays failed.
    EXPECT_EQ(never_ended.get_result(), process_result::failed);
    ruvo_plugin_progress_silent ended;
    ended.process_end(process_result::logout);
    EXPECT_EQ(ended.get_result(), process_result::logout);
    // A second process_end replaces the first result.
    ended.process_end(process_result::ok);
    EXPECT_EQ(ended.get_result(), process_result::ok);
}

TEST(ProgressSilent, PostsRateAndPhaseOnTheSessionBus) {
    ruvo_test::im_standin standin;
    ruvo_plugin_progress_silent reporter;
    // The rate is posted as a fraction of 100: 37 becomes 0.37, and 100 becomes plain 1.
    reporter.set_progress_rate(37);
    reporter.set_progress_message(u"インストール処理を実行中…");
    // The last message is kept and sent again with each new rate until a new message replaces it.
    reporter.set_progress_rate(38);
    // An empty message clears the text, and the line then carries the rate alone.
    reporter.set_progress_message(u"");
    reporter.set_progress_rate(100);
    // Waits until five lines have arrived, one for each call above.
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

// A bus daemon that takes no connection from anyone, as a user's session bus refuses root
// (sudo): the run says so once on standard error and goes on.
TEST(ProgressSilent, ARefusingSessionBusIsReportedOnce) {
    ruvo_test::temp_folder temp;
    const std::filesystem::path socket = temp.path() / "bus";
    ruvo_test::write_text_file(temp.path() / "bus.conf", R"(<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="mandatory"><deny user="*"/></policy>
</busconfig>
)");
    std::string program = "dbus-daemon";
    std::string config = "--config-file=" + (temp.path() / "bus.conf").string();
    std::string nofork = "--nofork";
    // --nofork keeps the daemon as the spawned process, so the pid below is the one to stop.
    char* argv[] = {program.data(), config.data(), nofork.data(), nullptr};
    pid_t daemon = -1;
    ASSERT_EQ(posix_spawnp(&daemon, argv[0], nullptr, nullptr, argv, environ), 0);
    const bool listening = ruvo_test::eventually([&] { return std::filesystem::exists(socket); });
    ruvo_test::scoped_env address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
    // The system bus address points nowhere, so reporting cannot fall back to another bus.
    ruvo_test::scoped_env no_system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");

    // Drops bus connections cached by earlier tests so the addresses above are used, and again
    // afterwards so later tests do not inherit this refused bus.
    forget_progress_buses_for_testing();
    testing::internal::CaptureStderr();
    // If the socket never appeared, the sends are skipped but the daemon is still stopped before
    // the assertion below fails.
    if (listening) {
        send_distributed_notification(10, u"a");
        send_distributed_notification(20, u"b");
        send_distributed_notification(30, u"c");
    }
    const std::string error = testing::internal::GetCapturedStderr();
    forget_progress_buses_for_testing();
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);

    ASSERT_TRUE(listening);
    // Three sends, exactly one line: the refusal is reported on the first attempt only.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find("the session bus refused this process"), std::string::npos) << error;
}

}  // namespace
