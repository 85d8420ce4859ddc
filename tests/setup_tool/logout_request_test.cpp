// The log-out request goes to the session manager on the session bus (run on a private bus
// with the input-method stand-in playing the session manager).

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "im_standin.hpp"
#include "ruvo/setup_tool/privileged_operations.hpp"
#include "setup_test_support.hpp"

namespace setup = ruvo_plugin::setup;

namespace {

TEST(LogoutRequest, AsksTheSessionManagerToLogOut) {
    EXPECT_NE(setup::SendAppleEventToSystemProcess(setup::RUVO_APPLE_EVENT_ID_LOG_OUT), 0)
        << "nobody owns a session manager name yet";

    ruvo_test::im_standin_options options;
    options.session_manager = true;
    ruvo_test::im_standin standin(options);
    EXPECT_EQ(setup::SendAppleEventToSystemProcess(setup::RUVO_APPLE_EVENT_ID_LOG_OUT), 0);
    EXPECT_TRUE(standin.wait_for_line("Logout 0"));
    // Other events of the system process are not handled, and send nothing.
    EXPECT_NE(setup::SendAppleEventToSystemProcess(0x72727374u /* 'rrst' */), 0);
    EXPECT_EQ(standin.recorded_lines(), (std::vector<std::string>{"Logout 0"}));
}

TEST(LogoutRequest, NoSessionBusIsAFailure) {
    ruvo_test::scoped_env no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_NE(setup::SendAppleEventToSystemProcess(setup::RUVO_APPLE_EVENT_ID_LOG_OUT), 0);
}

TEST(LogoutRequest, TheStandInRefusesABusTheTestDidNotStart) {
    // A bus daemon of its own, forked away from this test: not started by dbus-run-session.
    ruvo_test::program_result daemon = ruvo_test::run_program(
        {"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    ASSERT_EQ(daemon.status, 0) << daemon.standard_error;
    const std::string address = daemon.standard_output.substr(0, daemon.standard_output.find('\n'));
    const pid_t pid = std::stoi(daemon.standard_output.substr(address.size() + 1));
    ruvo_test::program_result refused = ruvo_test::run_program(
        {ruvo_test::im_standin::executable().string(), "--session-manager", "--no-version-blocks"},
        {{"DBUS_SESSION_BUS_ADDRESS", address}});
    ::kill(pid, SIGTERM);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.standard_error.find("--session-manager needs a private bus"),
              std::string::npos)
        << refused.standard_error;
}

}  // namespace
