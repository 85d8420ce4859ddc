#include "item_list_xml.hpp"

#include <string>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"

namespace ruvo_plugin::item_list_xml {

namespace {

constexpr char XML_HEAD[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n";

// Each text is converted on its own, so that one text that has no UTF-8 form (an unpaired
// surrogate) empties only its own element, not the document.
std::string escaped(const std::u16string& text) {
    return string_encode::WideCharToMultiByteUTF8(utility::convert_xml_entity(text).c_str());
}

std::string item_list(const std::string& items) {
    std::string document = XML_HEAD;
    document += "<itemlist>\n";
    document += items;
    document += "</itemlist>\n";
    return document;
}

void append_element(std::string& out, const char* indent, const char* name,
                    const std::u16string& text) {
    out += indent;
    out += '<';
    out += name;
    out += '>';
    out += escaped(text);
    out += "</";
    out += name;
    out += ">\n";
}

}  // namespace

bool begins_with_http(const std::u16string& target) {
    return target.size() >= 4 && target.compare(0, 4, u"http") == 0;
}

std::u16string cut_at_nul(const std::u16string& text) {
    return text.substr(0, text.find(u'\0'));
}

std::string make_candidate_list(const std::vector<candidate_item>& items,
                                std::uint32_t plugin_index, std::uint32_t generation_id) {
    const std::string plugin_index_text = std::to_string(plugin_index);
    const std::string generation_id_text = std::to_string(generation_id);
    std::string body;
    std::uint32_t candidate_index = 0;
    for (const candidate_item& item : items) {
        body += "\t<item type=\"candidate\">\n";
        if (!item.title.empty()) {
            append_element(body, "\t\t", "title", item.title);
        }
        if (!item.comment.empty()) {
            append_element(body, "\t\t", "comment", item.comment);
        }
        if (!item.type_word.empty() && !item.target.empty()) {
            body += "\t\t<alternative type=\"";
            body += string_encode::WideCharToMultiByteUTF8(item.type_word.c_str());
            body += "\">\n";
            append_element(body, "\t\t\t", "target", item.target);
            if (!item.alias.empty()) {
                append_element(body, "\t\t\t", "alias", item.alias);
            }
            body += "\t\t</alternative>\n";
        }
        if (!item.info.empty()) {
            append_element(body, "\t\t", "info", item.info);
        }
        body += "\t\t<plugin_index>" + plugin_index_text + "</plugin_index>\n";
        body += "\t\t<candidate_index>" + std::to_string(candidate_index) + "</candidate_index>\n";
        body += "\t\t<generation_id>" + generation_id_text + "</generation_id>\n";
        body += "\t</item>\n";
        ++candidate_index;
    }
    return item_list(body);
}

std::string make_text_document(const std::u16string& text) {
    std::string body = "\t<item type=\"text\">\n";
    if (!text.empty()) {
        append_element(body, "\t\t", "string", text);
    }
    body += "</item>\n";
    return item_list(body);
}

std::string make_error_document(const std::u16string& error_text) {
    // The opening tag has no line break after it; readers of the document expect exactly this.
    std::string body = "\t<item type=\"error\">";
    if (!error_text.empty()) {
        append_element(body, "\t\t", "string", error_text);
    }
    body += "</item>\n";
    return item_list(body);
}

std::string make_palette_notify_document(const std::u16string& text) {
    std::string body = "\t<item type=\"application_notify\">\n";
    if (!text.empty()) {
        body += "\t\t<text>";
        body += string_encode::WideCharToMultiByteUTF8(
            utility::convert_control_character(utility::convert_xml_entity(text)).c_str());
        body += "</text>\n";
    }
    body += "</item>\n";
    return item_list(body);
}

std::string make_contents_document(const std::u16string& markup, int type) {
    std::string document = XML_HEAD;
    document += "<contents>\n";
    const std::u16string text = cut_at_nul(markup);
    if (!text.empty()) {
        document += "<content><string>";
        document += escaped(text);
        document += "</string><type>";
        document += type == 1 ? "DRT" : "XHTML";
        document += "</type></content>";
    }
    document += "</contents>\n";
    return document;
}

}  // namespace ruvo_plugin::item_list_xml
