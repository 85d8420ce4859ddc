#pragma once
// Base of the document readers. A reader is built from the document bytes, parse() is called
// once, and on true the reader's getter hands out a copy of what was read.

namespace xml_access_library {

class abstract_xml_access {
public:
    virtual ~abstract_xml_access();
    abstract_xml_access(const abstract_xml_access&) = delete;
    abstract_xml_access& operator=(const abstract_xml_access&) = delete;

    // True when the document was read. Never throws; false for a malformed document and for a
    // reader that already holds parsed data.
    virtual bool parse() = 0;

protected:
    abstract_xml_access() = default;
};

}  // namespace xml_access_library
