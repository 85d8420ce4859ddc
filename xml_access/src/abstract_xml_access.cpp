/*
 * Defines the readers' virtual destructor, so deleting a reader through an abstract_xml_access
 * pointer also runs the reader's own destructor.
 */
#include "ruvo/xml_access/abstract_xml_access.hpp"

namespace xml_access_library {

abstract_xml_access::~abstract_xml_access() = default;

}  // namespace xml_access_library
