#include "ruvo/platform/process_message.hpp"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "ruvo/platform/process_message_testing.hpp"

namespace ruvo_plugin {

// The index of an entry is the message number that travels with it.
const std::array<event_entry, RUVO_EVENT_COUNT> gEventList = {{
    {four_char_code("R27S"), four_char_code("PLUG"),
     "[PluginManager => Ruvo] message for Result"},  // 0
    {four_char_code("R27S"), four_char_code("PLUG"),
     "[PluginManager => Ruvo] update message for manager preference and Load Plugin Info"},  // 1
    {four_char_code("R27S"), four_char_code("PLUG"),
     "[PluginManager => Ruvo] message for palette send"},  // 2
    {four_char_code("R27S"), four_char_code("RTPL"),
     "[rt_PluginManager => Ruvo] message for Result"},  // 3
    {four_char_code("R27S"), four_char_code("RTPL"),
     "[rt_PluginManager => Ruvo] update message for manager preference and Load Plugin Info"},  // 4
    {four_char_code("R27S"), four_char_code("RTPL"),
     "[rt_adapter => Ruvo] message for reload plugin list"},  // 5
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => PluginManager] message for Request all plugin"},  // 6
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => PluginManager] message for Request individually plugin"},  // 7
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => PluginManager] message for Request all individually plugin"},  // 8
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => PluginManager] message for Customize"},  // 9
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => PluginManager] message for Request Cancel"},  // 10
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => PluginManager] message for Callback Request"},  // 11
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => PluginManager] message for process complete"},  // 12
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[RT Manager => Direct Manager] message for update internet settings"},  // 13
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => rt_PluginManager] message for Request individually plugin"},  // 14
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => rt_PluginManager] message for Customize"},  // 15
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => rt_PluginManager] message for Request Cancel"},  // 16
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => rt_PluginManager] message for process complete"},  // 17
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => rt_PluginManager] message for update setuplist on user"},  // 18
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Ruvo => rt_PluginManager] message for reload settings"},  // 19
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Setup => rt_PluginManager] message for update plugin list"},  // 20
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Setup => rt_PluginManager] message for release plugin"},  // 21
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Setup => PluginManager] message for release plugin"},  // 22
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Setup => PluginManager] message for update plugin list"},  // 23
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Setup => rt_PluginManager] message for release plugin"},  // 24
    {four_char_code("R27I"), four_char_code("RUVO"),
     "[Setup => rt_PluginManager] message for update plugin list"},  // 25
    {four_char_code("R27I"), four_char_code("RUVO"),
     "ruvo plugin message : processing quit"},                                               // 26
    {four_char_code("R27I"), four_char_code("RUVO"), "ruvo plugin message : palette send"},  // 27
    {four_char_code("R27I"), four_char_code("RUVO"), "ruvo plugin message : palette quit"},  // 28
    {four_char_code("R27I"), four_char_code("RUVO"),
     "ruvo rt plugin message : processing quit"},  // 29
}};

std::string four_char_text(std::uint32_t code) {
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
            static_cast<char>(code >> 8), static_cast<char>(code)};
}

std::string event_bus_name(std::uint32_t signature) {
    return "com.ruvo.AppleEvent." + four_char_text(signature);
}

}  // namespace ruvo_plugin

namespace ruvo_plugin::utility {

namespace {

constexpr const char* EVENT_CLASS = "aevt";

// A bus that accepts the connection and never answers must not hold the caller: the
// connection, the handshake and the write of the message together get this long.
constexpr std::chrono::milliseconds POST_DEADLINE{5000};
std::atomic<std::int64_t> post_deadline_ms{POST_DEADLINE.count()};

// libsystemd and what it pulls in cost every process start several milliseconds, and only
// a post needs it: it is loaded on the first post, and never unloaded.
struct bus_library {
    decltype(&sd_bus_open_user) open_user = nullptr;
    decltype(&sd_bus_message_new_method_call) new_method_call = nullptr;
    decltype(&sd_bus_message_append) append = nullptr;
    decltype(&sd_bus_message_set_expect_reply) set_expect_reply = nullptr;
    decltype(&sd_bus_message_set_auto_start) set_auto_start = nullptr;
    decltype(&sd_bus_send) send = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_get_events) get_events = nullptr;
    decltype(&sd_bus_is_ready) is_ready = nullptr;
    decltype(&sd_bus_wait) wait = nullptr;
    decltype(&sd_bus_close_unref) close_unref = nullptr;
    decltype(&sd_bus_message_unref) message_unref = nullptr;
    bool loaded = false;
};

template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

// Null when the library or one of its functions is missing: then there is no bus to reach.
const bus_library* systemd() {
    static const bus_library library = [] {
        bus_library l;
        void* handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        l.loaded = handle != nullptr && resolve(handle, "sd_bus_open_user", l.open_user) &&
                   resolve(handle, "sd_bus_message_new_method_call", l.new_method_call) &&
                   resolve(handle, "sd_bus_message_append", l.append) &&
                   resolve(handle, "sd_bus_message_set_expect_reply", l.set_expect_reply) &&
                   resolve(handle, "sd_bus_message_set_auto_start", l.set_auto_start) &&
                   resolve(handle, "sd_bus_send", l.send) &&
                   resolve(handle, "sd_bus_process", l.process) &&
                   resolve(handle, "sd_bus_get_events", l.get_events) &&
                   resolve(handle, "sd_bus_is_ready", l.is_ready) &&
                   resolve(handle, "sd_bus_wait", l.wait) &&
                   resolve(handle, "sd_bus_close_unref", l.close_unref) &&
                   resolve(handle, "sd_bus_message_unref", l.message_unref);
        return l;
    }();
    return library.loaded ? &library : nullptr;
}

// Never flushes: a flush waits for the bus without a limit. post() has written the message
// before it lets go of a connection it reports as sent.
struct bus_closer {
    void operator()(sd_bus* bus) const { systemd()->close_unref(bus); }
};
struct message_closer {
    void operator()(sd_bus_message* message) const { systemd()->message_unref(message); }
};

// Cancellation would unwind through libsystemd, which cannot take it; it is held back for
// the length of the call (at most the deadline) and acts at the caller's next cancellation
// point.
class cancellation_off {
public:
    cancellation_off() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~cancellation_off() { pthread_setcancelstate(previous_, nullptr); }
    cancellation_off(const cancellation_off&) = delete;
    cancellation_off& operator=(const cancellation_off&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

// Runs the connection until the handshake is done and nothing is left to write, or until the
// deadline. False on a failure or at the deadline.
bool drive_until_written(const bus_library& sd, sd_bus* bus,
                         std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const int processed = sd.process(bus, nullptr);
        if (processed < 0) {
            return false;
        }
        if (processed > 0) {
            continue;
        }
        const int events = sd.get_events(bus);
        if (events < 0) {
            return false;
        }
        if (sd.is_ready(bus) > 0 && (events & POLLOUT) == 0) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (sd.wait(bus, static_cast<std::uint64_t>(left.count())) < 0) {
            return false;
        }
    }
}

}  // namespace

void set_post_message_deadline_for_testing(std::optional<std::chrono::milliseconds> deadline) {
    post_deadline_ms.store(deadline.value_or(POST_DEADLINE).count());
}

int register_window_message(const std::string& name) {
    for (std::size_t i = 0; i < gEventList.size(); ++i) {
        if (name == gEventList[i].name) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

bool post_message_to_other_process(std::uint64_t /*target*/, int number, int /*ignored*/,
                                   int value) {
    if (number < 0 || number >= RUVO_EVENT_COUNT) {
        return false;
    }
    const event_entry& entry = gEventList[static_cast<std::size_t>(number)];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(post_deadline_ms.load());
    const cancellation_off no_cancellation;
    const bus_library* loaded = systemd();
    if (loaded == nullptr) {
        return false;
    }
    const bus_library& sd = *loaded;

    // A connection of its own per message: the callers post rarely, may run on any thread and
    // may have forked, and an sd-bus connection belongs to one thread and one process.
    sd_bus* raw_bus = nullptr;
    if (sd.open_user(&raw_bus) < 0) {
        return false;
    }
    std::unique_ptr<sd_bus, bus_closer> bus(raw_bus);

    sd_bus_message* raw_message = nullptr;
    if (sd.new_method_call(bus.get(), &raw_message, event_bus_name(entry.signature).c_str(),
                           RUVO_EVENT_OBJECT_PATH, RUVO_EVENT_INTERFACE, RUVO_EVENT_MEMBER) < 0) {
        return false;
    }
    std::unique_ptr<sd_bus_message, message_closer> message(raw_message);

    const std::string event_id = four_char_text(entry.event_id);
    if (sd.append(message.get(), "ssuu", EVENT_CLASS, event_id.c_str(),
                  static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(value)) < 0 ||
        sd.set_expect_reply(message.get(), 0) < 0 || sd.set_auto_start(message.get(), 0) < 0) {
        return false;
    }
    if (sd.send(bus.get(), message.get(), nullptr) < 0) {
        return false;
    }
    // Whether anyone received it is not ours to know; that the bus took it is. A bus that does
    // not take it before the deadline counts as absent.
    return drive_until_written(sd, bus.get(), deadline);
}

}  // namespace ruvo_plugin::utility
