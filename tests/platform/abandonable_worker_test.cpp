#include "ruvo/platform/abandonable_worker.hpp"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "test_support.hpp"

namespace {

using ruvo_plugin::abandonable_worker;
using ruvo_plugin::cancellation_off;
using ruvo_plugin::catch_all_but_cancellation;

// What a job reports back; shared with the job so that it outlives an abandoned worker's owner.
struct probe {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> past_block{false};  // the job went on after its blocking part
    std::atomic<bool> swallowed{false};   // a catch-everything took the cancellation
    std::atomic<bool> unwound{false};     // the job's locals were destroyed
    std::atomic<pid_t> tid{0};            // the job's thread
};

struct unwind_marker {
    std::shared_ptr<probe> p;
    ~unwind_marker() { p->unwound = true; }
};

// A cancellation point the job waits in until released.
void wait_for_release(probe& p) {
    while (!p.release) {
        const timespec pause{0, 1000000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
}

TEST(AbandonableWorker, AFinishedJobReportsWhatItThrew) {
    abandonable_worker returning;
    bool ran = false;
    EXPECT_TRUE(returning.run([&ran] { ran = true; }, 10000));
    EXPECT_TRUE(ran);
    EXPECT_EQ(returning.error(), nullptr);

    abandonable_worker throwing;
    EXPECT_TRUE(throwing.run([] { throw std::runtime_error("plug-in failed"); }, 10000));
    ASSERT_NE(throwing.error(), nullptr);
    EXPECT_THROW(std::rethrow_exception(throwing.error()), std::runtime_error);
}

TEST(AbandonableWorker, AnAbandonedJobUnwindsPastEveryCatchAll) {
    auto p = std::make_shared<probe>();
    abandonable_worker worker;
    const bool finished = worker.run(
        [p] {
            unwind_marker marker{p};
            p->entered = true;
            catch_all_but_cancellation([&] { wait_for_release(*p); }, [&] { p->swallowed = true; });
            p->past_block = true;
        },
        50);
    ASSERT_FALSE(finished);
    EXPECT_TRUE(worker.abandon(20, 10000));
    EXPECT_TRUE(p->entered);
    EXPECT_TRUE(p->unwound);
    EXPECT_FALSE(p->swallowed);
    EXPECT_FALSE(p->past_block);
    EXPECT_EQ(worker.error(), nullptr);
}

TEST(AbandonableWorker, CancellationWaitsForACallThatCannotTakeIt) {
    auto p = std::make_shared<probe>();
    abandonable_worker worker;
    const bool finished = worker.run(
        [p] {
            unwind_marker marker{p};
            {
                cancellation_off whole_call;
                p->entered = true;
                wait_for_release(*p);  // a library call that must not be unwound halfway
                p->past_block = true;
            }
            const timespec pause{0, 1000000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);  // the next cancellation point
            p->swallowed = true;  // never reached: the cancel acts there
        },
        50);
    ASSERT_FALSE(finished);
    EXPECT_FALSE(worker.abandon(20, 100)) << "cancelled inside the protected call";
    EXPECT_FALSE(p->unwound);
    p->release = true;
    EXPECT_TRUE(worker.wait(10000));
    EXPECT_TRUE(p->past_block);
    EXPECT_TRUE(p->unwound);
    EXPECT_FALSE(p->swallowed);
}

TEST(AbandonableWorker, AJobOutlivesTheOwnerThatAbandonedIt) {
    auto p = std::make_shared<probe>();
    auto counter = std::make_shared<std::atomic<int>>(0);
    {
        abandonable_worker worker;
        ASSERT_FALSE(worker.run(
            [p, counter] {
                cancellation_off whole_job;
                p->tid = ::gettid();
                p->entered = true;
                wait_for_release(*p);
                counter->fetch_add(1);
            },
            20));
        EXPECT_FALSE(worker.abandon(10, 10));
    }
    // The owner is gone; the job finishes into the state it shares and nothing is freed early
    // (the sanitizers would see it).
    p->release = true;
    EXPECT_TRUE(ruvo_test::eventually([&] { return counter->load() == 1; }));
    EXPECT_TRUE(ruvo_test::eventually([&] { return ruvo_test::thread_ended(p->tid); }));
}

}  // namespace
