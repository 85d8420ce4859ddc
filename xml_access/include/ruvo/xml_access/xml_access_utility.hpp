#pragma once
// Read access to one XML document given as bytes: the document node, elements by tag name,
// attribute texts and text content. The tree is built on the first get_root_node() and kept
// until the object is destroyed. Element handles and node lists point into that tree and must
// not outlive the xml_access_utility that produced them.
//
// Names and texts are UTF-16; names compare code unit for code unit, prefix included.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace xml_access_library {

// Longest document accepted by the constructor, in bytes (10 MiB).
inline constexpr std::size_t XML_ACCESS_MAX_DOCUMENT_BYTES = 0xA00000;

namespace detail {
struct node_access;
}

class xml_access_utility {
public:
    // A handle to the document node or to one element. Does not own the tree.
    class xml_element {
    public:
        ~xml_element();
        xml_element(const xml_element&) = delete;
        xml_element& operator=(const xml_element&) = delete;

    private:
        friend struct detail::node_access;
        xml_element();
        struct impl;
        std::unique_ptr<impl> impl_;
    };

    // Elements in document order; refers to the nodes without owning them.
    class xml_node_list {
    public:
        xml_node_list();
        ~xml_node_list();
        xml_node_list(const xml_node_list&) = delete;
        xml_node_list& operator=(const xml_node_list&) = delete;

    private:
        friend struct detail::node_access;
        struct impl;
        std::unique_ptr<impl> impl_;
    };

    // Keeps a copy of the bytes; parsing waits for get_root_node(). A document longer than
    // XML_ACCESS_MAX_DOCUMENT_BYTES throws std::runtime_error
    // "xml_access_utility_impl::xml_access_utility_impl() : failed".
    explicit xml_access_utility(std::string document);
    ~xml_access_utility();
    xml_access_utility(const xml_access_utility&) = delete;
    xml_access_utility& operator=(const xml_access_utility&) = delete;

    // The document node. Parses on the first call; never null. Throws std::runtime_error
    // "xml_access_utility::get_root_node() : failed 1" when the parser cannot be set up and
    // "... : failed 2" when the document is not well formed (a later call tries again).
    std::unique_ptr<xml_element> get_root_node();

    // Every element named tag_name at or below element (element itself included), pre-order.
    std::unique_ptr<xml_node_list> get_node_list_by_name_tag(const xml_element& element,
                                                             const std::u16string& tag_name) const;
    std::uint32_t get_node_list_length(const xml_node_list& list) const;
    // Throws std::runtime_error "xml_access_utility::get_node_by_node_list() : failed" when
    // index is not below the list's length.
    std::unique_ptr<xml_element> get_node_by_node_list(const xml_node_list& list,
                                                       std::uint32_t index) const;
    // The first element get_node_list_by_name_tag would list, or null.
    std::unique_ptr<xml_element> get_node_by_tag_name(const xml_element& element,
                                                      const std::u16string& tag_name) const;

    // The attribute's value, empty when absent. On the document node the root element's
    // attribute is read.
    std::u16string get_node_attribute_text(const xml_element& element,
                                           const std::u16string& attribute_name) const;
    bool check_node_attribute(const xml_element& element, const std::u16string& attribute_name,
                              const std::u16string& expected_value) const;

    // The element's text content: text, CDATA and references of it and of every element below,
    // comments and processing instructions left out. Empty for the document node.
    std::u16string get_node_text(const xml_element& element) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Appends to list every element named tag_name at or below node, in document order.
void getElementsByTagName(const xml_access_utility::xml_element& node,
                          const std::u16string& tag_name, xml_access_utility::xml_node_list& list);

// Appends node's text content to text.
void getTextContent(const xml_access_utility::xml_element& node, std::u16string& text);

}  // namespace xml_access_library
