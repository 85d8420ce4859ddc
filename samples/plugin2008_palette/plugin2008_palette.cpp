// A palette plug-in of the 2008 interface. While the input method shows it, it receives every
// reading the user converts and sends back the reading in katakana as a text to insert.

#include <ruvo/plugin_message/ruvo_plugin_message.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

namespace {

const std::u16string NAME = u"Sample katakana palette";
const std::u16string DESCRIPTION = u"Sends each reading back in katakana.";
const std::u16string COPYRIGHT = u"Public domain sample";

// The palette message the host made for this plug-in; it lives until the host ends the
// palette run, which it announces with ruvo_plugin_quit_request.
std::atomic<ruvo_plugin_message_run_palette*> palette{nullptr};

int copy_out(const std::u16string& text, std::uint16_t* buffer, std::uint32_t capacity) {
    const std::size_t count = std::min<std::size_t>(text.size(), capacity);
    std::copy_n(text.begin(), count, buffer);
    return static_cast<int>(count);
}

// Hiragana (U+3041 to U+3096) sit 0x60 below their katakana; everything else stays.
std::u16string to_katakana(std::u16string text) {
    for (char16_t& unit : text) {
        if (unit >= u'\u3041' && unit <= u'\u3096') {
            unit = static_cast<char16_t>(unit + 0x60);
        }
    }
    return text;
}

// Runs on the palette's delivery thread, one request at a time.
void on_request(const ruvo_plugin_request_data& request) {
    ruvo_plugin_message_run_palette* target = palette.load();
    if (target == nullptr) {
        return;
    }
    const std::uint32_t count = std::min<std::uint32_t>(request.reading_string_count, 200);
    const std::u16string reading(request.reading_string, request.reading_string + count);
    if (reading.empty()) {
        return;
    }
    const std::u16string text = to_katakana(reading);
    target->send_message(text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace

extern "C" {

RUVO_PLUGIN_EXPORT bool ruvo_plugin_initialize(const std::u16string& /*file_name*/) {
    return true;
}

RUVO_PLUGIN_EXPORT void ruvo_plugin_destroy() {}

RUVO_PLUGIN_EXPORT int ruvo_plugin_get_name(std::uint16_t* buffer, std::uint32_t capacity) {
    return copy_out(NAME, buffer, capacity);
}

RUVO_PLUGIN_EXPORT int ruvo_plugin_get_description(std::uint16_t* buffer, std::uint32_t capacity) {
    return copy_out(DESCRIPTION, buffer, capacity);
}

RUVO_PLUGIN_EXPORT int ruvo_plugin_get_copyright(std::uint16_t* buffer, std::uint32_t capacity) {
    return copy_out(COPYRIGHT, buffer, capacity);
}

RUVO_PLUGIN_EXPORT std::uint32_t ruvo_plugin_get_major_version() {
    return 1;
}

RUVO_PLUGIN_EXPORT std::uint32_t ruvo_plugin_get_minor_version() {
    return 0;
}

// The automatic search has nothing to ask a palette for.
RUVO_PLUGIN_EXPORT bool ruvo_plugin_is_corresponding_auto_search() {
    return false;
}

// Starts the palette run: from now on the message delivers each request to on_request.
RUVO_PLUGIN_EXPORT void ruvo_plugin_run_palette(ruvo_plugin_message_run_palette* message,
                                                const ruvo_plugin_request_data* /*request*/,
                                                ruvo_plugin_message_quit_flag* /*quit*/) {
    if (message == nullptr) {
        return;
    }
    palette.store(message);
    message->set_observer(on_request);
}

// Ends the palette run: no more requests, and the message is not touched again.
RUVO_PLUGIN_EXPORT void ruvo_plugin_quit_request() {
    if (ruvo_plugin_message_run_palette* message = palette.exchange(nullptr)) {
        message->set_observer(nullptr);
    }
}

}  // extern "C"
