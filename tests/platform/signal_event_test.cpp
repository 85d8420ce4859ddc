/*
 * Tests signal_event, an event that is either auto-reset or manual-reset and can be set, cleared
 * and waited on with a timeout in milliseconds, where 0 only polls and RUVO_WAIT_INFINITE blocks.
 * The cases cover zero-timeout polls, clearing with set_signal(false), a timed wait that runs out,
 * a wake-up from another thread, the error for an unregistered mutex key, and a waiter cancelled
 * with pthread_cancel.
 */
#include "ruvo/platform/signal_event.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ruvo_plugin::RUVO_WAIT_INFINITE;
using ruvo_plugin::signal_event;

// One poll case: the reset mode, whether the event is set before polling, and the results expected
// from two zero-timeout waits in a row.
struct zero_wait_case {
    // Becomes the test name, so each label must be a unique identifier.
    const char* label;
    bool manual_reset;
    bool set_first;
    bool first;
    bool second;
};

class SignalEventZeroWait : public ::testing::TestWithParam<zero_wait_case> {};

TEST_P(SignalEventZeroWait, AnswersAtOnce) {
    const auto& c = GetParam();
    signal_event event(c.manual_reset);
    if (c.set_first) {
        event.set_signal(true);
    }
    // The second poll shows the reset mode: an auto-reset event answers true once and then false,
    // and a manual one keeps answering true.
    EXPECT_EQ(event.wait_signal(0), c.first);
    EXPECT_EQ(event.wait_signal(0), c.second);
}

// The last argument names each instance after its label.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignalEventZeroWait,
    ::testing::Values(zero_wait_case{"AutoUnsignalled", false, false, false, false},
                      zero_wait_case{"ManualUnsignalled", true, false, false, false},
                      zero_wait_case{"AutoResetsOnWait", false, true, true, false},
                      zero_wait_case{"ManualStaysSignalled", true, true, true, true}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

TEST(SignalEvent, SetFalseClearsTheSignal) {
    // Clearing must work in both modes, and the streamed value tells which mode failed.
    for (bool manual : {false, true}) {
        signal_event event(manual);
        event.set_signal(true);
        event.set_signal(false);
        EXPECT_FALSE(event.wait_signal(0)) << "manual " << manual;
    }
}

TEST(SignalEvent, TimedWaitRunsItsTimeWithoutASignal) {
    signal_event event(false);
    // steady_clock is used so that a change of the wall clock cannot shorten the measured wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait_signal(60));
    // Only a lower bound is checked, because a wait may overrun its time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST(SignalEvent, SignalFromAnotherThreadEndsTheWait) {
    // Both an unbounded wait and a 20 s bound must end at the signal. With the bound, a lost
    // signal fails the case after 20 s instead of hanging.
    for (std::uint32_t timeout : {RUVO_WAIT_INFINITE, 20000u}) {
        signal_event event(false);
        // The setter blocks on this latch until the main thread counts it down just before its
        // wait.
        std::latch waiting{1};
        std::thread setter([&] {
            waiting.wait();
            event.set_signal(true);
        });
        // The signal comes once this thread is at the wait, whether or not it blocks yet.
        waiting.count_down();
        EXPECT_TRUE(event.wait_signal(timeout)) << "timeout " << timeout;
        setter.join();
        // The wake-up consumed the signal, so a later poll of the auto-reset event finds it unset.
        EXPECT_FALSE(event.wait_signal(0)) << "auto reset after the wake-up";
    }
}

TEST(SignalEvent, NonZeroKeyNeedsARegisteredMutex) {
    try {
        // A nonzero key makes the constructor look for a mutex registered under that key, and none
        // is registered here.
        signal_event event(true, 3);
        FAIL() << "constructed with an unknown key";
    } catch (const std::runtime_error& error) {
        // The message is compared exactly, so changing the text in the mutex lookup breaks this
        // test.
        EXPECT_STREQ(error.what(), "mutex_manager::get_mutex_for_object no mutex found");
    }
}

// A worker may be cancelled while it waits; the event must stay usable afterwards.
TEST(SignalEvent, CancelledWaiterReleasesTheEvent) {
    signal_event event(false);
    std::atomic<bool> waiting{false};
    // Both pointers travel through the single void* argument of pthread_create. The lambda has no
    // captures, so it converts to the plain function pointer that pthread_create needs.
    struct context {
        signal_event* event;
        std::atomic<bool>* waiting;
    } ctx{&event, &waiting};
    pthread_t waiter;
    ASSERT_EQ(pthread_create(
                  &waiter, nullptr,
                  [](void* p) -> void* {
                      auto* c = static_cast<context*>(p);
                      c->waiting->store(true);
                      c->event->wait_signal(RUVO_WAIT_INFINITE);
                      return nullptr;
                  },
                  &ctx),
              0);
    // Spins until the waiter has stored its flag, so the cancel cannot land before the thread
    // reaches the wait.
    while (!waiting) {
        std::this_thread::yield();
    }
    // No cancellation point lies between the flag and the wait, so the cancellation takes
    // effect inside the wait whether it is already blocked or not.
    ASSERT_EQ(pthread_cancel(waiter), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(waiter, &result), 0);
    // PTHREAD_CANCELED as the result shows the thread ended by cancellation and not by returning.
    EXPECT_EQ(result, PTHREAD_CANCELED);

    std::thread setter([&] { event.set_signal(true); });  // blocks if the mutex stayed held
    setter.join();
    // After the cancelled wait, the auto-reset event must still take and report a new signal.
    EXPECT_TRUE(event.wait_signal(0));
}

}  // namespace
