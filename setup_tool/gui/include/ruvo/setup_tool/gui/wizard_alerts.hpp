#pragma once
// The wizard's alerts, through the toolkit's alert hook: the text is the alert's title.

#include <string>

namespace ruvo_plugin {

// One button "OK".
void wizard_alert(const std::u16string& text);
// "OK" and the localized "AlertCancel"; true for "OK".
bool wizard_question(const std::u16string& text);

}  // namespace ruvo_plugin
