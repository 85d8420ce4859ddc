#pragma once
// Text helpers shared by the framework, the message library and the applications:
// case folding, XML escaping, sub-string edits, URL coding and decimal formatting, and the one
// way every limit in code units cuts a text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo_plugin::utility {

// The two halves of a surrogate pair: the high unit (D800-DBFF) comes first, the low one
// (DC00-DFFF) second.
constexpr bool is_high_surrogate(char16_t unit) {
    return (unit & 0xFC00) == 0xD800;
}
constexpr bool is_low_surrogate(char16_t unit) {
    return (unit & 0xFC00) == 0xDC00;
}

// How many code units of `text` a limit of `limit` keeps: at most `limit`, one less when the
// limit would fall between the two halves of a surrogate pair. A text cut there would have no
// UTF-8 form, and its strict conversion would lose the whole text, not just the half character.
// Header-only, so that every layer can cut without linking anything.
inline std::size_t utf16_cut_length(std::u16string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    if (limit == 0) {
        return 0;
    }
    // The two units either side of the cut, taken through substr: indexing text[limit] directly
    // makes GCC 12 at -O3 warn (-Warray-bounds) for short literals in code it cannot see is
    // dead, while substr's own bound lets it see that.
    const std::u16string_view edge = text.substr(limit - 1, 2);
    return edge.size() == 2 && is_high_surrogate(edge.front()) && is_low_surrogate(edge.back())
               ? limit - 1
               : limit;
}

// `text` cut to utf16_cut_length(text, limit) code units.
inline std::u16string cut_utf16(std::u16string_view text, std::size_t limit) {
    return std::u16string(text.substr(0, utf16_cut_length(text, limit)));
}

inline void cut_utf16_in_place(std::u16string& text, std::size_t limit) {
    text.resize(utf16_cut_length(text, limit));
}

std::string toupper_string(const std::string& text);
std::u16string toupper_string(const std::u16string& text);
bool is_same_extensions(const std::u16string& a, const std::u16string& b);

// &, <, >, ' and " as entities; an "&" that already starts an entity is escaped too.
std::u16string convert_xml_entity(const std::u16string& text);
// Appends convert_xml_entity(text) in UTF-8 to `out` in one go, without the intermediate texts.
// As with the conversions of string_encode, the text ends at its first NUL unit. A text with an
// unpaired surrogate has no UTF-8 form: nothing is appended and the result is false.
bool append_xml_escaped_utf8(std::string& out, std::u16string_view text);
void replace_sub_string(bool all, std::u16string& text, const std::u16string& search,
                        const std::u16string& replacement);
void delete_sub_string(bool all, std::u16string& text, const std::u16string& search);
std::vector<std::u16string> find_sub_string_range_all(const std::u16string& text,
                                                      const std::u16string& opening,
                                                      const std::u16string& closing,
                                                      bool include_delimiters);
std::u16string convert_control_character(const std::u16string& text);

std::string url_encode(const std::string& bytes);
std::string url_decode(const std::string& text);

std::u16string convert_integer_to_string(int value);

}  // namespace ruvo_plugin::utility
