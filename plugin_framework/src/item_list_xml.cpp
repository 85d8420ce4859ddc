#include "item_list_xml.hpp"

#include <charconv>
#include <string>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"

namespace ruvo_plugin::item_list_xml {

namespace {

constexpr std::string_view XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n";
constexpr std::string_view ITEMLIST_OPEN = "<itemlist>\n";
constexpr std::string_view ITEMLIST_CLOSE = "</itemlist>\n";

// Room for one candidate's markup around its texts; each text unit takes up to three bytes
// unless it is written as an entity.
constexpr std::size_t CANDIDATE_MARKUP_SIZE = 320;
constexpr std::size_t UTF8_BYTES_PER_UNIT = 3;

// open and close carry the indentation and the line break. The text ends at its first NUL unit.
// Each text is converted on its own, so that one with no UTF-8 form (an unpaired surrogate)
// empties only its own element, not the document.
void append_element(std::string& out, std::string_view open, std::string_view close,
                    std::u16string_view text) {
    out += open;
    utility::append_xml_escaped_utf8(out, text);
    out += close;
}

void append_number(std::string& out, std::uint32_t value) {
    char digits[10];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, result.ptr);
}

// The type words are plain ASCII and written as they are; anything else takes the general
// conversion, which also empties a word with no UTF-8 form.
void append_type_word(std::string& out, std::u16string_view word) {
    word = word.substr(0, word.find(u'\0'));
    for (const char16_t c : word) {
        if (c >= 0x80) {
            out += string_encode::WideCharToMultiByteUTF8(std::u16string(word).c_str());
            return;
        }
    }
    for (const char16_t c : word) {
        out += static_cast<char>(c);
    }
}

std::string begin_item_list(std::size_t body_size) {
    std::string document;
    document.reserve(XML_HEAD.size() + ITEMLIST_OPEN.size() + body_size + ITEMLIST_CLOSE.size());
    document += XML_HEAD;
    document += ITEMLIST_OPEN;
    return document;
}

// The bytes the candidate takes in the document unless its texts hold many of the characters
// that are written as entities, so that the document is mostly allocated once.
std::size_t candidate_size(const candidate_item& item) {
    return CANDIDATE_MARKUP_SIZE +
           UTF8_BYTES_PER_UNIT * (item.title.size() + item.comment.size() + item.type_word.size() +
                                  item.target.size() + item.alias.size() + item.info.size());
}

}  // namespace

bool begins_with_http(std::u16string_view target) {
    return target.substr(0, 4) == u"http";
}

std::u16string cut_at_nul(const std::u16string& text) {
    return text.substr(0, text.find(u'\0'));
}

std::string make_candidate_list(const std::vector<candidate_item>& items,
                                std::uint32_t plugin_index, std::uint32_t generation_id) {
    std::size_t body_size = 0;
    for (const candidate_item& item : items) {
        body_size += candidate_size(item);
    }
    std::string document = begin_item_list(body_size);
    std::uint32_t candidate_index = 0;
    for (const candidate_item& item : items) {
        document += "\t<item type=\"candidate\">\n";
        if (!item.title.empty()) {
            append_element(document, "\t\t<title>", "</title>\n", item.title);
        }
        if (!item.comment.empty()) {
            append_element(document, "\t\t<comment>", "</comment>\n", item.comment);
        }
        if (!item.type_word.empty() && !item.target.empty()) {
            document += "\t\t<alternative type=\"";
            append_type_word(document, item.type_word);
            document += "\">\n";
            append_element(document, "\t\t\t<target>", "</target>\n", item.target);
            if (!item.alias.empty()) {
                append_element(document, "\t\t\t<alias>", "</alias>\n", item.alias);
            }
            document += "\t\t</alternative>\n";
        }
        if (!item.info.empty()) {
            append_element(document, "\t\t<info>", "</info>\n", item.info);
        }
        document += "\t\t<plugin_index>";
        append_number(document, plugin_index);
        document += "</plugin_index>\n\t\t<candidate_index>";
        append_number(document, candidate_index);
        document += "</candidate_index>\n\t\t<generation_id>";
        append_number(document, generation_id);
        document += "</generation_id>\n\t</item>\n";
        ++candidate_index;
    }
    document += ITEMLIST_CLOSE;
    return document;
}

std::string make_text_document(const std::u16string& text) {
    std::string document =
        begin_item_list(CANDIDATE_MARKUP_SIZE + UTF8_BYTES_PER_UNIT * text.size());
    document += "\t<item type=\"text\">\n";
    if (!text.empty()) {
        append_element(document, "\t\t<string>", "</string>\n", text);
    }
    document += "</item>\n";
    document += ITEMLIST_CLOSE;
    return document;
}

std::string make_error_document(const std::u16string& error_text) {
    std::string document =
        begin_item_list(CANDIDATE_MARKUP_SIZE + UTF8_BYTES_PER_UNIT * error_text.size());
    // The opening tag has no line break after it; readers of the document expect exactly this.
    document += "\t<item type=\"error\">";
    if (!error_text.empty()) {
        append_element(document, "\t\t<string>", "</string>\n", error_text);
    }
    document += "</item>\n";
    document += ITEMLIST_CLOSE;
    return document;
}

std::string make_palette_notify_document(const std::u16string& text) {
    std::string document =
        begin_item_list(CANDIDATE_MARKUP_SIZE + UTF8_BYTES_PER_UNIT * text.size());
    document += "\t<item type=\"application_notify\">\n";
    if (!text.empty()) {
        // Control characters, NUL among them, become spaces: the whole text is written.
        document += "\t\t<text>";
        utility::append_xml_escaped_utf8(document, utility::convert_control_character(text));
        document += "</text>\n";
    }
    document += "</item>\n";
    document += ITEMLIST_CLOSE;
    return document;
}

std::string make_contents_document(const std::u16string& markup, int type) {
    std::string document(XML_HEAD);
    document += "<contents>\n";
    const std::u16string_view text = std::u16string_view(markup).substr(0, markup.find(u'\0'));
    if (!text.empty()) {
        document.reserve(document.size() + CANDIDATE_MARKUP_SIZE +
                         UTF8_BYTES_PER_UNIT * text.size());
        document += "<content><string>";
        utility::append_xml_escaped_utf8(document, text);
        document += "</string><type>";
        document += type == 1 ? "DRT" : "XHTML";
        document += "</type></content>";
    }
    document += "</contents>\n";
    return document;
}

}  // namespace ruvo_plugin::item_list_xml
