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

// A tag name in the tree's own form, UTF-8, so that a walk compares bytes instead of decoding
// every name it passes. A name with no UTF-8 form or with a zero unit names no element.
//
// Given a node of the tree to be walked, a name without a prefix is looked up once in the
// dictionary the parser keeps the document's names in, and elements are then told apart by
// pointer: the parser takes every element name from that dictionary, so a name it does not
// hold is no element's name. Prefixed names, and trees without a dictionary, compare bytes.
class tag_name {
public:
    explicit tag_name(std::u16string_view tag, const xmlNode* within = nullptr);
    // Whether the element's name as written (prefix ":" local name) is this tag.
    bool names(const xmlNode* node) const {
        if (by_pointer_) {
            return interned_ != nullptr && node->name == interned_ &&
                   (node->ns == nullptr || node->ns->prefix == nullptr);
        }
        return names_by_bytes(node);
    }

private:
    bool names_by_bytes(const xmlNode* node) const;

    std::string utf8_;
    bool valid_ = true;
    bool by_pointer_ = false;
    const xmlChar* interned_ = nullptr;  // the dictionary's copy; null when it holds none
};

// What a walk does after a visit: go on below the element, skip what lies below it, or stop.
enum class walk_step { go_on, skip_below, stop };

// Only the document and elements lead further down (reference nodes point at entity
// declarations, which are not part of the content).
inline bool has_element_children(const xmlNode* node) {
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

// Calls visit (walk_step(xmlNode*)) with every element named tag at or below start, pre-order,
// as visit says.
template <typename Visit>
void for_each_element(xmlNode* start, const tag_name& tag, Visit&& visit) {
    xmlNode* node = start;
    while (node != nullptr) {
        walk_step step = walk_step::go_on;
        if (node->type == XML_ELEMENT_NODE && tag.names(node)) {
            step = visit(node);
            if (step == walk_step::stop) {
                return;
            }
        }
        if (step == walk_step::go_on && has_element_children(node) && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (node != start && node->next == nullptr) {
            node = node->parent;
        }
        if (node == start) {
            return;
        }
        node = node->next;
    }
}

// The first element of each name at or below start, pre-order, in one walk; null for a name
// that has none. With `watched`, also answers whether an element of that name lies below start.
bool first_elements(xmlNode* start, const std::vector<tag_name>& tags, std::vector<xmlNode*>& found,
                    const tag_name* watched = nullptr);

// What get_node_text answers for node; empty for null.
std::u16string node_text(const xmlNode* node);

// The node's text when it is the common case of one text and nothing else, all of it ASCII:
// then node_text(node) is exactly these characters. Null otherwise.
const char* ascii_only_text(const xmlNode* node);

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
