/*
 * Tests how the direct and RT access wrappers load a plug-in instance on a worker thread, and how
 * they then answer every getter from what that worker collected. The fake instances answer from
 * fake_answers and call an optional hook with each operation's name. Tests use that hook to log
 * the call order across threads, to throw, to sleep at a cancellation point, or to spin. The cases
 * cover which family answers which question, where the collection sequence stops on failure, and
 * that each load runs again. They also cover time limits set with set_load_limit_ms: load throws
 * THREAD_BEGIN_FAULT, the worker is cancelled or abandoned, and its release of the instance is
 * observed through a weak_ptr.
 */
#include "ruvo/plugin_framework/module_thread_access.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_instances.hpp"
#include "ruvo/platform/thread_access.hpp"
#include "test_support.hpp"

namespace {

using ruvo_plugin::direct_module_thread_access;
using ruvo_plugin::module_thread_access;
using ruvo_plugin::rt_module_thread_access;
using ruvo_test::fake_answers;
using ruvo_test::fake_direct_instance;
using ruvo_test::fake_rt_instance;

// THREAD_BEGIN_FAULT is the runtime_error text that load throws when the worker misses its limit.
// SHORT_LIMIT_MS keeps timeout cases at 200 ms, and tests scale it by 10 or 25 when a load must
// succeed.
constexpr char THREAD_BEGIN_FAULT[] = "module_thread_access::thread_begin() fault.";
constexpr std::uint32_t SHORT_LIMIT_MS = 200;

// Records the queries a fake receives, from whichever thread asks.
struct call_log {
    std::mutex lock;
    std::vector<std::string> calls;

    void add(std::string_view operation) {
        std::lock_guard<std::mutex> hold(lock);
        calls.emplace_back(operation);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
};

// A worker that was abandoned releases its share of the instance when it ends; this waits for
// that, so a test can tell that the worker is gone.
template <typename T>
bool released_within(const std::weak_ptr<T>& instance, std::chrono::milliseconds limit) {
    // Polls until every shared_ptr to the instance is gone, the worker's included, or the limit
    // passes.
    return ruvo_test::eventually([&instance] { return instance.expired(); }, limit);
}

// Turns the runtime_error text into a plain string for EXPECT_EQ, and returns "no fault" when load
// succeeds. Other exception types propagate.
template <typename Access>
std::string load_fault(Access& access) {
    try {
        access.thread_call_is_load();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no fault";
}

// One load collects every value, and each getter then returns the matching fake_answers field.
TEST(ModuleThreadAccess, DirectAccessCollectsEverythingFromADirectInstance) {
    const fake_answers answers;
    direct_module_thread_access access(std::make_shared<fake_direct_instance>(answers));

    ASSERT_TRUE(access.thread_call_is_load());

    EXPECT_TRUE(access.thread_call_run_initialize_result());
    EXPECT_EQ(access.thread_call_run_get_name(), answers.name);
    EXPECT_EQ(access.thread_call_run_get_description(), answers.description);
    EXPECT_EQ(access.thread_call_run_get_copyright(), answers.copyright);
    EXPECT_EQ(access.thread_call_run_get_module_type(), answers.module_type);
    EXPECT_EQ(access.thread_call_run_get_major_version(), answers.major_version);
    EXPECT_EQ(access.thread_call_run_get_minor_version(), answers.minor_version);
    EXPECT_TRUE(access.thread_call_is_enable_processing());
    EXPECT_TRUE(access.thread_call_is_enable_preference());
    EXPECT_TRUE(access.thread_call_is_digital_signature());
    EXPECT_EQ(access.thread_call_run_get_short_name(), answers.short_name);
    EXPECT_EQ(access.thread_call_get_detailed_processing_type(), answers.detailed);
    EXPECT_TRUE(access.thread_call_is_enable_palette());
    EXPECT_TRUE(access.thread_call_is_enable_callback());
    EXPECT_TRUE(access.thread_call_is_corresponding_auto_search());
    // The RT questions have fixed answers in the direct family.
    EXPECT_EQ(access.thread_call_run_get_content_type(), 0u);
    EXPECT_EQ(access.thread_call_run_get_language_type(), 0u);
}

// RT access fills content and language type from the instance, while questions only the direct
// family answers come back empty or false.
TEST(ModuleThreadAccess, RtAccessCollectsTheRtExtrasAndAnswersTheDirectQuestionsEmpty) {
    const fake_answers answers;
    rt_module_thread_access access(std::make_shared<fake_rt_instance>(answers));

    ASSERT_TRUE(access.thread_call_is_load());

    EXPECT_EQ(access.thread_call_run_get_name(), answers.name);
    EXPECT_EQ(access.thread_call_run_get_content_type(), answers.content_type);
    EXPECT_EQ(access.thread_call_run_get_language_type(), answers.language_type);
    EXPECT_EQ(access.thread_call_run_get_short_name(), u"");
    EXPECT_TRUE(access.thread_call_get_detailed_processing_type().empty());
    EXPECT_FALSE(access.thread_call_is_enable_palette());
    EXPECT_FALSE(access.thread_call_is_enable_callback());
    EXPECT_FALSE(access.thread_call_is_corresponding_auto_search());
}

TEST(ModuleThreadAccess, RtInstanceBehindDirectAccessGivesOnlyTheBaseValues) {
    const fake_answers answers;
    direct_module_thread_access access(std::make_shared<fake_rt_instance>(answers));

    ASSERT_TRUE(access.thread_call_is_load());

    EXPECT_EQ(access.thread_call_run_get_name(), answers.name);
    EXPECT_EQ(access.thread_call_run_get_copyright(), answers.copyright);
    EXPECT_EQ(access.thread_call_run_get_minor_version(), answers.minor_version);
    EXPECT_EQ(access.thread_call_run_get_short_name(), u"");
    EXPECT_TRUE(access.thread_call_get_detailed_processing_type().empty());
    EXPECT_FALSE(access.thread_call_is_enable_palette());
    EXPECT_FALSE(access.thread_call_is_enable_callback());
    EXPECT_FALSE(access.thread_call_is_corresponding_auto_search());
    EXPECT_EQ(access.thread_call_run_get_content_type(), 0u);
}

// The log holds only is_load, so a false load stops the sequence before any other query, and later
// getters return defaults.
TEST(ModuleThreadAccess, UnloadedInstanceAnswersFalseAtOnceAndIsNotQueriedFurther) {
    auto log = std::make_shared<call_log>();
    fake_answers answers;
    answers.is_load = false;
    direct_module_thread_access access(std::make_shared<fake_direct_instance>(
        answers, [log](std::string_view operation) { log->add(operation); }));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(access.thread_call_is_load());
    // Far below the 10-second load limit: the worker signalled its end on the failure path.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    EXPECT_EQ(log->get(), std::vector<std::string>{"is_load"});
    EXPECT_EQ(access.thread_call_run_get_name(), u"");
    EXPECT_FALSE(access.thread_call_is_enable_processing());
}

// Load still reports true, but the log ends at run_initialize, so every later value keeps its
// default of empty or 0.
TEST(ModuleThreadAccess, FailedInitializationStopsTheSequenceButReportsTheLoad) {
    auto log = std::make_shared<call_log>();
    fake_answers answers;
    answers.initialize = false;
    direct_module_thread_access access(std::make_shared<fake_direct_instance>(
        answers, [log](std::string_view operation) { log->add(operation); }));

    EXPECT_TRUE(access.thread_call_is_load());
    EXPECT_FALSE(access.thread_call_run_initialize_result());
    EXPECT_EQ(log->get(), (std::vector<std::string>{"is_load", "run_initialize"}));
    EXPECT_EQ(access.thread_call_run_get_name(), u"");
    EXPECT_EQ(access.thread_call_run_get_major_version(), 0u);
}

TEST(ModuleThreadAccess, ThrowingGetterKeepsWhatWasCollectedBeforeIt) {
    const fake_answers answers;
    direct_module_thread_access access(
        std::make_shared<fake_direct_instance>(answers, [](std::string_view operation) {
            if (operation == "run_get_copyright") {
                throw std::runtime_error("plug-in failure");
            }
        }));

    EXPECT_TRUE(access.thread_call_is_load());

    EXPECT_EQ(access.thread_call_run_get_name(), answers.name);
    EXPECT_EQ(access.thread_call_run_get_description(), answers.description);
    EXPECT_EQ(access.thread_call_run_get_copyright(), u"");
    EXPECT_EQ(access.thread_call_run_get_module_type(), u"");
    EXPECT_EQ(access.thread_call_run_get_major_version(), 0u);
    EXPECT_EQ(access.thread_call_run_get_minor_version(), 0u);
    EXPECT_FALSE(access.thread_call_is_enable_processing());
    EXPECT_FALSE(access.thread_call_is_digital_signature());
    EXPECT_EQ(access.thread_call_run_get_short_name(), u"");
    EXPECT_FALSE(access.thread_call_is_enable_callback());
}

// Two loads on one access count two run_initialize calls, so nothing is cached between loads.
TEST(ModuleThreadAccess, EveryLoadRunsTheWholeSequenceAgain) {
    auto log = std::make_shared<call_log>();
    direct_module_thread_access access(std::make_shared<fake_direct_instance>(
        fake_answers{}, [log](std::string_view operation) { log->add(operation); }));

    ASSERT_TRUE(access.thread_call_is_load());
    ASSERT_TRUE(access.thread_call_is_load());

    int initializations = 0;
    for (const std::string& call : log->get()) {
        initializations += call == "run_initialize" ? 1 : 0;
    }
    EXPECT_EQ(initializations, 2);
}

// The hook sleeps inside run_get_name, far past the 200 ms limit, so load throws and the name
// stays empty. Leaving the block destroys this access while its worker may still be asleep.
TEST(ModuleThreadAccess, HangingPluginTimesOutAndTheHostGoesOnWithTheNextOne) {
    std::weak_ptr<fake_direct_instance> hanging_instance;
    {
        auto hanging =
            std::make_shared<fake_direct_instance>(fake_answers{}, [](std::string_view operation) {
                if (operation == "run_get_name") {
                    ruvo_plugin::utility::sleep(60000);  // a cancellation point
                }
            });
        hanging_instance = hanging;
        direct_module_thread_access access(hanging);
        access.set_load_limit_ms(SHORT_LIMIT_MS);

        EXPECT_EQ(load_fault(access), THREAD_BEGIN_FAULT);
        EXPECT_EQ(access.thread_call_run_get_name(), u"");
    }

    // The next plug-in of the package loads normally.
    direct_module_thread_access next(std::make_shared<fake_direct_instance>());
    // The next access gets a limit ten times longer, 2000 ms, and loads and answers normally
    // beside the cancelled worker.
    next.set_load_limit_ms(SHORT_LIMIT_MS * 10);
    EXPECT_TRUE(next.thread_call_is_load());
    EXPECT_EQ(next.thread_call_run_get_name(), u"Fake name");

    // The cancelled worker unwound and let go of the hanging instance.
    EXPECT_TRUE(released_within(hanging_instance, std::chrono::seconds(10)));
}

// The shared flag is exchanged to false on its first use, so only the first run_get_description
// hangs.
TEST(ModuleThreadAccess, LoadAfterATimeOutWaitsForTheCancelledWorkerAndRunsAgain) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    direct_module_thread_access access(
        std::make_shared<fake_direct_instance>(fake_answers{}, [first](std::string_view operation) {
            if (operation == "run_get_description" && first->exchange(false)) {
                ruvo_plugin::utility::sleep(60000);
            }
        }));
    access.set_load_limit_ms(SHORT_LIMIT_MS);

    EXPECT_EQ(load_fault(access), THREAD_BEGIN_FAULT);

    // The second load gets 5000 ms, which covers both waiting for the cancelled worker to end and
    // a full new sequence. The description then comes from that second run.
    access.set_load_limit_ms(SHORT_LIMIT_MS * 25);
    EXPECT_TRUE(access.thread_call_is_load());
    EXPECT_EQ(access.thread_call_run_get_description(), u"Fake description");
}

// The hook busy-waits with yield until the test sets release, so the worker stays inside
// run_get_description past every limit.
TEST(ModuleThreadAccess, WorkerStillInsideThePluginOutlivesItsReleasedHost) {
    // The plug-in spins without reaching a cancellation point, so cancelling cannot stop it; it
    // goes on after the host has given up and destroyed everything it owned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto spinning = std::make_shared<fake_direct_instance>(
        fake_answers{}, [release](std::string_view operation) {
            if (operation == "run_get_description") {
                while (!release->load()) {
                    std::this_thread::yield();
                }
            }
        });
    std::weak_ptr<fake_direct_instance> spinning_instance = spinning;

    auto access = std::make_unique<direct_module_thread_access>(std::move(spinning));
    access->set_load_limit_ms(SHORT_LIMIT_MS);
    EXPECT_EQ(load_fault(*access), THREAD_BEGIN_FAULT);
    // The abandoned worker still runs: no second worker may start beside it.
    EXPECT_EQ(load_fault(*access), THREAD_BEGIN_FAULT);

    // Destroying the host does not free the instance, because the worker's own shared_ptr still
    // holds it.
    access.reset();
    ASSERT_FALSE(spinning_instance.expired()) << "the worker still holds the instance";
    release->store(true);

    // The worker finishes the sequence into its own state (a sanitizer build catches any write
    // into the released host) and then releases the instance.
    EXPECT_TRUE(released_within(spinning_instance, std::chrono::seconds(10)));
}

// A null instance gives a false load and default answers, and nothing throws.
TEST(ModuleThreadAccess, NullInstanceIsNotLoaded) {
    rt_module_thread_access access(nullptr);
    EXPECT_FALSE(access.thread_call_is_load());
    EXPECT_EQ(access.thread_call_run_get_module_type(), u"");
}

}  // namespace
