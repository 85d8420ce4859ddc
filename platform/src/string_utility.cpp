#include "ruvo/platform/string_utility.hpp"

#include <cstdlib>
#include <string_view>

namespace ruvo_plugin::utility {

namespace {

// toupper of the "C" locale, independent of whatever locale the host process has set.
constexpr unsigned ascii_upper(unsigned c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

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
    // The ampersand goes first so that the entities inserted afterwards stay intact.
    std::u16string result(text);
    replace_sub_string(true, result, u"&", u"&amp;");
    replace_sub_string(true, result, u"<", u"&lt;");
    replace_sub_string(true, result, u">", u"&gt;");
    replace_sub_string(true, result, u"'", u"&apos;");
    replace_sub_string(true, result, u"\"", u"&quot;");
    return result;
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
