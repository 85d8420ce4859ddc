#pragma once
// Strict UTF-8: validation, decoding and encoding, and XML character references.
//
// Strict means what Unicode calls well-formed: no overlong forms, no surrogate code points,
// nothing above U+10FFFF, no truncated sequences.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo_plugin::utf8 {

// The code point starting at text[position], advancing position past it; std::nullopt (with
// position unchanged) when the bytes there are not a well-formed sequence or position is at
// the end.
std::optional<char32_t> decode_next(std::string_view text, std::size_t& position);

// Whether the whole text is well-formed UTF-8.
bool is_valid(std::string_view text);

// Whether the text is well-formed UTF-8 holding only characters XML 1.0 allows (no control
// characters other than tab, line feed and carriage return; no U+FFFE or U+FFFF).
bool is_xml_text(std::string_view text);
bool is_xml_char(char32_t code_point);

// Writes the UTF-8 form of a Unicode scalar value into out and returns its length (1 to 4);
// 0 for a surrogate or a value above U+10FFFF, which have none.
std::size_t encode(char32_t code_point, char out[4]);
// Appends the UTF-8 form; false (nothing appended) when the value has none.
bool append(std::string& out, char32_t code_point);

// The character of an XML character reference given by its name, the part between "&" and
// ";": "#65" or "#x41" (a lower-case "x", as XML writes it). std::nullopt for anything else,
// and for references to U+0000, surrogates or values above U+10FFFF.
std::optional<char32_t> parse_character_reference(std::string_view name);

}  // namespace ruvo_plugin::utf8
