#pragma once
// What the helper hands to the property-list parser. The setup tool writes XML only, so only
// XML is parsed here; anything else (a binary list included) reads as no property list. NUL
// bytes and references to U+0000, on which libplist aborts, are refused by the parser's own
// bounds check (plist_limits) inside preference_value_from_bytes.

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
    return start < bytes.size() && bytes[start] == '<';
}

}  // namespace ruvo_plugin::setup_helper
