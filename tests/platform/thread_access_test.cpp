/*
 * Tests thread_access, which runs a plain void* function on a worker thread, and the timeout_timer
 * and sleep helpers. A worker is created with its function and runs it only after start_thread
 * hands over the argument. Completion is reported through wait_done with a timeout in
 * milliseconds. kill_thread cancels a worker that is still inside its function, and destruction
 * also ends a worker that was never started. probe gathers what each worker function saw and did
 * in atomics, which the test thread polls with eventually while the worker runs.
 */
#include "ruvo/platform/thread_access.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "ruvo/platform/signal_event.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using ruvo_plugin::thread_access;
using clock_type = std::chrono::steady_clock;
using ruvo_test::eventually;

// What a worker function reports back to the test.
struct probe {
    // How many times a worker function ran to its end.
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};  // got past its blocking call
    std::atomic<bool> unwound{false};   // its locals were destroyed (return or cancellation)
    // Set by the test to let ignore_cancellation leave its loop.
    std::atomic<bool> release{false};
    std::atomic<pid_t> tid{0};  // the worker's thread
    // Read end of the fixture's pipe, on which block_in_read waits.
    int read_fd = -1;
    // Written by the worker and read only after wait_done has reported the end.
    void* seen_argument = nullptr;
};

// Its destructor sets unwound. It runs when the function returns, and also while a cancelled
// thread's stack unwinds, so unwound without returned shows a cancellation.
struct unwind_marker {
    probe& p;
    ~unwind_marker() { p.unwound = true; }
};

void* record_argument(void* argument) {
    auto* p = static_cast<probe*>(argument);
    p->seen_argument = argument;
    p->calls++;
    p->returned = true;
    return nullptr;
}

TEST(ThreadAccess, RunsTheFunctionWithItsArgumentOnlyAfterStart) {
    probe p;
    thread_access worker(record_argument);
    // Gives a worker that started too early time to show itself.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(p.calls, 0) << "ran before start_thread";
    worker.start_thread(&p);
    ASSERT_TRUE(worker.wait_done(10000));
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(p.seen_argument, &p);
}

TEST(ThreadAccess, NeverStartedWorkerEndsWithoutCallingTheFunction) {
    probe p;
    const auto start = clock_type::now();
    {
        thread_access worker(record_argument);
        // A worker that was never started is not done.
        EXPECT_FALSE(worker.wait_done(0));
    }
    // The destructor's kill lets the parked worker through instead of waiting its 5 s.
    EXPECT_LT(clock_type::now() - start, 4s);
    EXPECT_EQ(p.calls, 0);
}

TEST(ThreadAccess, KillAfterTheFunctionReturnedDoesNotCancel) {
    probe p;
    thread_access worker(record_argument);
    worker.start_thread(&p);
    ASSERT_TRUE(eventually([&] { return p.returned.load(); }));
    // Both kills come after the function returned, so neither may cancel anything or run the
    // function again.
    worker.kill_thread(100);
    worker.kill_thread(100);
    EXPECT_EQ(p.calls, 1);
}

TEST(ThreadAccess, WaitDoneThenDestroyReturnsAtOnce) {
    probe p;
    const auto start = clock_type::now();
    {
        thread_access worker(record_argument);
        worker.start_thread(&p);
        ASSERT_TRUE(worker.wait_done(10000));
        EXPECT_TRUE(worker.wait_done(0)) << "done stays answered once seen";
    }
    EXPECT_LT(clock_type::now() - start, 4s) << "destructor waited for a consumed signal";
}

TEST(ThreadAccess, ThrowingFunctionCountsAsReturned) {
    // An exception leaving the function is still reported as done.
    thread_access worker([](void*) -> void* { throw std::runtime_error("plug-in failure"); });
    worker.start_thread(nullptr);
    EXPECT_TRUE(worker.wait_done(10000));
}

// Blocking calls a hung plug-in may sit in; each is a cancellation point.
struct blocker {
    const char* label;
    void* (*function)(void*);
};

void* block_in_read(void* argument) {
    auto* p = static_cast<probe*>(argument);
    unwind_marker marker{*p};
    p->entered = true;
    char byte = 0;
    // Nothing is ever written to the pipe, and its write end stays open until TearDown, so this
    // read blocks until cancelled.
    [[maybe_unused]] auto n = read(p->read_fd, &byte, 1);
    p->returned = true;
    return nullptr;
}

void* block_in_sleep(void* argument) {
    auto* p = static_cast<probe*>(argument);
    unwind_marker marker{*p};
    p->entered = true;
    // 60 s is far longer than the test waits, so only a cancellation ends this call.
    ruvo_plugin::utility::sleep(60000);
    p->returned = true;
    return nullptr;
}

void* block_in_event(void* argument) {
    auto* p = static_cast<probe*>(argument);
    unwind_marker marker{*p};
    // A manual-reset event that nothing ever sets.
    ruvo_plugin::signal_event never(true);
    p->entered = true;
    never.wait_signal(ruvo_plugin::RUVO_WAIT_INFINITE);
    p->returned = true;
    return nullptr;
}

class ThreadAccessKill : public ::testing::TestWithParam<blocker> {
protected:
    // Each case gets its own pipe, so a read left on a cancelled worker cannot affect the next
    // case.
    void SetUp() override { ASSERT_EQ(pipe(pipe_), 0); }
    void TearDown() override {
        close(pipe_[0]);
        close(pipe_[1]);
    }
    int pipe_[2] = {-1, -1};
};

TEST_P(ThreadAccessKill, CancelsABlockedWorkerAndTheProcessGoesOn) {
    probe p;
    p.read_fd = pipe_[0];
    {
        thread_access worker(GetParam().function);
        worker.start_thread(&p);
        ASSERT_TRUE(eventually([&] { return p.entered.load(); }));
        worker.kill_thread(100);
        ASSERT_TRUE(eventually([&] { return p.unwound.load(); })) << "worker not cancelled";
        // Unwound but not returned proves the worker was cancelled inside the blocking call.
        EXPECT_FALSE(p.returned) << "the blocking call returned instead of being cancelled";

        const auto start = clock_type::now();
        // A second kill of a worker that is already cancelled must return at once, even with a
        // 5000 ms allowance.
        worker.kill_thread(5000);
        EXPECT_LT(clock_type::now() - start, 1s) << "second kill waited";
    }
    // A fresh worker still runs normally.
    probe next;
    // A fresh worker still runs normally, so the cancellation left the process in a usable state.
    thread_access worker(record_argument);
    worker.start_thread(&next);
    EXPECT_TRUE(worker.wait_done(10000));
    EXPECT_EQ(next.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Blockers, ThreadAccessKill,
                         ::testing::Values(blocker{"Read", block_in_read},
                                           blocker{"Sleep", block_in_sleep},
                                           blocker{"Event", block_in_event}),
                         [](const auto& case_info) { return std::string(case_info.param.label); });

// A worker that refuses cancellation outlives its owner and must still find its state.
void* ignore_cancellation(void* argument) {
    auto* p = static_cast<probe*>(argument);
    int old = 0;
    // With cancellation disabled, kill_thread(20) cannot stop this worker, and its owner is
    // destroyed while it still runs.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    // The kernel thread id, used later to see when the thread has really ended.
    p->tid = ::gettid();
    p->entered = true;
    while (!p->release) {
        std::this_thread::sleep_for(1ms);
    }
    p->calls++;
    return nullptr;
}

TEST(ThreadAccess, AbandonedWorkerOutlivesItsOwnerSafely) {
    probe p;
    {
        thread_access worker(ignore_cancellation);
        worker.start_thread(&p);
        ASSERT_TRUE(eventually([&] { return p.entered.load(); }));
        worker.kill_thread(20);
    }
    p.release = true;  // the worker now finishes and signals into the shared state
    ASSERT_TRUE(eventually([&] { return p.calls.load() == 1; }));
    // Wait for the thread to end, so that any stale access on its way out happens while the
    // sanitizers watch.
    EXPECT_TRUE(eventually([&] { return ruvo_test::thread_ended(p.tid); }));
}

TEST(TimeoutTimer, ReportsWhenItsTimeHasPassed) {
    // A zero timeout has expired at once.
    ruvo_plugin::utility::timeout_timer immediate(0);
    EXPECT_TRUE(immediate.is_timeout());

    ruvo_plugin::utility::timeout_timer long_timer(30000);
    ruvo_plugin::utility::timeout_timer short_timer(50);
    EXPECT_FALSE(long_timer.is_timeout());
    // 60 ms exceeds the 50 ms timer but stays far below the 30000 ms one.
    ruvo_plugin::utility::sleep(60);
    EXPECT_TRUE(short_timer.is_timeout());
    EXPECT_FALSE(long_timer.is_timeout());
}

TEST(UtilitySleep, SleepsAtLeastTheGivenTime) {
    const auto start = clock_type::now();
    ruvo_plugin::utility::sleep(100);
    // Only a lower bound is checked, because sleeping may overrun.
    EXPECT_GE(clock_type::now() - start, 100ms);
}

}  // namespace
