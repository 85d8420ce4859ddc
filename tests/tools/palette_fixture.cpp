// A palette plug-in of the 2008 interface whose palette run does not return: it keeps going
// until the host sets the quit flag, as a palette with work of its own may. Its observer sends
// "受信:" followed by the reading; the reading "slow" keeps the observer busy for 5 seconds
// first.
//   PALETTE_FIXTURE_STUBBORN  the run ignores the quit request and the quit flag

#include <ruvo/plugin_message/ruvo_plugin_message.hpp>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

namespace {

std::atomic<ruvo_plugin_message_run_palette*> palette{nullptr};

// The host may cancel a thread that waits here. clock_nanosleep is a cancellation point that the
// thread sanitizer does not wrap as a blocking call, and the frame keeps no guarded stack
// variables that the cancellation's unwinding would leave marked for the address sanitizer.
__attribute__((noinline, no_sanitize_address)) void pause_ms(long milliseconds) {
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}

int copy_out(const std::u16string& text, std::uint16_t* buffer, std::uint32_t capacity) {
    const std::size_t count = std::min<std::size_t>(text.size(), capacity);
    std::copy_n(text.begin(), count, buffer);
    return static_cast<int>(count);
}

void on_request(const ruvo_plugin_request_data& request) {
    const std::uint32_t count = std::min<std::uint32_t>(request.reading_string_count, 200);
    const std::u16string reading(request.reading_string, request.reading_string + count);
    if (reading == u"slow") {
        pause_ms(5000);
    }
    const std::u16string text = u"受信:" + reading;
    if (ruvo_plugin_message_run_palette* target = palette.load()) {
        target->send_message(text.data(), static_cast<std::uint32_t>(text.size()));
    }
}

}  // namespace

extern "C" {

RUVO_PLUGIN_EXPORT bool ruvo_plugin_initialize(const std::u16string& /*file_name*/) {
    return true;
}

RUVO_PLUGIN_EXPORT void ruvo_plugin_destroy() {}

RUVO_PLUGIN_EXPORT int ruvo_plugin_get_name(std::uint16_t* buffer, std::uint32_t capacity) {
    return copy_out(u"Lasting palette", buffer, capacity);
}

RUVO_PLUGIN_EXPORT int ruvo_plugin_get_description(std::uint16_t* buffer, std::uint32_t capacity) {
    return copy_out(u"", buffer, capacity);
}

RUVO_PLUGIN_EXPORT int ruvo_plugin_get_copyright(std::uint16_t* buffer, std::uint32_t capacity) {
    return copy_out(u"", buffer, capacity);
}

RUVO_PLUGIN_EXPORT std::uint32_t ruvo_plugin_get_major_version() {
    return 1;
}

RUVO_PLUGIN_EXPORT std::uint32_t ruvo_plugin_get_minor_version() {
    return 0;
}

RUVO_PLUGIN_EXPORT bool ruvo_plugin_is_corresponding_auto_search() {
    return false;
}

RUVO_PLUGIN_EXPORT void ruvo_plugin_run_palette(ruvo_plugin_message_run_palette* message,
                                                const ruvo_plugin_request_data* /*request*/,
                                                ruvo_plugin_message_quit_flag* quit) {
    palette.store(message);
    message->set_observer(on_request);
#ifdef PALETTE_FIXTURE_STUBBORN
    (void)quit;
    for (;;) {
        pause_ms(50);
    }
#else
    while (!quit->get_flag()) {
        pause_ms(10);
    }
#endif
}

RUVO_PLUGIN_EXPORT void ruvo_plugin_quit_request() {
#ifndef PALETTE_FIXTURE_STUBBORN
    if (ruvo_plugin_message_run_palette* message = palette.exchange(nullptr)) {
        message->set_observer(nullptr);
    }
#endif
}

}  // extern "C"
