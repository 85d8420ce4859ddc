#pragma once
// Turns a plug-in's candidate comment into the XHTML fragment the input method shows.

#include <string>
#include <string_view>

namespace ruvo_plugin_message_detail {

// `comment` is already cut to its limit and at its first zero unit. In order: the five XML
// characters are escaped; each section from COMMON_COMMENT_DECORATION_A to the next written line
// break becomes a red font element up to that break (left to right, each search going on after
// the section's break; a decoration without a later break stays as it is); every
// COMMON_COMMENT_DECORATION_B is deleted, also one that a deletion joins together; a blank just
// before a written break is dropped; written breaks and line feeds become "<br />".
std::u16string convert_comment(std::u16string_view comment);

}  // namespace ruvo_plugin_message_detail
