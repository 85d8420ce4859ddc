/*
 * Wraps a libxml2 tree behind the pimpl types of xml_access_utility. The constructor keeps the raw
 * bytes, and get_root_node parses them once into the tree and releases them. Elements and node
 * lists are thin handles that hold raw xmlNode pointers into that tree and are reached through
 * node_access, so they are usable only while the owning xml_access_utility lives. Lookups walk the
 * tree for elements by qualified name, with tag_name preparing the name in UTF-8 and, where the
 * document's dictionary holds it, its interned copy. Text reads gather UTF-8 from text, CDATA and
 * reference nodes and convert it with to_utf16.
 */
#include "ruvo/xml_access/xml_access_utility.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include <libxml/parser.h>  // xmlDictExists, with what it needs

#include "document_parser.hpp"
#include "node_access.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/utf8.hpp"

namespace xml_access_library {

// An element handle is one raw pointer and owns nothing. It points at either the document node
// (from get_root_node) or an element.
struct xml_access_utility::xml_element::impl {
    xmlNode* node = nullptr;
};

struct xml_access_utility::xml_node_list::impl {
    std::vector<xmlNode*> nodes;
};

// bytes holds the document until the first get_root_node. From then on, tree owns the parsed
// document.
struct xml_access_utility::impl {
    explicit impl(std::string document) : bytes(std::move(document)) {}
    std::string bytes;
    detail::document_ptr tree;
};

xml_access_utility::xml_element::xml_element() : impl_(std::make_unique<impl>()) {}
xml_access_utility::xml_element::~xml_element() = default;
xml_access_utility::xml_node_list::xml_node_list() : impl_(std::make_unique<impl>()) {}
xml_access_utility::xml_node_list::~xml_node_list() = default;

namespace detail {

std::unique_ptr<xml_access_utility::xml_element> node_access::make_element(xmlNode* node) {
    std::unique_ptr<xml_access_utility::xml_element> element(new xml_access_utility::xml_element);
    element->impl_->node = node;
    return element;
}

xmlNode* node_access::node_of(const xml_access_utility::xml_element& element) {
    return element.impl_->node;
}

std::vector<xmlNode*>& node_access::nodes_of(xml_access_utility::xml_node_list& list) {
    return list.impl_->nodes;
}

const std::vector<xmlNode*>& node_access::nodes_of(const xml_access_utility::xml_node_list& list) {
    return list.impl_->nodes;
}

namespace {

// Only these four count as XML white space; vertical tab and form feed count as content.
bool is_xml_space(xmlChar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Null content counts as blank, so a text node without content is treated like an empty one.
bool whitespace_only(const xmlChar* text) {
    if (text == nullptr) {
        return true;
    }
    for (; *text != 0; ++text) {
        if (!is_xml_space(*text)) {
            return false;
        }
    }
    return true;
}

// Blank text between elements is layout and counts as absent. Blank text beside a reference is
// part of the sentence ("a &amp; b" written by an escaping writer as "&quot;a&quot; &amp; ...")
// and is kept, or the words around the reference would run together.
bool dropped_as_layout(const xmlNode* text_node) {
    const auto is_reference = [](const xmlNode* node) {
        return node != nullptr && node->type == XML_ENTITY_REF_NODE;
    };
    // Example: in "<e>\n  <f/>\n</e>" both newline texts are blank and border only elements, so
    // neither is kept. The single space in "&x; &y;" has references on both sides and is kept.
    return whitespace_only(text_node->content) && !is_reference(text_node->prev) &&
           !is_reference(text_node->next);
}

// Matches the UTF-8 text against the front of expected; on a match, returns how many UTF-16
// code units it covered.
std::optional<std::size_t> match_front(const xmlChar* utf8, std::u16string_view expected) {
    // utf8 must be NUL-terminated. Matching stops at the end of utf8, not of expected, so a
    // shorter text returns a count below expected.size() and each caller decides whether that is
    // enough.
    const std::string_view text(reinterpret_cast<const char*>(utf8));
    std::size_t position = 0;
    std::size_t covered = 0;
    while (position < text.size()) {
        const auto decoded = ruvo_plugin::utf8::decode_next(text, position);
        if (!decoded) {
            return std::nullopt;
        }
        const char32_t code_point = *decoded;
        // A supplementary code point must match as a surrogate pair. Example: U+1F600 has offset
        // 0xF600, giving 0xD83D and 0xDE00.
        if (code_point >= 0x10000) {
            const char32_t offset = code_point - 0x10000;
            if (covered + 2 > expected.size() ||
                expected[covered] != static_cast<char16_t>(0xD800 + (offset >> 10)) ||
                expected[covered + 1] != static_cast<char16_t>(0xDC00 + (offset & 0x3FF))) {
                return std::nullopt;
            }
            covered += 2;
        } else {
            if (covered >= expected.size() || expected[covered] != code_point) {
                return std::nullopt;
            }
            ++covered;
        }
    }
    return covered;
}

// True when prefix ":" name (or name alone without a prefix) is exactly expected.
bool qualified_name_is(const xmlChar* prefix, const xmlChar* name, std::u16string_view expected) {
    if (name == nullptr) {
        return false;
    }
    if (prefix != nullptr) {
        const auto covered = match_front(prefix, expected);
        // The prefix must be followed by ':' in expected. Example: prefix "x" with name "id"
        // matches "x:id" but not "xid", and an unprefixed "id" never matches "x:id".
        if (!covered || *covered >= expected.size() || expected[*covered] != u':') {
            return false;
        }
        expected.remove_prefix(*covered + 1);
    }
    const auto covered = match_front(name, expected);
    // The name must use up the rest exactly, so "id" does not match "idx".
    return covered && *covered == expected.size();
}

// A reference written back and resolved the standard way: the five predefined entities and
// character references become their characters; any other stays "&name;".
void append_reference(const xmlChar* name, std::string& out) {
    const std::string_view reference(reinterpret_cast<const char*>(name));
    // The predefined names are tried first, then character references. Anything else, such as an
    // entity the document declares, is written back as "&name;".
    static constexpr std::pair<std::string_view, char> predefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, character] : predefined) {
        if (reference == entity) {
            out.push_back(character);
            return;
        }
    }
    if (const auto character = ruvo_plugin::utf8::parse_character_reference(reference)) {
        ruvo_plugin::utf8::append(out, *character);
        return;
    }
    out.push_back('&');
    out.append(reference);
    out.push_back(';');
}

void append_content(const xmlChar* content, std::string& out) {
    if (content != nullptr) {
        out.append(reinterpret_cast<const char*>(content));
    }
}

}  // namespace

tag_name::tag_name(std::u16string_view tag, const xmlNode* within) {
    // One byte per unit is exact for an ASCII tag.
    utf8_.reserve(tag.size());
    for (std::size_t i = 0; i < tag.size(); ++i) {
        char32_t code_point = tag[i];
        if (code_point > 0 && code_point < 0x80) {
            utf8_.push_back(static_cast<char>(code_point));
            continue;
        }
        // A high surrogate followed by a low one joins into one code point; for example, 0xD83D
        // 0xDE00 gives 0x1F600. Every other unit goes to utf8::append alone. A failed append or a
        // U+0000 marks the name invalid, and names_by_bytes then matches nothing.
        if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < tag.size() &&
            tag[i + 1] >= 0xDC00 && tag[i + 1] <= 0xDFFF) {
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (tag[i + 1] - 0xDC00);
            ++i;
        }
        if (code_point == 0 || !ruvo_plugin::utf8::append(utf8_, code_point)) {
            valid_ = false;
            return;
        }
    }
    const xmlDoc* document = (within != nullptr) ? within->doc : nullptr;
    // A dictionary lookup is set up only for a non-empty, unprefixed name whose length fits
    // xmlDictExists's int length, in a tree that has a dictionary. The tree holds element names
    // without their prefix, which is why a name with ':' is excluded. xmlDictExists gives the
    // dictionary's own copy of the name, or null when the dictionary does not hold it.
    if (document != nullptr && document->dict != nullptr && !utf8_.empty() &&
        utf8_.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
        utf8_.find(':') == std::string::npos) {
        interned_ = xmlDictExists(document->dict, reinterpret_cast<const xmlChar*>(utf8_.data()),
                                  static_cast<int>(utf8_.size()));
        by_pointer_ = true;
    }
}

bool tag_name::names_by_bytes(const xmlNode* node) const {
    if (!valid_ || node->name == nullptr) {
        return false;
    }
    const char* name = reinterpret_cast<const char*>(node->name);
    if (node->ns == nullptr || node->ns->prefix == nullptr) {
        // Comparing the first byte rejects most names before strcmp runs.
        return name[0] == utf8_[0] && std::strcmp(utf8_.c_str(), name) == 0;
    }
    const std::string_view prefix(reinterpret_cast<const char*>(node->ns->prefix));
    const std::string_view whole = utf8_;
    // A prefixed element matches only a tag written as "prefix:local". Example: an element w:p
    // matches the tag "w:p" but not "p".
    return whole.size() > prefix.size() && whole.compare(0, prefix.size(), prefix) == 0 &&
           whole[prefix.size()] == ':' && whole.substr(prefix.size() + 1) == name;
}

bool first_elements(xmlNode* start, const std::vector<tag_name>& tags, std::vector<xmlNode*>& found,
                    const tag_name* watched) {
    // found is reset to one null per tag, so a tag with no match stays null for the caller to
    // read.
    found.assign(tags.size(), nullptr);
    std::size_t missing = tags.size();
    bool watched_below = false;
    xmlNode* node = start;
    // The walk is preorder from start. It descends only where has_element_children allows and
    // stops early once every tag has a match and, when watched is given, a watched element below
    // start has been seen.
    while (node != nullptr && (missing > 0 || (watched != nullptr && !watched_below))) {
        if (node->type == XML_ELEMENT_NODE) {
            for (std::size_t i = 0; i < tags.size(); ++i) {
                // For each tag only the first match in document order is kept, and one node can
                // fill several slots when tags repeat a name.
                if (found[i] == nullptr && tags[i].names(node)) {
                    found[i] = node;
                    --missing;
                }
            }
            // start itself is excluded, so an entry searched for its own tag does not report
            // itself as nested.
            watched_below =
                watched_below || (node != start && watched != nullptr && watched->names(node));
        }
        if (has_element_children(node) && node->children != nullptr) {
            node = node->children;
            continue;
        }
        // The walk climbs until a node with a next sibling is found. Reaching start ends the walk,
        // so start's own siblings are never visited.
        while (node != start && node->next == nullptr) {
            node = node->parent;
        }
        if (node == start) {
            break;
        }
        node = node->next;
    }
    return watched_below;
}

// Returns text only for an element whose single child is ASCII text or ASCII CDATA, and never for
// blank text. Callers can then compare or parse those bytes in place without conversion; the
// pointer lives in the tree.
const char* ascii_only_text(const xmlNode* node) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) {
        return nullptr;
    }
    const xmlNode* only = node->children;
    if (only == nullptr || only->next != nullptr ||
        (only->type != XML_CDATA_SECTION_NODE && only->type != XML_TEXT_NODE) ||
        only->content == nullptr) {
        return nullptr;
    }
    // A blank text alone counts as absent, which node_text works out the long way.
    bool blank = only->type == XML_TEXT_NODE;
    for (const xmlChar* c = only->content; *c != 0; ++c) {
        if (*c >= 0x80) {
            return nullptr;
        }
        blank = blank && is_xml_space(*c);
    }
    return blank ? nullptr : reinterpret_cast<const char*>(only->content);
}

std::u16string node_text(const xmlNode* node) {
    if (node == nullptr) {
        return {};
    }
    std::u16string text;
    try {
        const xmlNode* only = node->children;
        // The fast path needs exactly one child, either CDATA or non-blank text. Every other
        // shape, including a blank text alone, goes through append_text_content.
        if (node->type == XML_ELEMENT_NODE && only != nullptr && only->next == nullptr &&
            (only->type == XML_CDATA_SECTION_NODE ||
             (only->type == XML_TEXT_NODE && !whitespace_only(only->content)))) {
            // The common case, one text and nothing else: decoded straight from the tree.
            text = to_utf16(reinterpret_cast<const char*>(only->content));
        } else {
            std::string utf8;
            append_text_content(node, utf8);
            text = to_utf16(utf8);
        }
    } catch (const std::bad_alloc&) {
        return {};  // no memory for a large text: nothing rather than a part
    }
    // The text ends at the first U+0000, should one ever get through.
    const auto zero = text.find(u'\0');
    if (zero != std::u16string::npos) {
        text.resize(zero);
    }
    return text;
}

void collect_elements(xmlNode* start, std::u16string_view tag, std::vector<xmlNode*>& out,
                      bool first_only) {
    // The tag_name is built against start, so any dictionary lookup uses start's own document.
    for_each_element(start, tag_name(tag, start), [&out, first_only](xmlNode* node) {
        out.push_back(node);
        // get_node_by_tag_name asks for the first match only, and getElementsByTagName asks for
        // all of them.
        return first_only ? walk_step::stop : walk_step::go_on;
    });
}

void append_text_content(const xmlNode* start, std::string& out) {
    // When start is not an element (as getTextContent may pass), only that node's own content is
    // taken. A comment or processing instruction counts only when it is the start node itself.
    switch (start->type) {
        case XML_TEXT_NODE:
            // A blank text given as start yields nothing, since it has no siblings to make it part
            // of a sentence.
            if (!whitespace_only(start->content)) {
                append_content(start->content, out);
            }
            return;
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            append_content(start->content, out);
            return;
        case XML_ENTITY_REF_NODE:
            append_reference(start->name, out);
            return;
        case XML_ELEMENT_NODE:
            break;
        default:
            return;  // the document node and declarations carry no text
    }
    const xmlNode* node = start->children;
    while (node != nullptr) {
        switch (node->type) {
            case XML_TEXT_NODE:
                if (!dropped_as_layout(node)) {
                    append_content(node->content, out);
                }
                break;
            case XML_CDATA_SECTION_NODE:
                append_content(node->content, out);
                break;
            case XML_ENTITY_REF_NODE:
                append_reference(node->name, out);
                break;
            case XML_ELEMENT_NODE:
                // An element with children is entered, so text is gathered at any depth in
                // document order. Example: "<a>x<b>y</b>z</a>" gives "xyz". An empty element is
                // stepped over like a leaf.
                if (node->children != nullptr) {
                    node = node->children;
                    continue;
                }
                break;
            default:
                break;  // comments and processing instructions below an element are left out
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

// The first attribute whose qualified name matches wins. Its entity reference parts are written
// back as "&name;" unresolved, unlike the references in element text.
std::string attribute_value(const xmlNode* element, std::u16string_view name) {
    std::string value;
    if (element == nullptr || element->type != XML_ELEMENT_NODE) {
        return value;
    }
    for (const xmlAttr* attribute = element->properties; attribute != nullptr;
         attribute = attribute->next) {
        const xmlChar* prefix = (attribute->ns != nullptr) ? attribute->ns->prefix : nullptr;
        if (!qualified_name_is(prefix, attribute->name, name)) {
            continue;
        }
        // Only text and entity reference parts of the attribute value are gathered; all other part
        // types are skipped.
        for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
            if (part->type == XML_TEXT_NODE) {
                append_content(part->content, value);
            } else if (part->type == XML_ENTITY_REF_NODE) {
                value.push_back('&');
                append_content(part->name, value);
                value.push_back(';');
            }
        }
        return value;
    }
    // Namespace declarations are attributes as written too.
    for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) {
        // Example: the name "xmlns:w" matches the declaration of prefix w and returns its URI, and
        // "xmlns" alone matches the default namespace declaration.
        const bool matches =
            (ns->prefix == nullptr)
                ? qualified_name_is(nullptr, reinterpret_cast<const xmlChar*>("xmlns"), name)
                : qualified_name_is(reinterpret_cast<const xmlChar*>("xmlns"), ns->prefix, name);
        if (matches) {
            append_content(ns->href, value);
            return value;
        }
    }
    return value;
}

std::u16string to_utf16(std::string_view utf8) {
    // libxml2 hands out well-formed UTF-8, decoded here directly; should anything else ever get
    // through, the platform conversion gives its answer for it.
    std::u16string text;
    // One UTF-16 unit per input byte is always enough. Each UTF-8 sequence has at least as many
    // bytes as the units it yields (4 bytes give 2 units), and the string is shrunk to the real
    // count at the end.
    text.resize(utf8.size());
    char16_t* out = text.data();
    std::size_t position = 0;
    while (position < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[position]);
        if (lead < 0x80) {
            *out++ = lead;
            ++position;
            continue;
        }
        const std::optional<char32_t> code_point = ruvo_plugin::utf8::decode_next(utf8, position);
        if (!code_point) {
            // The fallback converts the whole input from its start and discards what was decoded
            // so far. The std::string copy supplies the NUL that c_str needs, so an embedded NUL
            // ends the converted text there.
            return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(std::string(utf8).c_str());
        }
        if (*code_point >= 0x10000) {
            *out++ = static_cast<char16_t>(0xD800 + ((*code_point - 0x10000) >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + ((*code_point - 0x10000) & 0x3FF));
        } else {
            *out++ = static_cast<char16_t>(*code_point);
        }
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

}  // namespace detail

using detail::node_access;

xml_access_utility::xml_access_utility(std::string document) {
    // A document over XML_ACCESS_MAX_DOCUMENT_BYTES is refused before impl_ is made, and the throw
    // means no object is constructed.
    if (document.size() > XML_ACCESS_MAX_DOCUMENT_BYTES) {
        throw std::runtime_error("xml_access_utility_impl::xml_access_utility_impl() : failed");
    }
    impl_ = std::make_unique<impl>(std::move(document));
}

xml_access_utility::~xml_access_utility() = default;

std::unique_ptr<xml_access_utility::xml_element> xml_access_utility::get_root_node() {
    if (!impl_->tree) {
        // Parsing happens only while no tree is held, so later calls reuse the tree. If
        // parse_document throws, the swap below is not reached and the bytes stay for a later
        // call.
        impl_->tree = detail::parse_document(impl_->bytes);
        // The tree holds copies of everything it needs. Giving the bytes back now, rather than
        // after the tree, spares the allocator merging the tree's many freed small blocks when
        // this large one is returned.
        std::string().swap(impl_->bytes);
    }
    // The handle is the document node itself, not the root element. Lookups therefore start above
    // the root, and get_node_attribute_text maps the document node to the root element.
    return node_access::make_element(reinterpret_cast<xmlNode*>(impl_->tree.get()));
}

std::unique_ptr<xml_access_utility::xml_node_list> xml_access_utility::get_node_list_by_name_tag(
    const xml_element& element, const std::u16string& tag_name) const {
    auto list = std::make_unique<xml_node_list>();
    getElementsByTagName(element, tag_name, *list);
    return list;
}

std::uint32_t xml_access_utility::get_node_list_length(const xml_node_list& list) const {
    return static_cast<std::uint32_t>(node_access::nodes_of(list).size());
}

std::unique_ptr<xml_access_utility::xml_element> xml_access_utility::get_node_by_node_list(
    const xml_node_list& list, std::uint32_t index) const {
    const auto& nodes = node_access::nodes_of(list);
    // An index out of range or a non-element node throws. In the readers, run_parse turns that
    // throw into false for the whole parse.
    if (index >= nodes.size() || nodes[index]->type != XML_ELEMENT_NODE) {
        throw std::runtime_error("xml_access_utility::get_node_by_node_list() : failed");
    }
    return node_access::make_element(nodes[index]);
}

std::unique_ptr<xml_access_utility::xml_element> xml_access_utility::get_node_by_tag_name(
    const xml_element& element, const std::u16string& tag_name) const {
    std::vector<xmlNode*> found;
    detail::collect_elements(node_access::node_of(element), tag_name, found, true);
    // nullptr when no matching element is found; text_value and read_alternative treat that as
    // absent.
    if (found.empty()) {
        return nullptr;
    }
    return node_access::make_element(found.front());
}

std::u16string xml_access_utility::get_node_attribute_text(
    const xml_element& element, const std::u16string& attribute_name) const {
    xmlNode* node = node_access::node_of(element);
    // xmlDocGetRootElement gives null for a document without a root element, and attribute_value
    // returns empty for null.
    if (node->type == XML_DOCUMENT_NODE) {
        node = xmlDocGetRootElement(reinterpret_cast<xmlDoc*>(node));
    }
    return detail::to_utf16(detail::attribute_value(node, attribute_name));
}

bool xml_access_utility::check_node_attribute(const xml_element& element,
                                              const std::u16string& attribute_name,
                                              const std::u16string& expected_value) const {
    // A missing attribute reads as empty, so an empty expected value succeeds when the attribute
    // is absent.
    return get_node_attribute_text(element, attribute_name) == expected_value;
}

std::u16string xml_access_utility::get_node_text(const xml_element& element) const {
    return detail::node_text(node_access::node_of(element));
}

void getElementsByTagName(const xml_access_utility::xml_element& node,
                          const std::u16string& tag_name, xml_access_utility::xml_node_list& list) {
    // The list is appended to, not cleared, so a reused list collects matches from every call.
    detail::collect_elements(node_access::node_of(node), tag_name, node_access::nodes_of(list),
                             false);
}

// Unlike get_node_text, this appends to text rather than replacing it, takes no single-child fast
// path, does not cut at U+0000 and does not catch a failed allocation.
void getTextContent(const xml_access_utility::xml_element& node, std::u16string& text) {
    std::string utf8;
    detail::append_text_content(node_access::node_of(node), utf8);
    text += detail::to_utf16(utf8);
}

}  // namespace xml_access_library
