/*
 * Exercises the run-palette plug-in message from the host's side: sending a text (stored copy,
 * return codes, the 10240-unit cut, the end at a zero unit), handing requests to a registered
 * observer on another thread under a time limit, and the quit flag. Observers are plain functions,
 * so they report through file-level state that each test or the PaletteRequestTest fixture sets
 * before the observer can run and clears afterwards. The gate variables let a test hold an
 * observer inside the palette until the delivery limit has passed, and the three atomics record
 * how far that observer got. The stuck-post test points the session bus at a bus that never
 * answers, so a send blocks inside the observer.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "im_standin.hpp"
#include "ruvo/plugin_message/run_palette.hpp"
#include "silent_bus.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;

// Builds count units cycling through a to z, so neighbouring units differ and any cut or substring
// shows; e.g. units(28) ends in "ab".
std::u16string units(std::size_t count) {
    std::u16string text(count, u' ');
    for (std::size_t i = 0; i < count; ++i) {
        text[i] = static_cast<char16_t>(u'a' + i % 26);
    }
    return text;
}

// Sizes the buffer from get_size_send_message so it is exactly as long as the stored text, since
// get_send_message refuses a shorter buffer.
std::u16string stored_text(const ruvo_plugin_message_run_palette& palette) {
    std::u16string text(palette.get_size_send_message(), u'\0');
    EXPECT_TRUE(palette.get_send_message(text.data(), static_cast<std::uint32_t>(text.size())));
    return text;
}

// Sending texts.

TEST(PaletteSendTest, PostsNumber27WithThePaletteValue) {
    ruvo_test::im_standin standin;
    ruvo_plugin_message_run_palette palette(0x1234, 5);
    // Code 0 means posted; the standin then sees a line carrying the number 27 and the second
    // constructor argument, 5.
    EXPECT_EQ(palette.send_message(u"候補", 2), 0);
    EXPECT_TRUE(standin.wait_for_line("R27I aevt RUVO 27 5"));
    EXPECT_EQ(stored_text(palette), u"候補");
}

// No im_standin listens here, yet send_message still returns 0 and the text is stored.
TEST(PaletteSendTest, CountsAsPostedWhenNobodyReceives) {
    ruvo_plugin_message_run_palette palette(0, 7);
    EXPECT_EQ(palette.send_message(u"text", 4), 0);
    EXPECT_EQ(stored_text(palette), u"text");
}

TEST(PaletteSendTest, EmptyTextIsRefusedAndKeepsThePreviousOne) {
    ruvo_plugin_message_run_palette palette(0, 7);
    ASSERT_EQ(palette.send_message(u"first", 5), 0);
    // A zero length returns 3 and leaves the text stored by the earlier call in place.
    EXPECT_EQ(palette.send_message(u"second", 0), 3);
    EXPECT_EQ(stored_text(palette), u"first");
}

TEST(PaletteSendTest, TextIsCutToItsLimitAndAtZero) {
    ruvo_plugin_message_run_palette palette(0, 7);
    // 10300 units in, the first 10240 kept, and the cut still counts as success.
    const std::u16string long_text = units(10300);
    ASSERT_EQ(palette.send_message(long_text.data(), 10300), 0);
    EXPECT_EQ(stored_text(palette), long_text.substr(0, 10240));

    // Five units are given, but the zero at index 2 ends the text, so only "ab" is kept.
    const std::u16string with_zero(u"ab\0cd", 5);
    ASSERT_EQ(palette.send_message(with_zero.data(), 5), 0);
    EXPECT_EQ(stored_text(palette), u"ab");
}

TEST(PaletteSendTest, BufferMustHoldTheWholeText) {
    ruvo_plugin_message_run_palette palette(0, 7);
    EXPECT_TRUE(palette.get_send_message(nullptr, 0)) << "an empty text fits any buffer";
    ASSERT_EQ(palette.send_message(u"abcd", 4), 0);
    std::u16string one_short(3, u'#');
    // Three units of room for a four-unit text is refused as a whole, and the buffer keeps its
    // fill characters.
    EXPECT_FALSE(palette.get_send_message(one_short.data(), 3));
    EXPECT_EQ(one_short, u"###");
    std::u16string exact(4, u'#');
    EXPECT_TRUE(palette.get_send_message(exact.data(), 4));
    EXPECT_EQ(exact, u"abcd");
}

// Delivering requests. Observers are plain functions, so they report through this state.
struct observed {
    // requests and threads grow together under lock, one entry each per observer call, so index i
    // in both belongs to the same request.
    std::mutex lock;
    std::vector<ruvo_plugin_request_data> requests;
    std::vector<std::thread::id> threads;
};
// Points at the running fixture's observations between SetUp and TearDown; the observers
// dereference it directly, so it must be set before any observer can run.
observed* seen = nullptr;

void recording_observer(const ruvo_plugin_request_data& request) {
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->requests.push_back(request);
    seen->threads.push_back(std::this_thread::get_id());
}

// Blocks while the request's first opaque byte is 1, until the test opens the gate. It waits
// on a condition variable: a cancellation point that ThreadSanitizer follows through
// cancellation (it loses track of a thread cancelled inside sleep calls).
pthread_mutex_t gate_lock = PTHREAD_MUTEX_INITIALIZER;
// gate_open is read and written only under gate_lock; waiters sleep on this condition until
// set_gate changes it.
pthread_cond_t gate_opened = PTHREAD_COND_INITIALIZER;
bool gate_open = false;
// blocked_entered is set before the wait, blocked_returned only when the gate opened and the wait
// ended normally, and blocked_left by leave_marker's destructor, which also runs when a cancelled
// thread unwinds.
std::atomic<bool> blocked_entered{false};
std::atomic<bool> blocked_returned{false};
std::atomic<bool> blocked_left{false};

// Changes the flag and broadcasts under the lock, so a waiter that has checked gate_open but not
// yet waited cannot miss the change.
void set_gate(bool open) {
    pthread_mutex_lock(&gate_lock);
    gate_open = open;
    pthread_cond_broadcast(&gate_opened);
    pthread_mutex_unlock(&gate_lock);
}

struct leave_marker {
    ~leave_marker() { blocked_left = true; }
};

// A cancelled wait takes the mutex again before the thread unwinds.
struct gate_unlocker {
    // Created only once the lock is held, so its destructor releases gate_lock both on normal
    // return and during unwinding; a cancelled observer would otherwise leave the lock held and
    // the next set_gate would block.
    ~gate_unlocker() { pthread_mutex_unlock(&gate_lock); }
};

// Only tag 1 blocks; any other tag records, so one test can mix a held request with a delivered
// one.
void blocking_observer(const ruvo_plugin_request_data& request) {
    if (request.opaque_area1[0] != 1) {
        recording_observer(request);
        return;
    }
    // Constructed before unlocker and so destroyed after it: blocked_left turns true only once
    // gate_lock has been released.
    leave_marker marker;
    blocked_entered = true;
    pthread_mutex_lock(&gate_lock);
    gate_unlocker unlocker;
    while (!gate_open) {
        // The loop absorbs spurious wakeups; pthread_cond_wait is also the cancellation point
        // where an abandoned observer is ended.
        pthread_cond_wait(&gate_opened, &gate_lock);
    }
    // Reached only when the gate opens before cancellation; the limit test expects this never to
    // happen.
    blocked_returned = true;
}

// Tag 1 throws out of the observer and other tags record, so a test can check that the next
// request still arrives.
void throwing_observer(const ruvo_plugin_request_data& request) {
    if (request.opaque_area1[0] == 1) {
        throw std::runtime_error("observer failed");
    }
    recording_observer(request);
}

// Zeroes the whole struct, padding included, and then derives every field from tag, so memcmp
// against a fresh make_request(tag) compares every byte of a delivered copy.
ruvo_plugin_request_data make_request(std::uint8_t tag) {
    ruvo_plugin_request_data request;
    std::memset(&request, 0, sizeof request);
    const std::u16string reading = u"るぼ";
    // Two bytes per char16_t unit; the reading has two units, so four bytes are copied.
    std::memcpy(request.reading_string, reading.data(), reading.size() * 2);
    request.reading_string_count = static_cast<std::uint32_t>(reading.size());
    request.opaque_area1[0] = tag;
    // Index 0 stays zero; e.g. tag 10 gives byte 1 = 17 and byte 2 = 24.
    for (std::size_t i = 1; i < sizeof request.opaque_area2; ++i) {
        request.opaque_area2[i] = static_cast<std::uint8_t>(i * 7 + tag);
    }
    // Tag 10 gives 0xA5A5A5AF, so requests with different tags also differ in this field.
    request.opaque_value3 = 0xA5A5A5A5u + tag;
    request.request_type = -3;
    request.requested_by_auto_search = 1;
    return request;
}

class PaletteRequestTest : public ::testing::Test {
protected:
    // Resets the file-level state each test starts from: seen points at this fixture, the gate is
    // closed and the markers are cleared.
    void SetUp() override {
        seen = &observations;
        set_gate(false);
        blocked_entered = false;
        blocked_returned = false;
        blocked_left = false;
    }
    void TearDown() override {
        // Opens the gate first, so an observer still waiting on it can finish before seen is
        // cleared.
        set_gate(true);
        seen = nullptr;
    }

    std::size_t observed_count() {
        // Locked because observer threads append while the test reads.
        std::lock_guard<std::mutex> guard(observations.lock);
        return observations.requests.size();
    }

    observed observations;
    ruvo_plugin_message_run_palette palette{0, 1};
};

TEST_F(PaletteRequestTest, ObserverGetsEveryRequestWholeAndInOrder) {
    palette.set_observer(&recording_observer);
    const std::uint8_t tags[] = {10, 11, 12};
    for (std::uint8_t tag : tags) {
        // Each call returns only after delivery has ended, so the count can be checked right after
        // the loop without waiting.
        palette.set_request_data(make_request(tag));
    }
    ASSERT_EQ(observed_count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const ruvo_plugin_request_data expected = make_request(tags[i]);
        EXPECT_EQ(std::memcmp(&observations.requests[i], &expected, sizeof expected), 0)
            << "request " << i;
        // The observer runs on a thread other than the caller's.
        EXPECT_NE(observations.threads[i], std::this_thread::get_id());
    }
}

TEST_F(PaletteRequestTest, RequestsWithoutObserverAreDropped) {
    // Request 20 arrives before any observer is set and 22 after it is cleared, so only 21 is
    // recorded.
    palette.set_request_data(make_request(20));
    palette.set_observer(&recording_observer);
    palette.set_request_data(make_request(21));
    palette.set_observer(nullptr);
    palette.set_request_data(make_request(22));

    ASSERT_EQ(observed_count(), 1u);
    EXPECT_EQ(observations.requests[0].opaque_area1[0], 21);
}

TEST_F(PaletteRequestTest, ObserverPastTheLimitIsAbandonedAndTheNextRequestIsDelivered) {
    // With a 200 ms limit, the observer held at the gate by tag 1 outlasts it, and
    // set_request_data returns while that observer is still blocked.
    palette.set_delivery_limit_ms(200);
    palette.set_observer(&blocking_observer);

    palette.set_request_data(make_request(1));
    EXPECT_TRUE(blocked_entered);
    EXPECT_FALSE(blocked_returned) << "the host's call came back only after the observer ended";

    // Tag 30 is not 1, so the next run of the observer records it instead of blocking.
    palette.set_request_data(make_request(30));
    ASSERT_EQ(observed_count(), 1u);
    EXPECT_EQ(observations.requests[0].opaque_area1[0], 30);

    // The abandoned observer is cancelled, not left running.
    EXPECT_TRUE(ruvo_test::eventually([] { return blocked_left.load(); }));
    // The observer left by cancellation, not by the gate opening.
    EXPECT_FALSE(blocked_returned);
}

TEST_F(PaletteRequestTest, ObserverThatThrowsCountsAsFinished) {
    // The limit is far above the test's run time, so the second request is delivered because the
    // throwing run counted as finished, not because it timed out.
    palette.set_delivery_limit_ms(10000);
    palette.set_observer(&throwing_observer);
    palette.set_request_data(make_request(1));
    palette.set_request_data(make_request(40));
    ASSERT_EQ(observed_count(), 1u);
    EXPECT_EQ(observations.requests[0].opaque_area1[0], 40);
}

// An observer that sends while the host reads: the text is always read whole.
ruvo_plugin_message_run_palette* sending_palette = nullptr;

// Sends 100 + tag units of one letter; tag 39 gives 139 units of 'N'. sending_palette must be set
// before this observer is registered.
void sending_observer(const ruvo_plugin_request_data& request) {
    const std::u16string text(100 + request.opaque_area1[0],
                              static_cast<char16_t>(u'A' + request.opaque_area1[0] % 26));
    sending_palette->send_message(text.data(), static_cast<std::uint32_t>(text.size()));
}

// A bus that never answers: the observer's post blocks in the connection. The delivery gives it
// up after its limit and the host goes on; the text, stored before posting, can be read.
ruvo_plugin_message_run_palette* stuck_palette = nullptr;

// Three units of a letter chosen by tag: tag 0 gives "aaa" and tag 1 gives "bbb".
void posting_observer(const ruvo_plugin_request_data& request) {
    const std::u16string text(3, static_cast<char16_t>(u'a' + request.opaque_area1[0] % 26));
    stuck_palette->send_message(text.data(), static_cast<std::uint32_t>(text.size()));
}

TEST(PaletteStuckPostTest, APostThatNeverReturnsIsGivenUpWithoutEndingTheProcess) {
    ruvo_test::temp_folder folder;
    ruvo_test::silent_bus bus(folder / "bus");
    // For the rest of the scope the session bus address names the silent bus, so the observer's
    // post blocks.
    ruvo_test::scoped_env silent("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The given-up observers may stay inside the palette for good, so it is never destroyed,
    // as a host that gave up on its plug-in leaves it alone.
    stuck_palette = new ruvo_plugin_message_run_palette(0, 1);
    ruvo_plugin_message_run_palette& palette = *stuck_palette;
    // With a 300 ms limit, each request is given up long before the 10 s bound checked below.
    palette.set_delivery_limit_ms(300);
    palette.set_observer(&posting_observer);
    for (const std::uint8_t tag : {std::uint8_t{0}, std::uint8_t{1}}) {
        const auto start = std::chrono::steady_clock::now();
        palette.set_request_data(make_request(tag));
        // The bound fails only if the host's call waited on the stuck post instead of giving the
        // observer up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        const std::u16string expected(3, static_cast<char16_t>(u'a' + tag));
        std::u16string stored(palette.get_size_send_message(), u'\0');
        ASSERT_TRUE(
            palette.get_send_message(stored.data(), static_cast<std::uint32_t>(stored.size())));
        EXPECT_EQ(stored, expected);
    }
}

// A reader thread polls the text while observers replace it; tags 2 to 39 give lengths 102 to 139,
// all within the 200-unit buffer.
TEST_F(PaletteRequestTest, ObserverMaySendWhileTheHostReads) {
    sending_palette = &palette;
    palette.set_observer(&sending_observer);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            char16_t buffer[200];
            const std::uint32_t size = palette.get_size_send_message();
            if (size > 0 && palette.get_send_message(buffer, 200)) {
                // Every text is one letter repeated; a torn read would mix two.
                const std::u16string text(buffer, std::min<std::uint32_t>(size, 200));
                EXPECT_EQ(text.find_first_not_of(text[0]), std::u16string::npos);
            }
        }
    });
    for (std::uint8_t tag = 2; tag < 40; ++tag) {
        palette.set_request_data(make_request(tag));
    }
    done = true;
    reader.join();
    // The last request, tag 39, leaves 139 units stored.
    EXPECT_EQ(palette.get_size_send_message(), 100u + 39);
    // Cleared before the fixture's palette is destroyed, so the global never points at a dead
    // object.
    sending_palette = nullptr;
}

// The stop flag.

TEST(QuitFlagTest, StartsClearedAndKeepsWhatWasSet) {
    ruvo_plugin_message_quit_flag flag;
    // A fresh flag reads false, and setting the same value twice keeps it.
    EXPECT_FALSE(flag.get_flag());
    flag.set_flag(true);
    EXPECT_TRUE(flag.get_flag());
    flag.set_flag(true);
    EXPECT_TRUE(flag.get_flag());
    flag.set_flag(false);
    EXPECT_FALSE(flag.get_flag());
}

TEST(QuitFlagTest, HostSetsItWhileThePlugInPolls) {
    ruvo_plugin_message_quit_flag flag;
    std::thread plugin([&] {
        // Spins on another thread; join returns only once the set made on this thread becomes
        // visible there.
        while (!flag.get_flag()) {
            std::this_thread::yield();
        }
    });
    flag.set_flag(true);
    plugin.join();
    EXPECT_TRUE(flag.get_flag());
}

}  // namespace
