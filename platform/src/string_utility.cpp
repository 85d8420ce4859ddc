#include "ruvo/platform/string_utility.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ruvo_plugin::utility {

namespace {

// toupper of the "C" locale, independent of whatever locale the host process has set.
constexpr unsigned ascii_upper(unsigned c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// The entity written for one of the five XML characters; empty for any other unit.
constexpr std::string_view xml_entity_of(char16_t c) {
    switch (c) {
        case u'&':
            return "&amp;";
        case u'<':
            return "&lt;";
        case u'>':
            return "&gt;";
        case u'\'':
            return "&apos;";
        case u'"':
            return "&quot;";
        default:
            return {};
    }
}

// What each ASCII unit becomes once escaped, padded to eight bytes: the writer below copies all
// eight and moves on by the size, which spares it a branch per character.
struct escaped_ascii {
    char bytes[8];
    std::size_t size;
};
constexpr auto ESCAPED_ASCII = [] {
    std::array<escaped_ascii, 0x80> table{};
    for (char16_t c = 0; c < 0x80; ++c) {
        const std::string_view entity = xml_entity_of(c);
        if (entity.empty()) {
            table[c].bytes[0] = static_cast<char>(c);
            table[c].size = 1;
        } else {
            std::copy(entity.begin(), entity.end(), table[c].bytes);
            table[c].size = entity.size();
        }
    }
    return table;
}();

}  // namespace

std::string toupper_string(const std::string& text) {
    std::string result(text);
    for (char& c : result) {
        c = static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
    }
    return result;
}

std::u16string toupper_string(const std::u16string& text) {
    std::u16string result(text);
    for (char16_t& c : result) {
        c = static_cast<char16_t>(ascii_upper(c));
    }
    return result;
}

bool is_same_extensions(const std::u16string& a, const std::u16string& b) {
    return toupper_string(a) == toupper_string(b);
}

std::u16string convert_xml_entity(const std::u16string& text) {
    std::size_t size = text.size();
    for (const char16_t c : text) {
        const std::string_view entity = xml_entity_of(c);
        if (!entity.empty()) {
            size += entity.size() - 1;
        }
    }
    if (size == text.size()) {
        return text;
    }
    std::u16string result(size, u'\0');
    char16_t* out = result.data();
    for (const char16_t c : text) {
        const std::string_view entity = xml_entity_of(c);
        if (entity.empty()) {
            *out++ = c;
        } else {
            out = std::copy(entity.begin(), entity.end(), out);
        }
    }
    return result;
}

bool append_xml_escaped_utf8(std::string& out, std::u16string_view text) {
    // One pass: the text is escaped and encoded into a buffer on the stack, which is appended
    // whenever it may be full; a text found to have no UTF-8 form is taken back out. Writes
    // copy a fixed number of bytes and keep only the needed ones, so the buffer has spare room.
    constexpr std::size_t MAX_BYTES_PER_UNIT = 6;  // "&apos;", "&quot;"
    constexpr std::size_t CHUNK_BYTES = 1536;
    char buffer[CHUNK_BYTES + sizeof(escaped_ascii::bytes)];
    const std::size_t start = out.size();
    const char16_t* unit = text.data();
    const char16_t* const end = unit + text.size();
    while (unit != end) {
        char* p = buffer;
        // A pair of surrogates may read one unit past the chunk; it writes 4 bytes for two.
        const char16_t* const chunk_end =
            unit + std::min<std::size_t>(static_cast<std::size_t>(end - unit),
                                         CHUNK_BYTES / MAX_BYTES_PER_UNIT);
        while (unit < chunk_end) {
            const char32_t c = *unit++;
            if (c < 0x80) {
                if (c == 0) {
                    out.append(buffer, p);
                    return true;
                }
                const escaped_ascii& escaped = ESCAPED_ASCII[c];
                std::memcpy(p, escaped.bytes, sizeof(escaped.bytes));
                p += escaped.size;
            } else if (c < 0x800) {
                const char bytes[2] = {static_cast<char>(0xC0 | (c >> 6)),
                                       static_cast<char>(0x80 | (c & 0x3F))};
                std::memcpy(p, bytes, 2);
                p += 2;
            } else if (!is_high_surrogate(static_cast<char16_t>(c)) &&
                       !is_low_surrogate(static_cast<char16_t>(c))) {
                const char bytes[4] = {static_cast<char>(0xE0 | (c >> 12)),
                                       static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                       static_cast<char>(0x80 | (c & 0x3F)), 0};
                std::memcpy(p, bytes, 4);
                p += 3;
            } else if (is_high_surrogate(static_cast<char16_t>(c)) && unit != end &&
                       is_low_surrogate(*unit)) {
                const char32_t code = 0x10000 + ((c - 0xD800) << 10) + (*unit++ - 0xDC00);
                const char bytes[4] = {static_cast<char>(0xF0 | (code >> 18)),
                                       static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                                       static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                                       static_cast<char>(0x80 | (code & 0x3F))};
                std::memcpy(p, bytes, 4);
                p += 4;
            } else {
                out.resize(start);
                return false;
            }
        }
        out.append(buffer, p);
    }
    return true;
}

void replace_sub_string(bool all, std::u16string& text, const std::u16string& search,
                        const std::u16string& replacement) {
    if (search.empty()) {
        return;
    }
    std::u16string::size_type position = text.find(search);
    while (position != std::u16string::npos) {
        text.replace(position, search.size(), replacement);
        if (!all) {
            break;
        }
        // Resume behind the inserted text so that a replacement holding the search text
        // is not replaced again.
        position = text.find(search, position + replacement.size());
    }
}

void delete_sub_string(bool all, std::u16string& text, const std::u16string& search) {
    if (search.empty()) {
        return;
    }
    std::u16string::size_type position = text.find(search);
    while (position != std::u16string::npos) {
        text.erase(position, search.size());
        if (!all) {
            break;
        }
        // Erasing can join the text around the gap into a new occurrence; one that does must
        // start less than search.size() units before the gap, and nothing earlier matched.
        const auto back = search.size() - 1;
        position = text.find(search, position > back ? position - back : 0);
    }
}

std::vector<std::u16string> find_sub_string_range_all(const std::u16string& text,
                                                      const std::u16string& opening,
                                                      const std::u16string& closing,
                                                      bool include_delimiters) {
    std::vector<std::u16string> result;
    if (opening.empty() && closing.empty()) {
        return result;  // every position would match without advancing
    }
    std::u16string::size_type from = 0;
    while (from <= text.size()) {
        const auto open = text.find(opening, from);
        if (open == std::u16string::npos) {
            break;
        }
        const auto inner = open + opening.size();
        const auto close = text.find(closing, inner);
        if (close == std::u16string::npos) {
            break;
        }
        const auto end = close + closing.size();
        if (include_delimiters) {
            result.push_back(text.substr(open, end - open));
        } else {
            result.push_back(text.substr(inner, close - inner));
        }
        from = end;
    }
    return result;
}

std::u16string convert_control_character(const std::u16string& text) {
    std::u16string result(text);
    for (char16_t& c : result) {
        if (c < 0x20 || c == 0x7F) {
            c = u' ';
        }
    }
    return result;
}

std::string url_encode(const std::string& bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (c == '-' || c == '.' || c == '_') {
            result += c;
        } else if (c == ' ') {
            result += '+';
        } else {
            const auto byte = static_cast<unsigned char>(c);
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
        }
    }
    return result;
}

std::string url_decode(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    std::string::size_type i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '+') {
            result += ' ';
            ++i;
        } else if (c == '%' && text.size() - i >= 3) {
            // Parsed the way strtol does (leading blanks and a sign accepted), but only when
            // both characters are consumed and the value is a byte.
            const char digits[3] = {text[i + 1], text[i + 2], '\0'};
            char* end = nullptr;
            const long value = std::strtol(digits, &end, 16);
            if (end == digits + 2 && value >= 0 && value <= 255) {
                result += static_cast<char>(value);
            } else {
                result.append(text, i, 3);
            }
            i += 3;
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

std::u16string convert_integer_to_string(int value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace ruvo_plugin::utility
