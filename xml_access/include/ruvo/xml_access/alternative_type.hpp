#pragma once
// The words that name what a candidate's alternative is, in script result documents and in the
// item-list answers built from them.

inline constexpr char16_t RUVO_PLUGIN_ALTERNATIVE_TYPE_DEFINITE_STRING[] = u"definite_string";
inline constexpr char16_t RUVO_PLUGIN_ALTERNATIVE_TYPE_URL_JUMP_STRING[] = u"url_jump_string";
inline constexpr char16_t RUVO_PLUGIN_ALTERNATIVE_TYPE_RESEARCH_FUNCTION[] = u"research_function";
inline constexpr char16_t RUVO_PLUGIN_ALTERNATIVE_TYPE_CALLBACK_ONLY_FUNCTION[] =
    u"callbackonly_function";
