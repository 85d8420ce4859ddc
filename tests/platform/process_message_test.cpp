// Runs inside a private session bus (dbus-run-session).

#include "ruvo/platform/process_message.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "im_standin.hpp"
#include "ruvo/platform/process_message_testing.hpp"
#include "ruvo/platform/share_memory.hpp"
#include "test_support.hpp"

namespace {

using ruvo_plugin::four_char_code;
using ruvo_plugin::gEventList;
using ruvo_plugin::utility::post_message_to_other_process;
using ruvo_plugin::utility::register_window_message;

// Each gEventList entry pairs a receiver signature with an event id, both four-char codes. Entry 0
// goes to R27S with PLUG, entry 6 and entry 27 go to R27I, and event_bus_name appends the code's
// text to "com.ruvo.AppleEvent.".
TEST(process_message_table, entries_address_their_receivers) {
    EXPECT_EQ(gEventList[0].signature, four_char_code("R27S"));
    EXPECT_EQ(gEventList[0].event_id, four_char_code("PLUG"));
    EXPECT_EQ(gEventList[3].event_id, four_char_code("RTPL"));
    EXPECT_EQ(gEventList[6].signature, four_char_code("R27I"));
    EXPECT_EQ(gEventList[27].event_id, four_char_code("RUVO"));
    EXPECT_STREQ(gEventList[27].name, "ruvo plugin message : palette send");
    EXPECT_EQ(ruvo_plugin::four_char_text(four_char_code("R27I")), "R27I");
    EXPECT_EQ(ruvo_plugin::event_bus_name(four_char_code("R27S")), "com.ruvo.AppleEvent.R27S");
}

// register_window_message returns the index of the first entry whose name matches exactly. Entry
// 0's own name therefore gives 0, the same result as an unknown name.
TEST(process_message_register, looks_names_up) {
    EXPECT_EQ(register_window_message("ruvo plugin message : palette send"), 27);
    EXPECT_EQ(register_window_message("ruvo rt plugin message : processing quit"), 29);
    EXPECT_EQ(register_window_message("[PluginManager => Ruvo] message for Result"), 0);
    // Entries 24 and 25 repeat 21 and 20: the lower index wins.
    EXPECT_EQ(register_window_message("[Setup => rt_PluginManager] message for release plugin"),
              21);
    // Entry 25 repeats entry 20's name, so the search stops at 20.
    EXPECT_EQ(register_window_message("[Setup => rt_PluginManager] message for update plugin list"),
              20);
    // Unknown, empty, prefix and case variants fall back to entry 0.
    for (const char* name : {"no such message", "", "ruvo plugin message : palette",
                             "RUVO PLUGIN MESSAGE : PALETTE SEND"}) {
        // The match is exact and case-sensitive. A prefix such as "palette" without "send" does
        // not match, and the empty string matches nothing.
        EXPECT_EQ(register_window_message(name), 0) << name;
    }
}

TEST(process_message_register, every_name_but_the_two_repeats_is_unique) {
    for (std::size_t i = 0; i < std::size(gEventList); ++i) {
        // Indices 24 and 25 resolve to their first copies, 21 and 20. Every other index must map
        // back to itself, which proves no other names are repeated.
        const int expected = i == 24 ? 21 : i == 25 ? 20 : static_cast<int>(i);
        EXPECT_EQ(register_window_message(gEventList[i].name), expected) << gEventList[i].name;
    }
}

class process_message_post : public testing::Test {
protected:
    ruvo_test::im_standin standin;
};

TEST_F(process_message_post, arrives_with_event_id_number_and_value) {
    EXPECT_TRUE(post_message_to_other_process(0x1234, 27, 0, 5));
    EXPECT_TRUE(standin.wait_for_line("R27I aevt RUVO 27 5"));
    // Values travel as unsigned 32-bit numbers; the other receiver has its own name.
    EXPECT_TRUE(post_message_to_other_process(0, 3, 0, -1));
    // -1 is reinterpreted as unsigned 32-bit: 2^32 - 1 = 4294967295.
    EXPECT_TRUE(standin.wait_for_line("R27S aevt RTPL 3 4294967295"));
}

// Valid numbers run from 0 to 29. Both 30 and -1 are rejected before anything is sent.
TEST_F(process_message_post, number_outside_table_is_refused) {
    EXPECT_FALSE(post_message_to_other_process(0, 30, 0, 1));
    EXPECT_FALSE(post_message_to_other_process(0, -1, 0, 1));
    EXPECT_TRUE(post_message_to_other_process(0, 29, 0, 2));
    // Only one line arrives, which shows that the two refused posts emitted nothing.
    const auto lines = standin.wait_for_lines(1);
    EXPECT_EQ(lines, std::vector<std::string>{"R27I aevt RUVO 29 2"});
}

TEST(process_message_post_without_receiver, still_counts_as_sent) {
    EXPECT_TRUE(post_message_to_other_process(0, 27, 0, 1));
}

// With no bus address and an empty runtime folder, no session bus can be found, so opening the bus
// fails and the post returns false.
TEST(process_message_post_without_bus, fails) {
    ruvo_test::temp_folder empty_runtime;
    ruvo_test::scoped_env no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ruvo_test::scoped_env runtime("XDG_RUNTIME_DIR", empty_runtime.path().string());
    EXPECT_FALSE(post_message_to_other_process(0, 27, 0, 1));
}

// A bus that accepts connections and never answers (a stopped daemon looks the same).
class silent_bus {
public:
    // The socket is bound inside a private temporary folder, so each instance has its own path.
    silent_bus() {
        const std::string path = (folder_.path() / "bus").string();
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // The address variable is set only after bind and listen succeed, so a throw here leaves
        // the environment unchanged.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 16) != 0) {
            throw std::runtime_error("cannot make the silent bus");
        }
        // The kernel completes connections on its own; nobody ever accepts or answers.
        address_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    }
    // The destructor body closes the socket first. The address variable is restored next, and the
    // folder is removed last, in reverse member order.
    ~silent_bus() { close(fd_); }
    silent_bus(const silent_bus&) = delete;
    silent_bus& operator=(const silent_bus&) = delete;

private:
    ruvo_test::temp_folder folder_;
    int fd_ = -1;
    std::optional<ruvo_test::scoped_env> address_;
};

class process_message_silent_bus : public testing::Test {
protected:
    // The bus member is built before this body runs. The deadline is shortened to 300 ms so the
    // silent bus fails fast, and the destructor restores the default with nullopt.
    process_message_silent_bus() {
        ruvo_plugin::utility::set_post_message_deadline_for_testing(std::chrono::milliseconds(300));
    }
    ~process_message_silent_bus() override {
        ruvo_plugin::utility::set_post_message_deadline_for_testing(std::nullopt);
    }
    silent_bus bus;
};

TEST_F(process_message_silent_bus, a_bus_that_never_answers_fails_at_the_deadline) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(post_message_to_other_process(0, 27, 0, 1));
    const auto took = std::chrono::steady_clock::now() - start;
    // The 250 ms lower bound allows for timer slack below the 300 ms deadline. The 5 s upper bound
    // shows the shortened deadline, not some longer wait, ended the call.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
}

// A thread cancelled while it posts is cancelled only once the post has returned, at its next
// cancellation point, never inside libsystemd.
TEST_F(process_message_silent_bus, cancellation_waits_for_the_post_to_return) {
    // Atomics let the main thread poll flags that the posting thread writes without a data race.
    struct shared_state {
        std::atomic<bool> posting{false};
        std::atomic<bool> returned{false};
    } state;
    pthread_t thread{};
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* argument) -> void* {
                      // The lambda captures nothing, so it converts to the plain function pointer
                      // that pthread_create needs.
                      auto* shared = static_cast<shared_state*>(argument);
                      shared->posting = true;
                      post_message_to_other_process(0, 27, 0, 1);
                      shared->returned = true;
                      pthread_testcancel();
                      return nullptr;
                  },
                  &state),
              0);
    // The main thread cancels only after the posting thread has entered the post. The silent bus
    // then keeps that post blocked until its 300 ms deadline.
    while (!state.posting) {
        std::this_thread::yield();
    }
    ASSERT_EQ(pthread_cancel(thread), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    // Deferred cancellation runs at pthread_testcancel. A PTHREAD_CANCELED result together with
    // returned == true shows the pending cancel did not take effect during the post.
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(state.returned);
}

// --- the stand-in itself, which other suites rely on ---------------------------------------

void emit_progress(bool with_phase, double progress, const char* phase) {
    // ASSERT in a void helper returns early from the helper only, so the caller's test continues.
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    int r = 0;
    if (with_phase) {
        // Emits Progress with an a{sv} dictionary of two entries: the double "progress" and the
        // string "phase".
        r = sd_bus_emit_signal(bus, "/com/tessaly/UpdateHelper", "com.tessaly.UpdateHelper",
                               "Progress", "a{sv}", 2, "progress", "d", progress, "phase", "s",
                               phase);
    } else {
        r = sd_bus_emit_signal(bus, "/com/tessaly/UpdateHelper", "com.tessaly.UpdateHelper",
                               "Progress", "a{sv}", 1, "progress", "d", progress);
    }
    EXPECT_GE(r, 0);
    // The flush sends the queued signal before the connection closes. Without it the signal could
    // be lost.
    sd_bus_flush_close_unref(bus);
}

TEST(process_message_standin, records_update_helper_progress) {
    ruvo_test::im_standin standin;
    emit_progress(true, 0.5, "copy files");
    ASSERT_TRUE(standin.wait_for_line("Progress 0.5 copy files"));
    emit_progress(false, 1.0, nullptr);
    EXPECT_TRUE(standin.wait_for_line("Progress 1"));
}

struct version_block {
    std::int32_t version;
    std::uint32_t padding;
    std::uint64_t window_handle;
    unsigned char rest[64];
};
// The sizes add up to 4 + 4 + 8 + 64 = 80 bytes with no hidden padding, and the assert keeps that
// layout fixed.
static_assert(sizeof(version_block) == 80);

std::optional<version_block> read_version_block(const char* name) {
    // Opens the named segment sized for one block. is_valid reports whether the segment could be
    // opened.
    ruvo_plugin::share_memory_utility segment(3, name, sizeof(version_block), true);
    void* address = segment.lock_share_memory();
    std::optional<version_block> block;
    if (segment.is_valid()) {
        block.emplace();
        // The copy happens while the lock is held, so the reader never sees a half-written block.
        std::memcpy(&*block, address, sizeof(version_block));
    }
    // Unlock runs whether or not the segment was valid. The function returns nullopt when no
    // segment exists.
    segment.unlock_share_memory();
    return block;
}

TEST(process_message_standin, publishes_version_blocks_until_stopped) {
    ruvo_test::im_standin_options options;
    options.publish_version_blocks = true;
    options.version = 42;
    options.window_handle = 0x1122334455667788u;
    // With the bus turned off, only the version-block behaviour is exercised.
    options.use_bus = false;
    ruvo_test::im_standin standin(options);
    for (const char* name : {"com.ruvo.8", "com.ruvo.9"}) {
        const auto block = read_version_block(name);
        ASSERT_TRUE(block) << name;
        EXPECT_EQ(block->version, 42);
        EXPECT_EQ(block->window_handle, 0x1122334455667788u);
        EXPECT_EQ(block->padding, 0u);
        // All 64 trailing bytes must be zero, and so must the padding.
        EXPECT_EQ(std::count(std::begin(block->rest), std::end(block->rest), 0), 64);
    }
    const int status = standin.stop();
    // A clean stop must exit with status 0. After it, both segments must be gone, so later readers
    // get nullopt.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(read_version_block("com.ruvo.8"));
    EXPECT_FALSE(read_version_block("com.ruvo.9"));
}

TEST(process_message_standin, publishes_no_version_blocks_unless_asked) {
    ruvo_test::version_block_lock blocks;
    ruvo_test::im_standin standin;
    EXPECT_FALSE(read_version_block("com.ruvo.8"));
}

TEST(process_message_standin, version_block_lock_wait_is_bounded) {
    ruvo_test::version_block_lock held;
    // While one lock is held, a second attempt gives up after 100 ms with runtime_error instead of
    // blocking forever.
    EXPECT_THROW(ruvo_test::version_block_lock(std::chrono::milliseconds(100)), std::runtime_error);
}

TEST(process_message_standin, installs_framework_answering_latest_version) {
    ruvo_test::temp_folder root;
    // RUVO_SYSTEM_ROOT moves the install root into a temporary folder, so the framework is written
    // there.
    ruvo_test::scoped_env system_root("RUVO_SYSTEM_ROOT", root.path().string());
    ruvo_test::im_standin_options options;
    options.install_framework = true;
    options.latest_install_version = 31;
    options.use_bus = false;
    ruvo_test::im_standin standin(options);

    const auto framework =
        root.path() / "Library/Application Support/Tessaly/RUVO/Frameworks" / "VUDUZED.framework";
    // RTLD_NOW resolves every symbol at load time, so a broken library fails here with dlerror's
    // message.
    void* library = dlopen((framework / "VUDUZED").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using entry_point = int (*)();
    const auto latest =
        reinterpret_cast<entry_point>(dlsym(library, "RV_GetRUVOLatestInstallVersion"));
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest(), 31);
    std::filesystem::remove(framework / "Resources" / "latest_install_version");
    // Once the version file is removed, the same loaded function returns 0. This shows it reads
    // the file on each call rather than caching the value.
    EXPECT_EQ(latest(), 0);
    dlclose(library);
}

}  // namespace
