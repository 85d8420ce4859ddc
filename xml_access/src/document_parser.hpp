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

// Throws std::runtime_error "xml_access_utility::get_root_node() : failed 1" when the parser
// cannot be set up and "xml_access_utility::get_root_node() : failed 2" when it refuses the
// document.
document_ptr parse_document(std::string_view bytes);

}  // namespace xml_access_library::detail
