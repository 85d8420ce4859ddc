/*
 * Tests the utf8 helpers: strict validation, decoding that moves the position only over a whole
 * character, a check for text that XML can carry, encoding of a single code point checked by a
 * round trip through the decoder, and parsing of numeric character references given without the &
 * and ;.
 */
#include "ruvo/platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace utf8 = ruvo_plugin::utf8;

TEST(utf8_test, only_well_formed_utf8_is_valid) {
    struct {
        const char* text;
        bool valid;
    } const cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},          // U+00E9
        {"\xE6\x97\xA5", true},      // U+65E5
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\x80", false},
        {"\xC3", false},
        {"\xC3\x28", false},
        {"\xC1\xBF", false},              // overlong U+007F
        {"\xE0\x9F\xBF", false},          // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},      // overlong U+FFFF
        {"\xED\xA0\x80", false},          // surrogate U+D800
        {"\xF4\x90\x80\x80", false},      // U+110000
        {"\xF8\x88\x80\x80\x80", false},  // five-byte form
        {"\xFF", false},
        {"ok\xE6\x97", false},  // truncated at the end
    };
    for (const auto& c : cases) {
        // The input is printed escaped, because many cases hold bytes that cannot be printed.
        EXPECT_EQ(utf8::is_valid(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

TEST(utf8_test, decoding_advances_only_over_a_whole_character) {
    // Worked positions: a takes one byte to 1, the next character three bytes to 4, and the emoji
    // four bytes to 8. The trailing lead byte has no continuation, so decoding fails and the
    // position stays at 8.
    const std::string text = "a\xE6\x97\xA5\xF0\x9F\x98\x80\xE6";
    std::size_t position = 0;
    EXPECT_EQ(utf8::decode_next(text, position), U'a');
    EXPECT_EQ(utf8::decode_next(text, position), U'\u65E5');
    EXPECT_EQ(utf8::decode_next(text, position), U'\U0001F600');
    EXPECT_EQ(position, 8u);
    EXPECT_EQ(utf8::decode_next(text, position), std::nullopt);
    EXPECT_EQ(position, 8u);
}

TEST(utf8_test, xml_text_excludes_what_xml_cannot_carry) {
    // Tab, newline and carriage return are the only control characters that are allowed.
    EXPECT_TRUE(utf8::is_xml_text("tab\tline\ncr\r\xEF\xBF\xBD"));
    EXPECT_FALSE(utf8::is_xml_text(std::string("nul\0", 4)));
    EXPECT_FALSE(utf8::is_xml_text("bell\x07"));
    EXPECT_FALSE(utf8::is_xml_text("\xEF\xBF\xBE"));  // U+FFFE
    EXPECT_FALSE(utf8::is_xml_text("\xEF\xBF\xBF"));  // U+FFFF
    // An incomplete sequence is not XML text.
    EXPECT_FALSE(utf8::is_xml_text("\xC3"));
}

TEST(utf8_test, encoding_round_trips_and_refuses_what_has_no_form) {
    // The list holds the first and last code points of each encoded width, and U+0000, which
    // append encodes even though is_xml_text rejects it.
    for (const char32_t c :
         {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
        std::string out;
        ASSERT_TRUE(utf8::append(out, c));
        std::size_t position = 0;
        EXPECT_EQ(utf8::decode_next(out, position), c);
        EXPECT_EQ(position, out.size());
    }
    std::string out;
    EXPECT_FALSE(utf8::append(out, 0xD800));
    EXPECT_FALSE(utf8::append(out, 0x110000));
    // A refused code point leaves the output untouched.
    EXPECT_EQ(out, "");
}

TEST(utf8_test, character_references) {
    // The cases show the rules: decimal after #, hex after a lower-case #x with digits in either
    // case, leading zeros allowed, overflow rejected rather than wrapped, and zero, surrogates and
    // values above U+10FFFF rejected. A hex digit in a decimal reference, or any named entity,
    // gives nullopt.
    struct {
        const char* name;
        std::optional<char32_t> value;
    } const cases[] = {
        {"#65", U'A'},
        {"#x41", U'A'},
        {"#x6e5", U'\u06E5'},
        {"#x6E5", U'\u06E5'},
        {"#0000065", U'A'},
        {"#x10FFFF", U'\U0010FFFF'},
        {"#1114111", U'\U0010FFFF'},
        {"#x110000", std::nullopt},
        {"#99999999999999999999", std::nullopt},
        {"#0", std::nullopt},
        {"#xD800", std::nullopt},
        {"#X41", std::nullopt},  // XML writes the x in lower case
        {"#", std::nullopt},
        {"#x", std::nullopt},
        {"#4a", std::nullopt},
        {"#x4g", std::nullopt},
        {"amp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::parse_character_reference(c.name), c.value) << c.name;
    }
}

}  // namespace
