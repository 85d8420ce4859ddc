#pragma once
// What the readers' handles and lists hold, and the walks over libxml2's tree.

#include <functional>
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

// A tag name in the tree's own form, UTF-8, so that a walk compares bytes instead of decoding
// every name it passes. A name with no UTF-8 form or with a zero unit names no element.
class tag_name {
public:
    explicit tag_name(std::u16string_view tag);
    // Whether the element's name as written (prefix ":" local name) is this tag.
    bool names(const xmlNode* node) const;

private:
    std::string utf8_;
    bool valid_ = true;
};

// What a walk does after a visit: go on below the element, skip what lies below it, or stop.
enum class walk_step { go_on, skip_below, stop };

// Calls visit with every element named tag at or below start, pre-order, as visit says.
void for_each_element(xmlNode* start, const tag_name& tag,
                      const std::function<walk_step(xmlNode*)>& visit);

// The first element of each name at or below start, pre-order, in one walk; null for a name
// that has none. With `watched`, also answers whether an element of that name lies below start.
bool first_elements(xmlNode* start, const std::vector<tag_name>& tags, std::vector<xmlNode*>& found,
                    const tag_name* watched = nullptr);

// What get_node_text answers for node; empty for null.
std::u16string node_text(const xmlNode* node);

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
std::u16string to_utf16(std::string_view utf8);

}  // namespace xml_access_library::detail
