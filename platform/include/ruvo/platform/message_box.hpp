#pragma once
// The one way the toolkit asks the user something or tells a failure: a modal alert whose title
// is the text and whose message may be empty. Without a desktop the default writes one line to
// standard error; a GUI application installs its own dialog, tests install a recorder.

#include <functional>
#include <string>

namespace ruvo_plugin::utility {

enum class message_box_buttons {
    ok,         // one button "OK"
    ok_cancel,  // "OK" and a cancel button
};

enum class message_box_answer { ok, cancel };

using message_box_handler = std::function<message_box_answer(
    const std::u16string& title, const std::u16string& message, message_box_buttons buttons)>;

// Replaces the process-wide handler and returns the previous one; an empty function restores
// the default. The default answers "OK" for one button and "cancel" for a question, because
// nobody confirmed anything.
message_box_handler set_message_box_handler(message_box_handler handler);

// Shows the alert through the installed handler, on the calling thread.
message_box_answer message_box(const std::u16string& title, const std::u16string& message,
                               message_box_buttons buttons = message_box_buttons::ok);

}  // namespace ruvo_plugin::utility
