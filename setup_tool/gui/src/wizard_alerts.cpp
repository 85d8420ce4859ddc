/*
 * Shows wizard messages through the platform message box with an empty caption; wizard_question
 * answers true only when OK is chosen.
 */
#include "ruvo/setup_tool/gui/wizard_alerts.hpp"

#include "ruvo/platform/message_box.hpp"

namespace ruvo_plugin {

void wizard_alert(const std::u16string& text) {
    utility::message_box(text, std::u16string(), utility::message_box_buttons::ok);
}

bool wizard_question(const std::u16string& text) {
    return utility::message_box(text, std::u16string(), utility::message_box_buttons::ok_cancel) ==
           utility::message_box_answer::ok;
}

}  // namespace ruvo_plugin
