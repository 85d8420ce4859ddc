// The restart question on a private session bus: a running input-method bridge, shown by its
// bus name, makes a logout unnecessary; anything else keeps asking for one.

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "ruvo/platform/plugin_bridge_protocol.hpp"
#include "ruvo/setup_tool/process_manager.hpp"
#include "silent_bus.hpp"
#include "test_support.hpp"

namespace {

bool require_restart() {
    return ruvo_plugin::ruvo_direct_boot_utility(true).is_require_restart();
}

TEST(BootUtility, ARunningBridgeMakesTheRestartUnnecessaryUntilItLeaves) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs on a private bus";
    EXPECT_TRUE(require_restart()) << "no bridge runs";

    sd_bus* bridge = nullptr;
    ASSERT_GE(sd_bus_open_user(&bridge), 0);
    ASSERT_GE(sd_bus_request_name(bridge, ruvo_plugin::bridge_protocol::BUS_NAME, 0), 0);
    EXPECT_FALSE(require_restart());

    // Another name of the same family does not count.
    ASSERT_GE(sd_bus_release_name(bridge, ruvo_plugin::bridge_protocol::BUS_NAME), 0);
    ASSERT_GE(sd_bus_request_name(bridge, "com.ruvo.PluginBridgeX", 0), 0);
    EXPECT_TRUE(require_restart());
    sd_bus_flush_close_unref(bridge);
}

TEST(BootUtility, WithoutAnAnsweringBusTheRestartStaysRequired) {
    {
        ruvo_test::scoped_env no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        ruvo_test::scoped_env no_runtime("XDG_RUNTIME_DIR", "/nonexistent");
        EXPECT_TRUE(require_restart());
    }
    ruvo_test::temp_folder folder;
    ruvo_test::silent_bus silent(folder / "bus");
    ruvo_test::scoped_env stopped("DBUS_SESSION_BUS_ADDRESS", silent.address());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(require_restart());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
        << "a bus that never answers is given up on";
}

}  // namespace
