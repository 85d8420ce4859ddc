/*
 * Routes alert requests to a replaceable handler. set_message_box_handler swaps a handler in under
 * handler_lock. message_box copies the current handler under that same lock and calls it, or falls
 * back to printing a one-line report on stderr when none is installed.
 */
#include "ruvo/platform/message_box.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include "ruvo/platform/string_encode.hpp"

namespace ruvo_plugin::utility {

namespace {

std::mutex handler_lock;
message_box_handler installed_handler;

message_box_answer default_message_box(const std::u16string& title, const std::u16string& message,
                                       message_box_buttons buttons) {
    std::string line = string_encode::WideCharToMultiByteUTF8(title.c_str());
    if (!message.empty()) {
        // When the message is empty, the line holds only the title, with no separator.
        line += " : " + string_encode::WideCharToMultiByteUTF8(message.c_str());
    }
    // One line, whatever the texts hold.
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // No user is asked: an ok-only button set answers ok, and every other set answers cancel.
    return buttons == message_box_buttons::ok ? message_box_answer::ok : message_box_answer::cancel;
}

}  // namespace

message_box_handler set_message_box_handler(message_box_handler handler) {
    const std::lock_guard<std::mutex> guard(handler_lock);
    // Returns the handler it replaces.
    return std::exchange(installed_handler, std::move(handler));
}

message_box_answer message_box(const std::u16string& title, const std::u16string& message,
                               message_box_buttons buttons) {
    message_box_handler handler;
    {
        const std::lock_guard<std::mutex> guard(handler_lock);
        handler = installed_handler;
    }
    // Called outside the lock: a dialog runs an event loop that may show another alert.
    return handler ? handler(title, message, buttons)
                   : default_message_box(title, message, buttons);
}

}  // namespace ruvo_plugin::utility
