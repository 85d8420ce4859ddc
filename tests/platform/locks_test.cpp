/*
 * Tests four locking primitives: RvCriticalSection with its RvCriticalSectionLock guard,
 * ruvo_plugin::thread_lock with bounded retries, the mutex_manager singleton and
 * ruvo_plugin::MUTEX. on_threads runs one body on several threads and joins them all.
 * runtime_error_text turns a call into the text of the runtime_error it throws, so the tests
 * compare messages directly. The shared counters are plain longs, so a final count short of
 * threads × iterations would reveal lost updates. Timing tests sleep briefly to give a competing
 * thread a chance to get in, then check that it did not.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/platform/critical_section.hpp"
#include "ruvo/platform/mutex_manager.hpp"
#include "ruvo/platform/signal_event.hpp"
#include "ruvo/platform/thread_lock.hpp"

namespace {

using namespace std::chrono_literals;

// Runs body on several threads at once and returns when all are done.
template <typename Body>
void on_threads(int count, Body body) {
    // Each thread gets its own copy of body. Lambdas that capture by reference still share the
    // test's variables.
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(body);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

// A call that returns normally yields "(no exception)", so a missing throw shows up as a
// mismatched message. Exceptions of other types propagate.
template <typename Call>
std::string runtime_error_text(Call call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no exception)";
}

// 8 threads × 2000 increments = 16000 only if no update is lost while the section is held.
TEST(RvCriticalSection, ExcludesOtherThreads) {
    RvCriticalSection section;
    long counter = 0;  // deliberately plain: the section is the only protection
    on_threads(8, [&] {
        for (int i = 0; i < 2000; ++i) {
            RvCriticalSectionLock guard(section);
            counter = counter + 1;
        }
    });
    EXPECT_EQ(counter, 8 * 2000);
}

// The inner guard re-enters on the same thread. Afterwards another thread must get in, which shows
// that both exits were counted.
TEST(RvCriticalSection, NestedGuardsOnOneThreadStayBalanced) {
    RvCriticalSection section;
    {
        RvCriticalSectionLock outer(section);
        RvCriticalSectionLock inner(section);  // recursive: must not deadlock
    }
    // Every guard released its entry, so another thread gets in.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        RvCriticalSectionLock guard(section);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

TEST(RvCriticalSection, HolderKeepsOthersOutUntilItLeaves) {
    RvCriticalSection section;
    std::atomic<bool> entered{false};
    std::thread other;
    {
        RvCriticalSectionLock guard(section);
        other = std::thread([&] {
            RvCriticalSectionLock inner(section);
            entered = true;
        });
        // 50 ms gives the other thread time to reach its guard. entered staying false shows that
        // it is blocked, not merely late.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(entered);
    }
    other.join();
    EXPECT_TRUE(entered);
}

class ThreadLock : public ::testing::Test {
protected:
    // A fresh lock for each test, so limits set in one test do not carry over to another.
    ruvo_plugin::thread_lock lock_;
};

TEST_F(ThreadLock, ExcludesOtherThreads) {
    long counter = 0;
    on_threads(8, [&] {
        for (int i = 0; i < 200; ++i) {
            std::lock_guard<ruvo_plugin::thread_lock> hold(lock_);
            counter = counter + 1;
        }
    });
    EXPECT_EQ(counter, 8 * 200);
}

TEST_F(ThreadLock, SecondLockOnTheSameThreadGivesUp) {
    // Per the retry comment below, the limits are a count of tries and a wait in milliseconds,
    // here 3 × 10 ms = 30 ms. The lock is not recursive, so the holder's second lock gives up and
    // throws rather than deadlocking.
    lock_.set_wait_limits(3, 10);
    lock_.lock();
    EXPECT_EQ(runtime_error_text([&] { lock_.lock(); }), "thread_lock::lock() call error");
    lock_.unlock();
}

TEST_F(ThreadLock, GivesUpWhileAnotherThreadHoldsIt) {
    lock_.set_wait_limits(3, 10);
    std::atomic<bool> held{false};
    std::atomic<bool> tried{false};
    // The held and tried flags make the holder keep the lock until the main thread's attempt has
    // failed, so that attempt is certain to meet a held lock.
    std::thread holder([&] {
        lock_.lock();
        held = true;
        while (!tried) {
            std::this_thread::yield();
        }
        lock_.unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    EXPECT_EQ(runtime_error_text([&] { lock_.lock(); }), "thread_lock::lock() call error");
    tried = true;
    holder.join();
}

TEST_F(ThreadLock, RetriesUntilTheHolderReleases) {
    // Up to 10 s of retries for a hold of 100 ms: a holder slowed down by a loaded machine
    // still lets go in time.
    lock_.set_wait_limits(2000, 5);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        lock_.lock();
        held = true;
        std::this_thread::sleep_for(100ms);
        lock_.unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    EXPECT_NO_THROW(lock_.lock());  // fails at once without the retries
    lock_.unlock();
    holder.join();
}

TEST_F(ThreadLock, UnlockByAThreadThatDoesNotHoldItThrows) {
    // Unlocking a lock that nobody holds throws.
    EXPECT_EQ(runtime_error_text([&] { lock_.unlock(); }), "thread_lock::unlock() call error");

    // One try with no wait makes the later self-lock fail at once.
    lock_.set_wait_limits(1, 0);
    lock_.lock();
    std::string from_other;
    std::thread other([&] { from_other = runtime_error_text([&] { lock_.unlock(); }); });
    other.join();
    // The other thread's unlock was refused, so ownership stays with this thread, as the following
    // lock and unlock calls show.
    EXPECT_EQ(from_other, "thread_lock::unlock() call error");
    // Still held by this thread, which can release it normally.
    EXPECT_EQ(runtime_error_text([&] { lock_.lock(); }), "thread_lock::lock() call error");
    EXPECT_NO_THROW(lock_.unlock());
    EXPECT_NO_THROW(lock_.lock());
    lock_.unlock();
}

TEST(MutexManager, IsOneInstanceAndKnowsNoKeys) {
    // Both calls must return the same object. Since no key has been registered, every lookup
    // throws.
    auto& manager = ruvo::mac_common::mutex_manager::get_instance();
    EXPECT_EQ(&manager, &ruvo::mac_common::mutex_manager::get_instance());
    for (long key : {0L, 1L, -7L}) {
        EXPECT_EQ(runtime_error_text([&] { manager.get_mutex_for_object(key); }),
                  "mutex_manager::get_mutex_for_object no mutex found")
            << "key " << key;
    }
}

TEST(Mutex, KeyedFormFailsForAnUnknownKey) {
    // Constructing a MUTEX with a key looks that key up in the manager, so it fails with the
    // manager's message.
    EXPECT_EQ(runtime_error_text([] { ruvo_plugin::MUTEX mutex(42); }),
              "mutex_manager::get_mutex_for_object no mutex found");
}

TEST(Mutex, IsRecursiveAndExcludesOtherThreads) {
    ruvo_plugin::MUTEX mutex;
    mutex.lock();
    // After two locks, two unlocks are needed. The first unlock still keeps the other thread out,
    // and only the second lets it in.
    mutex.lock();  // a second entry by the holder must not deadlock
    std::atomic<bool> entered{false};
    std::thread other([&] {
        mutex.lock();
        entered = true;
        mutex.unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(entered);
    mutex.unlock();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(entered);  // still held once
    mutex.unlock();
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace
