#pragma once
// The answer documents every plug-in kind's answer is turned into: item lists (candidates,
// text, error, palette notification) and the RT contents document. Shared by the message
// classes; not part of the framework's interface.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo_plugin::item_list_xml {

// One candidate as it is to be written: views of texts the caller keeps alive until the
// document is made. Texts are raw: the writer escapes them. An empty type word means the
// candidate has no alternative element.
struct candidate_item {
    std::u16string_view title;
    std::u16string_view comment;
    std::u16string_view type_word;
    std::u16string_view target;
    std::u16string_view alias;
    std::u16string_view info;
};

inline const std::u16string TYPE_WORD_DEFINITE_STRING = u"definite_string";
inline const std::u16string TYPE_WORD_URL_JUMP_STRING = u"url_jump_string";
inline const std::u16string TYPE_WORD_RESEARCH_FUNCTION = u"research_function";
inline const std::u16string TYPE_WORD_CALLBACKONLY_FUNCTION = u"callbackonly_function";

// The first four code units are exactly "http" (letter case matters).
bool begins_with_http(std::u16string_view target);

std::string make_candidate_list(const std::vector<candidate_item>& items,
                                std::uint32_t plugin_index, std::uint32_t generation_id);
std::string make_text_document(const std::u16string& text);
std::string make_error_document(const std::u16string& error_text);
// Control characters of the text are shown as spaces.
std::string make_palette_notify_document(const std::u16string& text);
// The markup is taken up to its first NUL; type 1 is DRT, any other XHTML.
std::string make_contents_document(const std::u16string& markup, int type);

// The markup text up to its first NUL code unit.
std::u16string cut_at_nul(const std::u16string& text);

}  // namespace ruvo_plugin::item_list_xml
