/*
 * Tests the string_utility helpers: length cuts that keep surrogate pairs whole, ASCII-only case
 * changes, XML escaping on its own and combined with UTF-8 output, replacement of control
 * characters, replacing, deleting and finding substrings, URL encoding and decoding, decimal
 * formatting of int and upper-case hex digests. Most tests run a table of inputs and expected
 * outputs, and they stream the input or limit into the failure message.
 */
#include "ruvo/platform/string_utility.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

#include "ruvo/platform/sha_hash.hpp"
#include "ruvo/platform/string_encode.hpp"

namespace {

using namespace ruvo_plugin::utility;

TEST(string_utility_cut, never_splits_a_surrogate_pair) {
    const std::u16string emoji = u"\U0001F600";
    // Each case gives a text, a limit in UTF-16 units and the longest prefix within the limit that
    // does not end inside a surrogate pair.
    const struct {
        std::u16string text;
        std::size_t limit;
        std::u16string expected;
    } cases[] = {
        {u"abc", 5, u"abc"},
        {u"abc", 3, u"abc"},
        {u"abc", 2, u"ab"},
        {u"abc", 0, u""},
        {u"ab" + emoji, 3, u"ab"},          // the limit falls inside the pair
        {u"ab" + emoji, 4, u"ab" + emoji},  // the pair ends at the limit
        {u"ab" + emoji + u"c", 4, u"ab" + emoji},
        {emoji, 1, u""},
        {std::u16string(u"a\xD800") + u"b", 2, u"a\xD800"},  // an unpaired half is kept as is
        {u"a\xDC00\xDC00", 2, u"a\xDC00"},
    };
    // The three entry points must agree on every case: a cut copy, the kept length alone, and the
    // cut made in place.
    for (const auto& c : cases) {
        EXPECT_EQ(cut_utf16(c.text, c.limit), c.expected) << c.limit;
        EXPECT_EQ(utf16_cut_length(c.text, c.limit), c.expected.size());
        std::u16string in_place = c.text;
        cut_utf16_in_place(in_place, c.limit);
        EXPECT_EQ(in_place, c.expected);
    }
}

TEST(string_utility_case, changes_ascii_letters_only) {
    // Bytes above 0x7F, here a UTF-8 é, pass through unchanged. Only a to z are changed.
    EXPECT_EQ(toupper_string(std::string("abz AZ09_\xC3\xA9")), "ABZ AZ09_\xC3\xA9");
    // Latin-1 letters and the full-width a stay lower case, so only ASCII letters are mapped.
    EXPECT_EQ(toupper_string(std::u16string(u"az\u00E4\u00FF\uFF41")), u"AZ\u00E4\u00FF\uFF41");
}

TEST(string_utility_case, is_same_extensions_compares_whole_strings) {
    // The comparison ignores ASCII case but covers the whole string, so a file name does not match
    // its bare extension.
    EXPECT_TRUE(is_same_extensions(u".bundle", u".BUNDLE"));
    EXPECT_TRUE(is_same_extensions(u"Plugin.Py", u"plugin.pY"));
    EXPECT_FALSE(is_same_extensions(u"a.py", u".py"));
    EXPECT_FALSE(is_same_extensions(u".pl", u".py"));
}

TEST(string_utility_xml, ampersand_is_escaped_first) {
    EXPECT_EQ(convert_xml_entity(u"a<b>&'\"c"), u"a&lt;b&gt;&amp;&apos;&quot;c");
    // An existing entity is escaped again. This holds only if & is replaced before the other
    // characters; otherwise the & written for < would itself become &amp;.
    EXPECT_EQ(convert_xml_entity(u"&lt;"), u"&amp;lt;");
    EXPECT_EQ(convert_xml_entity(u"<<"), u"&lt;&lt;");
    EXPECT_EQ(convert_xml_entity(u"日本"), u"日本");
}

// Longer than the writer's buffer, with every width of UTF-8 and every escaped character.
std::u16string long_mixed_text() {
    // Stops at the first length of 3000 units or more.
    std::u16string text;
    while (text.size() < 3000) {
        text += u"説明 <a href='x'>&amp;</a> \"q\" \u00E9\u07FF\u0800\uFFFF \U0001F600";
    }
    return text;
}

TEST(string_utility_xml, append_escaped_utf8_is_escaping_then_converting) {
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"", ""},
        {u"a<b>&'\"c", "a&lt;b&gt;&amp;&apos;&quot;c"},
        {u"&lt;", "&amp;lt;"},
        {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u"\U0001F600&", "\xF0\x9F\x98\x80&amp;"},
        {std::u16string(u"a<\0b\xD800", 5), "a&lt;"},  // the text ends at its first NUL
    };
    for (const auto& [text, expected] : cases) {
        // The output starts non-empty, which shows that the helper appends and does not replace.
        std::string out = "kept";
        EXPECT_TRUE(append_xml_escaped_utf8(out, text)) << testing::PrintToString(text);
        EXPECT_EQ(out, "kept" + expected) << testing::PrintToString(text);
    }
    const std::u16string text = long_mixed_text();
    std::string out;
    ASSERT_TRUE(append_xml_escaped_utf8(out, text));
    // The long text must match escaping first and then converting, so buffer boundaries that fall
    // inside entities or multi-unit characters lose nothing.
    EXPECT_EQ(
        out, ruvo_plugin::string_encode::WideCharToMultiByteUTF8(convert_xml_entity(text).c_str()));
}

TEST(string_utility_xml, append_escaped_utf8_appends_nothing_for_an_unpaired_surrogate) {
    // These texts have a lone high surrogate, a lone low surrogate, a high surrogate followed by a
    // non-surrogate, and reversed halves, placed first, in the middle or at the end.
    const std::vector<std::u16string> texts = {
        {0xD800},
        {u'a', 0xDC00, u'b'},
        {0xD83D, u'<'},
        {0xDE00, 0xD83D},
        long_mixed_text() + char16_t{0xD83D},  // found after the first buffer was written
        long_mixed_text() + char16_t{0xDE00},
    };
    for (const auto& text : texts) {
        std::string out = "kept";
        EXPECT_FALSE(append_xml_escaped_utf8(out, text)) << text.size();
        // The output must be left exactly as it was, so text already appended for earlier chunks
        // is taken back as well.
        EXPECT_EQ(out, "kept") << text.size();
    }
}

TEST(string_utility_control, become_spaces) {
    // Units below 0x20, tab included, and 0x7F become spaces. 0x80 and higher are kept.
    const std::u16string text = {u'a', 0x01, u'\t', 0x1F, u'b', 0x7F, 0x80, u'c'};
    EXPECT_EQ(convert_control_character(text),
              std::u16string({u'a', u' ', u' ', u' ', u'b', u' ', 0x80, u'c'}));
}

struct replace_case {
    bool all;
    std::u16string text, search, replacement, expected;
};

TEST(string_utility_sub_strings, replace) {
    // Without all, only the first occurrence is replaced. An empty search changes nothing in
    // either mode, and an empty replacement removes each occurrence.
    const std::vector<replace_case> cases = {
        {false, u"a-b-c", u"-", u"+", u"a+b-c"}, {true, u"a-b-c", u"-", u"+", u"a+b+c"},
        {true, u"aaa", u"a", u"aa", u"aaaaaa"},  // replacement holding the search is not rescanned
        {true, u"abab", u"ab", u"", u""},        {true, u"abc", u"x", u"y", u"abc"},
        {true, u"abc", u"", u"y", u"abc"},       {false, u"abc", u"", u"y", u"abc"},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        replace_sub_string(c.all, text, c.search, c.replacement);
        EXPECT_EQ(text, c.expected) << testing::PrintToString(c.text);
    }
}

TEST(string_utility_sub_strings, delete_rescans_from_start) {
    struct delete_case {
        bool all;
        std::u16string text, search, expected;
    };
    // With all, deletion repeats until no occurrence is left. In xaaabbby, removing the middle ab
    // leaves xaabby, then xaby, then xy, after three removals.
    const std::vector<delete_case> cases = {
        {false, u"abab", u"ab", u"ab"},    {true, u"abab", u"ab", u""},
        {true, u"aabb", u"ab", u""},  // removing one occurrence forms the next
        {true, u"xaaabbby", u"ab", u"xy"}, {true, u"abc", u"", u"abc"},
        {true, u"abc", u"d", u"abc"},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        delete_sub_string(c.all, text, c.search);
        EXPECT_EQ(text, c.expected) << testing::PrintToString(c.text);
    }
}

TEST(string_utility_sub_strings, find_ranges) {
    using list = std::vector<std::u16string>;
    // With the last argument false, only the text between the markers is returned. With true, the
    // markers are kept.
    EXPECT_EQ(find_sub_string_range_all(u"x[a]y[b]", u"[", u"]", false), (list{u"a", u"b"}));
    EXPECT_EQ(find_sub_string_range_all(u"x[a]y[b]", u"[", u"]", true), (list{u"[a]", u"[b]"}));
    // A range whose closing marker never comes is dropped.
    EXPECT_EQ(find_sub_string_range_all(u"[a][b", u"[", u"]", false), (list{u"a"}));
    EXPECT_EQ(find_sub_string_range_all(u"[]", u"[", u"]", false), (list{u""}));
    // Scanning resumes after the closing text, and the closing text is searched after the
    // opening one.
    EXPECT_EQ(find_sub_string_range_all(u"<%a%><%b", u"<%", u"%>", true), (list{u"<%a%>"}));
    // Equal markers: the first ## opens, the second closes, and the third opens a range that never
    // closes, so only a is found.
    EXPECT_EQ(find_sub_string_range_all(u"##a##b##", u"##", u"##", false), (list{u"a"}));
    // With both markers empty, nothing is found.
    EXPECT_EQ(find_sub_string_range_all(u"abc", u"", u"", false), list{});
    // An empty opening marker matches at the scan position, so the text is split at each comma.
    // Nothing closes after the last comma, so there is no third entry.
    EXPECT_EQ(find_sub_string_range_all(u"a,b,", u"", u",", false), (list{u"a", u"b"}));
}

TEST(string_utility_url, encode) {
    // Each byte except - . and _ becomes % with two upper-case hex digits, letters and digits
    // included, and a space becomes +.
    EXPECT_EQ(url_encode("a"), "%61");
    EXPECT_EQ(url_encode("a b"), "%61+%62");
    EXPECT_EQ(url_encode("-._"), "-._");
    EXPECT_EQ(url_encode("Z9~/"), "%5A%39%7E%2F");
    EXPECT_EQ(url_encode("\xE3\x81\x82"), "%E3%81%82");
    EXPECT_EQ(url_encode(std::string("\0", 1)), "%00");
    EXPECT_EQ(url_encode(""), "");
}

TEST(string_utility_url, decode) {
    // A % decodes only when the characters after it parse as a non-negative hex value. Otherwise
    // the text is copied unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%41", "A"},     {"+", " "},      {"a%2Bb", "a+b"}, {"%e3%81%82", "\xE3\x81\x82"},
        {"%4", "%4"},                      // fewer than two characters after the percent sign
        {"100%", "100%"}, {"%zz", "%zz"},  // not hexadecimal
        {"%4g1", "%4g1"},  // only one character consumed; decoding resumes after both
        {"%%41", "%%41"}, {"% 1", "\x01"},  // strtol skips the blank
        {"%-1", "%-1"},                     // a negative value is no byte
        {"-._x", "-._x"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(url_decode(text), expected) << text;
    }
}

TEST(string_utility_url, every_byte_survives_a_round_trip) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    const std::string encoded = url_encode(bytes);
    // No raw space may remain, because + stands for a space in the encoded form.
    EXPECT_EQ(encoded.find(' '), std::string::npos);
    EXPECT_EQ(url_decode(encoded), bytes);
}

TEST(string_utility_integer, decimal_text) {
    EXPECT_EQ(convert_integer_to_string(0), u"0");
    EXPECT_EQ(convert_integer_to_string(-42), u"-42");
    // INT_MIN is included because its magnitude does not fit in an int.
    EXPECT_EQ(convert_integer_to_string(INT_MAX), u"2147483647");
    EXPECT_EQ(convert_integer_to_string(INT_MIN), u"-2147483648");
}

TEST(string_utility_sha_hash, known_vectors) {
    // The last input is a million bytes, so the digest runs over many blocks. The failure message
    // shows only the first 20 bytes of the input.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"The quick brown fox jumps over the lazy dog", "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const auto& [bytes, digest] : cases) {
        EXPECT_EQ(create_sha_hash(bytes), digest) << bytes.substr(0, 20);
    }
}

TEST(string_utility_sha_hash, empty_input_gives_empty_result_and_bytes_are_hashed_verbatim) {
    // An empty input gives an empty string, not the digest of no bytes.
    EXPECT_EQ(create_sha_hash(""), "");
    const std::string digest = create_sha_hash(std::string("\0\xFF", 2));
    EXPECT_TRUE(std::regex_match(digest, std::regex("[0-9A-F]{40}"))) << digest;
    // A NUL and a 0xFF byte must both be hashed. The digest differs from that of NUL alone, so the
    // byte after the NUL was read.
    EXPECT_NE(digest, create_sha_hash(std::string("\0", 1)));
}

}  // namespace
