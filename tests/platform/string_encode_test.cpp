/*
 * Tests the string_encode conversions between zero-terminated UTF-16 text and UTF-8 or Shift_JIS
 * bytes. The expected results show that conversion stops at the first zero unit and treats null as
 * empty text. Invalid input or an unknown encoding id gives an empty result, never a partial one.
 * The exception is WcharStringToString with a nonzero loss byte and a known encoding, which puts
 * that byte in place of each character it cannot map. UTF-8 cases are checked in both directions
 * and through the file-path variant. Shift_JIS cases are checked by encoding, and decoding is
 * tested on its own.
 */
#include "ruvo/platform/string_encode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ruvo_plugin::string_encode;

// A text in both forms. name becomes the test name, so it must be a unique identifier.
struct utf_case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class string_encode_utf8 : public testing::TestWithParam<utf_case> {};

TEST_P(string_encode_utf8, converts_both_ways) {
    const utf_case& c = GetParam();
    EXPECT_EQ(MultiByteUTF8ToWideChar(c.utf8.c_str()), c.utf16);
    EXPECT_EQ(WideCharToMultiByteUTF8(c.utf16.c_str()), c.utf8);
    // The file-path conversion must give exactly the same bytes as plain UTF-8, so it does no
    // normalisation either.
    EXPECT_EQ(WideCharToMultiByteFilePath(c.utf16.c_str()), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    texts, string_encode_utf8,
    testing::Values(utf_case{"empty", "", u""},
                    utf_case{"ascii", "plugin/a b.txt", u"plugin/a b.txt"},
                    utf_case{"japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", u"日本語"},
                    utf_case{"supplementary", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
                    // No normalisation: a decomposed kana stays decomposed.
                    utf_case{"decomposed", "\xE3\x81\x8B\xE3\x82\x99", u"\u304B\u3099"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(string_encode_utf8_decoding, invalid_bytes_give_empty_text) {
    // Each byte string is malformed in its own way. The second one shows that valid text before
    // the fault is not kept either.
    for (const char* bytes :
         {"\xC3\x28", "ok\xFF", "\xE3\x81", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        EXPECT_EQ(MultiByteUTF8ToWideChar(bytes), u"") << testing::PrintToString(bytes);
    }
}

TEST(string_encode_utf8_encoding, unpaired_surrogate_fails_unless_a_loss_byte_is_given) {
    // 0xD800 is a high surrogate with no low half after it, so the text has no UTF-8 form.
    const char16_t text[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(WideCharToMultiByteUTF8(text), "");
    // With a loss byte the same text converts, and only the unpaired unit is replaced.
    EXPECT_EQ(WcharStringToString(text, RUVO_ENCODING_UTF8, false, '?'), "a?b");
}

TEST(string_encode, null_text_gives_empty_result) {
    EXPECT_EQ(MultiByteUTF8ToWideChar(nullptr), u"");
    EXPECT_EQ(WideCharToMultiByteUTF8(nullptr), "");
    EXPECT_EQ(WideCharToMultiByteShiftJis(nullptr), "");
    EXPECT_EQ(StringToWcharString(nullptr, RUVO_ENCODING_MAC_JAPANESE), u"");
}

TEST(string_encode, text_stops_at_first_zero_unit) {
    // The units after the first zero are never read, and a leading zero gives empty text.
    const char16_t text[] = {u'a', u'b', 0, u'c', u'd', 0};
    EXPECT_EQ(WideCharToMultiByteUTF8(text), "ab");
    EXPECT_EQ(WideCharToMultiByteShiftJis(text), "ab");
    const char16_t leading_zero[] = {0, u'x', 0};
    EXPECT_EQ(WideCharToMultiByteUTF8(leading_zero), "");
}

TEST(string_encode, unknown_encoding_gives_empty_result) {
    // An encoding id the converters do not handle. Both directions give empty text, and a loss
    // byte does not change that.
    constexpr std::uint32_t unknown = 0x0600;
    EXPECT_EQ(StringToWcharString("abc", unknown), u"");
    EXPECT_EQ(WcharStringToString(u"abc", unknown, false, 0), "");
    EXPECT_EQ(WcharStringToString(u"abc", unknown, false, '?'), "");
}

// A text and the Shift_JIS bytes expected from it.
struct sjis_case {
    const char* name;
    std::u16string text;
    std::string bytes;
};

class string_encode_shift_jis : public testing::TestWithParam<sjis_case> {};

TEST_P(string_encode_shift_jis, encodes) {
    EXPECT_EQ(WideCharToMultiByteShiftJis(GetParam().text.c_str()), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    texts, string_encode_shift_jis,
    testing::Values(sjis_case{"ascii_kept", u"C:\\log~1.txt", "C:\\log~1.txt"},
                    sjis_case{"kanji", u"日本語", "\x93\xFA\x96\x7B\x8C\xEA"},
                    sjis_case{"halfwidth_katakana", u"ｱｲ", "\xB1\xB2"},
                    sjis_case{"nec_special", u"①", "\x87\x40"},
                    // The JIS forms of characters whose Windows code points differ.
                    sjis_case{"wave_dash", u"\u301C", "\x81\x60"},
                    sjis_case{"minus", u"\u2212", "\x81\x7C"}, sjis_case{"yen", u"\u00A5", "\x5C"},
                    sjis_case{"cent_pound_not", u"¢£¬", "\x81\x91\x81\x92\x81\xCA"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(string_encode_shift_jis_failure, unmappable_character_fails_whole_text) {
    // Any character without a Shift_JIS form empties the whole result: an accented letter, a
    // supplementary character or Hangul.
    EXPECT_EQ(WideCharToMultiByteShiftJis(u"ログé"), "");
    EXPECT_EQ(WideCharToMultiByteShiftJis(u"a\U0001F600b"), "");
    EXPECT_EQ(WideCharToMultiByteShiftJis(u"한"), "");
}

TEST(string_encode_shift_jis_failure, loss_byte_replaces_each_unmappable_character) {
    // The mappable katakana keep their bytes, and only é becomes the loss byte.
    EXPECT_EQ(WcharStringToString(u"ログé", RUVO_ENCODING_MAC_JAPANESE, false, '?'),
              "\x83\x8D\x83\x4F?");
    // A surrogate pair is one character and gets one loss byte.
    EXPECT_EQ(WcharStringToString(u"a\U0001F600b한", RUVO_ENCODING_MAC_JAPANESE, false, '_'),
              "a_b_");
}

TEST(string_encode_shift_jis_decoding, decodes_valid_and_rejects_broken_bytes) {
    EXPECT_EQ(StringToWcharString("\x93\xFA\x96\x7B\x8C\xEA ok", RUVO_ENCODING_MAC_JAPANESE),
              u"日本語 ok");
    EXPECT_EQ(StringToWcharString("ab\x81", RUVO_ENCODING_MAC_JAPANESE), u"");  // lone lead byte
    // A lead byte followed by a space is rejected as well, and the whole text gives empty output.
    EXPECT_EQ(StringToWcharString("\x81\x20", RUVO_ENCODING_MAC_JAPANESE), u"");
}

TEST(string_encode, long_text_converts_completely) {
    std::u16string text;
    // 20000 repeats of a 3-byte, a 1-byte and a 4-byte character, so the text is far longer than
    // any small buffer.
    for (int i = 0; i < 20000; ++i) {
        text += u"あa\U0001F600";
    }
    const std::string utf8 = WideCharToMultiByteUTF8(text.c_str());
    // 20000 × 8 = 160000 bytes, which shows that no part of the text was dropped.
    EXPECT_EQ(utf8.size(), 20000u * (3 + 1 + 4));
    EXPECT_EQ(MultiByteUTF8ToWideChar(utf8.c_str()), text);
}

}  // namespace
