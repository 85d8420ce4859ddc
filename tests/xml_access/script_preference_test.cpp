/*
 * Tests the plugin preference readers script_preference and rt_script_preference, which parse a
 * plugin description into one record of texts, two version numbers and two flags. The read helper
 * constructs a reader, parses once while checking the result, and returns the record. The cases
 * fix that the first element of a name in document order wins even when it is nested. They also
 * fix that texts are cut by UTF-16 code units without splitting a surrogate pair, and that
 * versions outside 0 to 100 or with trailing characters become zero. Absent elements, second
 * parses and malformed documents leave the record at its defaults.
 */
#include "ruvo/xml_access/script_preference.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/xml_access/rt_script_preference.hpp"

namespace {

using xml_access_library::rt_script_preference;
using xml_access_library::script_preference;

script_preference::plugin_preference_data read(const std::string& document,
                                               bool expect_parsed = true) {
    script_preference reader(document);
    EXPECT_EQ(reader.parse(), expect_parsed) << document;
    return reader.get_plugin_preference_data();
}

// Builds a long run of a multi-byte UTF-8 sequence for the length tests.
std::string repeat(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// name appears first inside info and again at top level. The nested one comes first in document
// order and is the one read, so a field is taken from its first match anywhere below the root, not
// only from a direct child.
const char FULL_DOCUMENT[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plugin>
  <info><name>Dictionary &amp; more</name></info>
  <name>second name, ignored</name>
  <name_short>Dict</name_short>
  <description>Looks words up.</description>
  <copyright>(c) 2009 Someone</copyright>
  <major_version>2</major_version>
  <minor_version>15</minor_version>
  <preference>true</preference>
  <callback>true</callback>
</plugin>)";

TEST(ScriptPreference, ReadsEveryField) {
    const auto data = read(FULL_DOCUMENT);
    EXPECT_EQ(data.name, u"Dictionary & more");
    EXPECT_EQ(data.name_short, u"Dict");
    EXPECT_EQ(data.description, u"Looks words up.");
    EXPECT_EQ(data.copyright, u"(c) 2009 Someone");
    EXPECT_EQ(data.major_version, 2);
    EXPECT_EQ(data.minor_version, 15);
    EXPECT_TRUE(data.preference);
    EXPECT_TRUE(data.callback);
}

TEST(ScriptPreference, TextsAreCutInCodeUnits) {
    const auto data =
        read("<p><name>" + std::string(150, 'n') + "</name><name_short>" + std::string(17, 's') +
             "</name_short><description>" + repeat("\xe3\x81\x82", 300) +  // あ, one code unit each
             "</description><copyright>" + repeat("\xf0\x9f\x98\x80", 200) +  // two code units each
             "</copyright></p>");
    EXPECT_EQ(data.name, std::u16string(100, u'n'));
    EXPECT_EQ(data.name_short, std::u16string(16, u's'));
    EXPECT_EQ(data.description, std::u16string(256, u'あ'));
    std::u16string emoji;
    for (int i = 0; i < 128; ++i) {
        emoji += u"\U0001F600";
    }
    EXPECT_EQ(data.copyright, emoji);  // 256 code units, 128 characters

    // A cut through a surrogate pair takes the whole pair off.
    const auto odd =
        read("<p><name_short>x" + repeat("\xf0\x9f\x98\x80", 10) + "</name_short></p>");
    EXPECT_EQ(odd.name_short, u"x" + emoji.substr(0, 14));
}

TEST(ScriptPreference, VersionsOutsideZeroToHundredBecomeZero) {
    // 100 and 0 are kept. 101 and -1 are out of range and become 0. Trailing characters ("3 ",
    // "3.0") give 0, while a leading space or a plus sign is accepted.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"100", 100}, {"0", 0}, {"101", 0}, {"-1", 0}, {"3 ", 0}, {" 3", 3}, {"+3", 3}, {"3.0", 0},
    };
    for (const auto& [text, expected] : cases) {
        const auto data = read("<p><major_version>" + text + "</major_version><minor_version>" +
                               text + "</minor_version></p>");
        EXPECT_EQ(data.major_version, expected) << "'" << text << "'";
        EXPECT_EQ(data.minor_version, expected) << "'" << text << "'";
    }
}

TEST(ScriptPreference, AbsentElementsLeaveTheRecordEmpty) {
    // Only preference is present, so every other field keeps its default: false, empty or 0.
    const auto data = read("<p><preference>true</preference></p>");
    EXPECT_TRUE(data.preference);
    EXPECT_FALSE(data.callback);
    EXPECT_EQ(data.name, u"");
    EXPECT_EQ(data.major_version, 0);

    // A root with no children parses and leaves the whole record at its defaults.
    const auto empty = read("<p/>");
    EXPECT_EQ(empty.name, u"");
    EXPECT_EQ(empty.name_short, u"");
    EXPECT_FALSE(empty.preference);
}

TEST(ScriptPreference, ParsesOnlyOnceAndFailsWithoutTouchingTheRecord) {
    script_preference reader(FULL_DOCUMENT);
    ASSERT_TRUE(reader.parse());
    // The second parse fails but does not clear the record filled by the first.
    EXPECT_FALSE(reader.parse());
    EXPECT_EQ(reader.get_plugin_preference_data().name, u"Dictionary & more");

    // An unclosed root makes parse false and the record stays at its defaults.
    const auto broken = read("<p><name>x</name>", false);
    EXPECT_EQ(broken.name, u"");
    EXPECT_EQ(broken.major_version, 0);
}

TEST(RtScriptPreference, ReadsItsFieldsAndIgnoresTheOthers) {
    rt_script_preference reader(FULL_DOCUMENT);
    ASSERT_TRUE(reader.parse());
    const auto data = reader.get_plugin_preference_data();
    EXPECT_EQ(data.name, u"Dictionary & more");
    EXPECT_EQ(data.description, u"Looks words up.");
    EXPECT_EQ(data.copyright, u"(c) 2009 Someone");
    EXPECT_EQ(data.major_version, 2);
    EXPECT_EQ(data.minor_version, 15);
    // The document has no elements for these two fields, so they stay 0.
    EXPECT_EQ(data.content_type, 0);
    EXPECT_EQ(data.language_type, 0);
    EXPECT_TRUE(data.preference);
    // Like the other readers, this one parses only once.
    EXPECT_FALSE(reader.parse());
}

TEST(RtScriptPreference, LimitsRangesAndMalformedInput) {
    // The same 100-unit name cap and version range apply here: 101 becomes 0, while 100 is kept.
    rt_script_preference reader("<p><name>" + std::string(150, 'n') +
                                "</name><major_version>101</major_version>"
                                "<minor_version>100</minor_version></p>");
    ASSERT_TRUE(reader.parse());
    const auto data = reader.get_plugin_preference_data();
    EXPECT_EQ(data.name, std::u16string(100, u'n'));
    EXPECT_EQ(data.major_version, 0);
    EXPECT_EQ(data.minor_version, 100);

    // The unclosed name makes parse false, and the record's name stays empty.
    rt_script_preference broken("<p><name>x</p>");
    EXPECT_FALSE(broken.parse());
    EXPECT_EQ(broken.get_plugin_preference_data().name, u"");
}

}  // namespace
