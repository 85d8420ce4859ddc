/*
 * Implements the readers' value rules. text_value finds the first element named tag and cuts its
 * text, and flag_value and number_value build on it. One template parser serves both UTF-16 and
 * plain ASCII text, so number_from_text and number_from_ascii give the same result for the same
 * characters.
 */
#include "value_rules.hpp"

#include "ruvo/platform/string_utility.hpp"

namespace xml_access_library::detail {

void cut_to_limit(std::u16string& text, std::size_t limit) {
    ruvo_plugin::utility::cut_utf16_in_place(text, limit);
}

std::u16string text_value(const xml_access_utility& document,
                          const xml_access_utility::xml_element& scope, const std::u16string& tag,
                          std::size_t limit) {
    const auto element = document.get_node_by_tag_name(scope, tag);
    if (!element) {
        return {};
    }
    std::u16string text = document.get_node_text(*element);
    cut_to_limit(text, limit);
    return text;
}

bool flag_value(const xml_access_utility& document, const xml_access_utility::xml_element& scope,
                const std::u16string& tag) {
    return text_value(document, scope, tag) == u"true";
}

namespace {

// The number rule over code units of either width; ASCII reads the same in both.
template <typename Text>
std::int32_t parse_number(const Text& text) {
    using unit = typename Text::value_type;
    // The white space skipped here is the six C isspace characters, wider than XML's four.
    std::size_t i = 0;
    while (i < text.size() &&
           (text[i] == unit(' ') || text[i] == unit('\t') || text[i] == unit('\n') ||
            text[i] == unit('\v') || text[i] == unit('\f') || text[i] == unit('\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == unit('+') || text[i] == unit('-'))) {
        negative = text[i] == unit('-');
        ++i;
    }
    const std::size_t first_digit = i;
    // 2^31 = 2147483648 is the magnitude of INT32_MIN. Returning as soon as the magnitude grows
    // past it also keeps a long run of digits from overflowing the 64-bit accumulator.
    constexpr std::int64_t magnitude_limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= unit('0') && text[i] <= unit('9'); ++i) {
        magnitude = magnitude * 10 + (text[i] - unit('0'));
        if (magnitude > magnitude_limit) {
            return 0;
        }
    }
    // No digits at all ("" or "-") or any trailing character ("12 " or "1.5") gives 0.
    if (i == first_digit || i != text.size()) {
        return 0;
    }
    if (negative) {
        // Example: "-2147483648" reaches magnitude 2^31 and negates to INT32_MIN. "2147483648"
        // reaches the check below and reads as 0.
        return static_cast<std::int32_t>(-magnitude);
    }
    return magnitude == magnitude_limit ? 0 : static_cast<std::int32_t>(magnitude);
}

}  // namespace

std::int32_t number_from_text(const std::u16string& text) {
    return parse_number(text);
}

std::int32_t number_from_ascii(std::string_view text) {
    return parse_number(text);
}

std::int32_t number_value(const xml_access_utility& document,
                          const xml_access_utility::xml_element& scope, const std::u16string& tag) {
    return number_from_text(text_value(document, scope, tag));
}

std::int32_t version_value(const xml_access_utility& document,
                           const xml_access_utility::xml_element& scope,
                           const std::u16string& tag) {
    const std::int32_t version = number_value(document, scope, tag);
    // Example: "101" and "-3" both read as 0. A malformed text was already 0 from number_value.
    return (version < 0 || version > 100) ? 0 : version;
}

}  // namespace xml_access_library::detail
