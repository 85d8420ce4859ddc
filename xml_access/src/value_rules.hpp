#pragma once
// How the readers turn elements into record values: texts cut to a limit, "true" flags and
// strict base-10 numbers. Each looks for the first element named tag at or below scope.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "ruvo/xml_access/xml_access_utility.hpp"

namespace xml_access_library::detail {

inline constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// At most limit UTF-16 code units, never half of a surrogate pair (the toolkit's one cut).
void cut_to_limit(std::u16string& text, std::size_t limit);

// The first element's text content, cut to limit; empty when there is no such element.
std::u16string text_value(const xml_access_utility& document,
                          const xml_access_utility::xml_element& scope, const std::u16string& tag,
                          std::size_t limit = NO_LIMIT);

// True exactly when the text value is "true".
bool flag_value(const xml_access_utility& document, const xml_access_utility::xml_element& scope,
                const std::u16string& tag);

// Optional leading white space, an optional sign and decimal digits, nothing else; 0 for
// anything out of that form and for values outside the signed 32-bit range.
std::int32_t number_from_text(const std::u16string& text);
// The same for text known to be ASCII (as from ascii_only_text), without widening it first.
std::int32_t number_from_ascii(std::string_view text);

std::int32_t number_value(const xml_access_utility& document,
                          const xml_access_utility::xml_element& scope, const std::u16string& tag);

// A plug-in version number: 0 to 100, anything else reads as 0.
std::int32_t version_value(const xml_access_utility& document,
                           const xml_access_utility::xml_element& scope, const std::u16string& tag);

}  // namespace xml_access_library::detail
