/*
 * Decodes, checks and encodes UTF-8 for XML text. decode_next reads one code point and moves the
 * position past it only when the sequence is well formed, in shortest form, in range and not a
 * surrogate. is_valid and is_xml_text walk a string with it and stop at the first failure;
 * is_xml_text also passes each code point to is_xml_char. encode and append write one code point
 * in one to four bytes, and parse_character_reference turns a reference name such as #65 or #x41
 * into a code point.
 */
#include "ruvo/platform/utf8.hpp"

#include <cstdint>

namespace ruvo_plugin::utf8 {

namespace {

bool is_surrogate(char32_t code_point) {
    return code_point >= 0xD800 && code_point <= 0xDFFF;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// On any failure this returns nullopt and leaves position where it was, so the caller still points
// at the offending lead byte.
std::optional<char32_t> decode_next(std::string_view text, std::size_t& position) {
    if (position >= text.size()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text[position]);
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    // Lead bytes C0 and C1 are left out because they could only start overlong two-byte forms, and
    // F5 to FF would start values above 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off by the end
    // of the text never reads past it.
    if (text.size() - position < length) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[position + k]);
        if (!is_continuation(next)) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, then 0x82, then
        // 0x20AC.
        code_point = (code_point << 6) | (next & 0x3Fu);
    }
    // The minimum rejects overlong forms, such as E0 80 80 decoding to 0, and the upper bound
    // catches F4 90 80 80, which decodes to 0x110000.
    if (code_point < minimum || code_point > 0x10FFFF || is_surrogate(code_point)) {
        return std::nullopt;
    }
    position += length;
    return code_point;
}

bool is_valid(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        // ASCII runs are the common case.
        if (static_cast<unsigned char>(text[position]) < 0x80) {
            ++position;
        } else if (!decode_next(text, position)) {
            return false;
        }
    }
    return true;
}

// Accepts tab, newline, carriage return and everything from 0x20 up to 0x10FFFF except surrogates,
// 0xFFFE and 0xFFFF.
bool is_xml_char(char32_t code_point) {
    if (code_point < 0x20) {
        return code_point == '\t' || code_point == '\n' || code_point == '\r';
    }
    return !is_surrogate(code_point) && code_point != 0xFFFE && code_point != 0xFFFF &&
           code_point <= 0x10FFFF;
}

bool is_xml_text(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        const auto code_point = decode_next(text, position);
        if (!code_point || !is_xml_char(*code_point)) {
            return false;
        }
    }
    return true;
}

// Returns the number of bytes written. For a surrogate or a value above 0x10FFFF it writes nothing
// and returns 0. The surrogate check can come after the two-byte case because every surrogate is
// at least 0xD800.
std::size_t encode(char32_t code_point, char out[4]) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (is_surrogate(code_point) || code_point > 0x10FFFF) {
        return 0;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

bool append(std::string& out, char32_t code_point) {
    char bytes[4];
    const std::size_t length = encode(code_point, bytes);
    // With length 0 nothing is appended, so a rejected code point leaves out unchanged.
    out.append(bytes, length);
    return length != 0;
}

std::optional<char32_t> parse_character_reference(std::string_view name) {
    if (name.size() < 2 || name[0] != '#') {
        return std::nullopt;
    }
    // Only a lowercase x selects hexadecimal; #X41 fails because X is not a decimal digit.
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) {
        return std::nullopt;
    }
    const std::uint32_t base = hex ? 16 : 10;
    std::uint32_t value = 0;
    for (const char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        // Checked after every digit, so value never exceeds 0x10FFFF before a multiply and value *
        // 16 + 15 stays well inside 32 bits. Example: #x41 gives 4 * 16 + 1 = 65.
        if (value > 0x10FFFF) {
            return std::nullopt;
        }
    }
    // Zero and surrogates are rejected here, while 0xFFFE and 0xFFFF, which is_xml_char refuses,
    // still pass.
    if (value == 0 || is_surrogate(value)) {
        return std::nullopt;
    }
    return static_cast<char32_t>(value);
}

}  // namespace ruvo_plugin::utf8
