#pragma once
// What the helper hands to the property-list parser. libplist 2.2 aborts the process (an
// assertion) on a NUL byte inside a string or key, both in XML text and in binary lists. The
// setup tool writes XML only and XML cannot carry that byte, so only XML without NUL bytes is
// parsed here; anything else reads as no property list.

#include <string>

namespace ruvo_plugin::setup_helper {

inline bool is_parsable_property_list(const std::string& bytes) {
    std::size_t start = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        start = 3;
    }
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' ||
                                    bytes[start] == '\r' || bytes[start] == '\n')) {
        ++start;
    }
    return start < bytes.size() && bytes[start] == '<' && bytes.find('\0') == std::string::npos;
}

}  // namespace ruvo_plugin::setup_helper
