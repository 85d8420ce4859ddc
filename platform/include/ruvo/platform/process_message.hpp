#pragma once
// The numbered messages exchanged with the input method and its plug-in manager, and their
// delivery as calls on the session bus.

#include <array>
#include <cstdint>
#include <string>

namespace ruvo_plugin {

struct event_entry {
    std::uint32_t signature;  // four-character code of the receiving application
    std::uint32_t event_id;   // four-character code
    const char* name;
};

inline constexpr int RUVO_EVENT_COUNT = 30;
extern const std::array<event_entry, RUVO_EVENT_COUNT> gEventList;

// "R27I" as an integer, and back.
constexpr std::uint32_t four_char_code(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) |
           (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}
std::string four_char_text(std::uint32_t code);

// Well-known bus name, object, interface and member through which a message is delivered.
std::string event_bus_name(std::uint32_t signature);  // "com.ruvo.AppleEvent.R27I"
inline constexpr const char* RUVO_EVENT_OBJECT_PATH = "/com/ruvo/AppleEvent";
inline constexpr const char* RUVO_EVENT_INTERFACE = "com.ruvo.AppleEvent";
inline constexpr const char* RUVO_EVENT_MEMBER = "Send";

}  // namespace ruvo_plugin

namespace ruvo_plugin::utility {

// Index of the first table entry with this name, or 0 when none has it.
int register_window_message(const std::string& name);

// Sends message `number` with `value` to its receiver, not waiting for a reply. False when
// the number is outside the table or the session bus cannot be reached, or does not take the
// message within 5 seconds; an absent receiver still counts as sent. Thread cancellation is
// held back during the call.
bool post_message_to_other_process(std::uint64_t target, int number, int ignored, int value);

}  // namespace ruvo_plugin::utility
