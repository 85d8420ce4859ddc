#pragma once
// Text helpers shared by the framework, the message library and the applications:
// case folding, XML escaping, sub-string edits, URL coding and decimal formatting.

#include <string>
#include <string_view>
#include <vector>

namespace ruvo_plugin::utility {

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
