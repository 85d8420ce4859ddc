#pragma once
// A quick look over a document's bytes before libxml2 parses them: libxml2 checks a start tag's
// attributes for duplicates pair by pair, so a tag with tens of thousands of them costs seconds.

#include <cstddef>
#include <string_view>

namespace xml_access_library::detail {

// More attributes than this in one start tag make the document not well formed.
inline constexpr std::size_t MAX_ATTRIBUTES_PER_START_TAG = 256;

// False when some start tag of the document holds more than `limit` attributes. Comments,
// CDATA sections, processing instructions and the document type declaration are skipped, so a
// well-formed document with no such tag always passes. Reads the encodings libxml2 detects
// from the first bytes: 8-bit encodings that keep ASCII's markup characters (UTF-8, Shift_JIS
// and the like), UTF-16 and UCS-4 in either byte order; a document in EBCDIC is not looked at.
bool start_tags_within_attribute_limit(std::string_view bytes, std::size_t limit);

}  // namespace xml_access_library::detail
