// RT 2010 bundles loaded the way the setup tool loads them: on a worker thread under a time
// limit, and run on a thread other than the one that stops them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/instance_dll2010.hpp"
#include "ruvo/plugin_framework/message_rt2010.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"
#include "test_support.hpp"

namespace {

using ruvo_plugin::rt_module_thread_access;
using ruvo_plugin::ruvo_rt_plugin_instance_dll2010;
using ruvo_plugin::u16string;

std::shared_ptr<ruvo_rt_plugin_instance_dll2010> fixture(const std::string& name) {
    using ruvo_plugin::string_encode::MultiByteUTF8ToWideChar;
    return std::make_shared<ruvo_rt_plugin_instance_dll2010>(
        MultiByteUTF8ToWideChar(RUVO_RT_FIXTURE_DIR "/"),
        MultiByteUTF8ToWideChar((name + ".bundle").c_str()));
}

TEST(RtBundleLoad, WorkerCollectsEverything) {
    rt_module_thread_access access(fixture("rt_full"));
    ASSERT_TRUE(access.thread_call_is_load());
    EXPECT_EQ(access.thread_call_run_get_name(), u"RTフィクスチャ");
    EXPECT_EQ(access.thread_call_run_get_description(), u"Answers what its reading asks for.");
    EXPECT_EQ(access.thread_call_run_get_copyright(), u"Public domain test fixture");
    EXPECT_EQ(access.thread_call_run_get_module_type(), u"RTDLL2010");
    EXPECT_EQ(access.thread_call_run_get_major_version(), 2u);
    EXPECT_EQ(access.thread_call_run_get_minor_version(), 5u);
    EXPECT_TRUE(access.thread_call_is_enable_processing());
    EXPECT_TRUE(access.thread_call_is_enable_preference());
    EXPECT_TRUE(access.thread_call_is_digital_signature());
    EXPECT_EQ(access.thread_call_run_get_content_type(), 3u);
    EXPECT_EQ(access.thread_call_run_get_language_type(), 7u);
}

TEST(RtBundleLoad, RefusedBundleIsReportedWithoutWaiting) {
    rt_module_thread_access access(fixture("rt_no_run_process"));
    access.set_load_limit_ms(60000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(access.thread_call_is_load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(access.thread_call_run_get_name(), u"");
}

// A getter that throws must not end the load sequence: the values collected after it (the
// content and language types come last) are still there.
TEST(RtBundleLoad, ThrowingGetterDoesNotEndTheSequence) {
    for (const std::string entry : {"get_name", "get_description", "get_copyright",
                                    "get_major_version", "get_minor_version"}) {
        SCOPED_TRACE(entry);
        rt_module_thread_access access(fixture("rt_throw_" + entry));
        ASSERT_TRUE(access.thread_call_is_load());
        EXPECT_EQ(access.thread_call_run_get_name().empty(), entry == "get_name");
        EXPECT_EQ(access.thread_call_run_get_major_version(),
                  entry == "get_major_version" ? 0u : 2u);
        EXPECT_EQ(access.thread_call_run_get_content_type(), 3u);
        EXPECT_EQ(access.thread_call_run_get_language_type(), 7u);
    }
    rt_module_thread_access content(fixture("rt_throw_get_content_type"));
    ASSERT_TRUE(content.thread_call_is_load());
    EXPECT_EQ(content.thread_call_run_get_content_type(), 0u);
    EXPECT_EQ(content.thread_call_run_get_language_type(), 7u);

    // A failed initialisation stops the sequence before anything is collected.
    rt_module_thread_access initialize(fixture("rt_throw_initialize"));
    EXPECT_TRUE(initialize.thread_call_is_load());
    EXPECT_EQ(initialize.thread_call_run_get_name(), u"");
    EXPECT_EQ(initialize.thread_call_run_get_content_type(), 0u);
}

TEST(RtBundleLoad, HangingGetterIsAbandonedAndTheHostGoesOn) {
    rt_module_thread_access hanging(fixture("rt_hang_get_name"));
    hanging.set_load_limit_ms(300);
    const auto start = std::chrono::steady_clock::now();
    try {
        hanging.thread_call_is_load();
        FAIL() << "the load did not time out";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "module_thread_access::thread_begin() fault.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // The next plug-in of the package loads as usual.
    rt_module_thread_access next(fixture("rt_full"));
    ASSERT_TRUE(next.thread_call_is_load());
    EXPECT_EQ(next.thread_call_run_get_name(), u"RTフィクスチャ");
}

// A quit flag that counts the plug-in's looks at it, so that the host can set it while the
// plug-in runs rather than before it started.
struct watched_quit_flag : abstract_quit_flag {
    std::atomic<bool> value{false};
    mutable std::atomic<int> reads{0};

    void set(bool wanted) override { value = wanted; }
    bool get() const override {
        ++reads;
        return value;
    }
};

TEST(RtBundleLoad, RunningPluginSeesTheQuitFlagSetByTheHost) {
    auto instance = fixture("rt_full");
    auto message = std::make_shared<ruvo_plugin::message_rt2010>();
    auto quit = std::make_shared<watched_quit_flag>();
    ruvo_direct_plugin_request request;
    request.reading_string.assign(u"wait_for_quit");

    std::thread worker([&] { instance->run_processing(message, request, quit); });
    EXPECT_TRUE(ruvo_test::eventually([&] { return quit->reads > 0; })) << "never polled";
    quit->set(true);
    worker.join();
    EXPECT_EQ(message->get_markuptext().text, u"stopped");
}

}  // namespace
