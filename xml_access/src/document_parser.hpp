#pragma once
// Turns document bytes into a libxml2 tree the way the readers need it: no validation, no
// network, nothing loaded from outside the bytes, every general entity reference and every
// character or predefined-entity reference kept as a reference node.

#include <memory>
#include <string_view>

#include <libxml/tree.h>

namespace xml_access_library::detail {

struct document_deleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using document_ptr = std::unique_ptr<xmlDoc, document_deleter>;

// Blank text with no reference on either side is layout, which the text walks pass by. The
// parse leaves out blank text that starts an element's content or follows an element and is
// itself followed by an element or the end tag, so the tree of an indented document is a third
// smaller; blank text beside a reference, comment, processing instruction, CDATA section or
// other text stays in the tree (the walks judge it there).
//
// Throws std::runtime_error "xml_access_utility::get_root_node() : failed 1" when the parser
// cannot be set up and "xml_access_utility::get_root_node() : failed 2" when it refuses the
// document.
document_ptr parse_document(std::string_view bytes);

}  // namespace xml_access_library::detail
