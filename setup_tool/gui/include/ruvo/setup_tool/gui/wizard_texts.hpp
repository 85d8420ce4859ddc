#pragma once
// The wizard's names that are not texts (the strings table's keys, the list's columns) and
// the module-type names its list shows; the texts live with the tool's other texts.

#include "ruvo/setup_tool/setup_texts.hpp"

namespace ruvo_plugin {

inline constexpr const char16_t* RUVO_PLUGIN_MODULE_TYPE_RUBY = u"Ruby";
inline constexpr const char16_t* RUVO_PLUGIN_MODULE_TYPE_PERL = u"Perl";
inline constexpr const char16_t* RUVO_PLUGIN_MODULE_TYPE_PYTHON = u"Python";

// Keys of the application's strings table.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_LOCALIZED_LOGOUT_BUTTON = u"LogoutButton";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_LOCALIZED_ALERT_CANCEL = u"AlertCancel";

// Identifiers of the plug-in list's columns, in their order.
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_ENABLE = "ENABLE";
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_NAME = "NAME";
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_COPYRIGHT = "COPYRIGHT";
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_DESCRIPTION = "DESCRIPTION";

}  // namespace ruvo_plugin
