#pragma once
// What the readers' handles and lists hold, and the walks over libxml2's tree.

#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "ruvo/xml_access/xml_access_utility.hpp"

namespace xml_access_library::detail {

struct node_access {
    static std::unique_ptr<xml_access_utility::xml_element> make_element(xmlNode* node);
    static xmlNode* node_of(const xml_access_utility::xml_element& element);
    static std::vector<xmlNode*>& nodes_of(xml_access_utility::xml_node_list& list);
    static const std::vector<xmlNode*>& nodes_of(const xml_access_utility::xml_node_list& list);
};

// Appends the elements named tag at or below start, pre-order; stops after the first when
// first_only is set.
void collect_elements(xmlNode* start, std::u16string_view tag, std::vector<xmlNode*>& out,
                      bool first_only);

// Appends start's text content, as UTF-8, to out.
void append_text_content(const xmlNode* start, std::string& out);

// The value of the attribute named name (prefix included) on element, as UTF-8; empty when
// absent.
std::string attribute_value(const xmlNode* element, std::u16string_view name);

// UTF-8 (valid, as libxml2 delivers it) to UTF-16 through the platform conversion.
std::u16string to_utf16(const std::string& utf8);

}  // namespace xml_access_library::detail
