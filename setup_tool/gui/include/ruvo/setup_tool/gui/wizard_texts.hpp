#pragma once
// The wizard's names that are not texts (the strings table's keys, the list's columns); the
// texts live with the tool's other texts, the module-type names in the script-language table.

#include "ruvo/setup_tool/setup_texts.hpp"

namespace ruvo_plugin {

// Keys of the application's strings table.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_LOCALIZED_LOGOUT_BUTTON = u"LogoutButton";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_LOCALIZED_ALERT_CANCEL = u"AlertCancel";

// Identifiers of the plug-in list's columns, in their order.
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_ENABLE = "ENABLE";
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_NAME = "NAME";
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_COPYRIGHT = "COPYRIGHT";
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_DESCRIPTION = "DESCRIPTION";

}  // namespace ruvo_plugin
