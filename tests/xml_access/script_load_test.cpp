/*
 * Tests the two script readers: script_load collects items typed script_candidate into candidate
 * records, and rt_script_load takes one markup string from a root typed script_content. The
 * helpers read and markup_of each build a reader over the document, call parse once while checking
 * its result, and return what the getter then holds. This keeps each test down to a document and
 * its expected fields. The cases fix which items count, how the alternative text and its type are
 * chosen, the per-field length cuts, the cap of 101 records, and that a second parse returns false
 * while keeping the first result.
 */
#include "ruvo/xml_access/script_load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/xml_access/rt_script_load.hpp"

namespace {

using xml_access_library::rt_script_load;
using xml_access_library::script_load;

// Any failed parse expectation prints the document. expect_parsed lets a malformed input be
// checked for a false result while its (empty) records are still returned.
std::vector<script_load::candidate_data> read(const std::string& document,
                                              bool expect_parsed = true) {
    script_load reader(document);
    EXPECT_EQ(reader.parse(), expect_parsed) << document;
    return reader.get_candidate_data_array();
}

// The type attribute is what selects an item as a candidate entry; items without it or with
// another type are skipped.
std::string candidate(const std::string& body) {
    return "<item type=\"script_candidate\">" + body + "</item>";
}

TEST(ScriptLoad, ReadsCandidateEntriesOnly) {
    // Mixes a top-level candidate, a script_content item and an untyped item, both of which must
    // be ignored, and a candidate nested inside group, which shows that entries are found at any
    // depth. Escaped markup and &amp; in text come back decoded.
    const std::string document =
        "<itemlist>" +
        candidate(
            "<title>東京</title><comment>&lt;b&gt;capital&lt;/b&gt;</comment>"
            "<alternative type=\"url_jump_string\">https://example.org/?a=1&amp;b=2</alternative>"
            "<alternative_alias>map</alternative_alias><info>i1</info>") +
        "<item type=\"script_content\"><title>skipped</title></item>"
        "<item><title>no type, skipped</title></item>"
        "<group>" +
        candidate("<title></title>") + "</group></itemlist>";
    const auto records = read(document);
    // Two records: the top-level candidate and the one inside group, in document order.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].title, u"東京");
    EXPECT_EQ(records[0].comment, u"<b>capital</b>");
    EXPECT_EQ(records[0].alternative, u"https://example.org/?a=1&b=2");
    EXPECT_EQ(records[0].alternative_type, u"url_jump_string");
    EXPECT_EQ(records[0].alternative_alias, u"map");
    EXPECT_EQ(records[0].info, u"i1");
    EXPECT_EQ(records[1].title, u"");  // kept even with an empty title
}

TEST(ScriptLoad, AlternativeRule) {
    struct alternative_case {
        const char* element;
        std::u16string alternative;
        std::u16string type;
    };
    // The alternative text is kept only for definite_string and url_jump_string. research_function
    // and callbackonly_function keep the type but empty the text. A type in a different case, or
    // no type, leaves both empty. With two alternatives the first one decides, and with none both
    // stay empty.
    const std::vector<alternative_case> cases = {
        {R"(<alternative type="definite_string">text</alternative>)", u"text", u"definite_string"},
        {R"(<alternative type="url_jump_string">u</alternative>)", u"u", u"url_jump_string"},
        {R"(<alternative type="research_function">x</alternative>)", u"", u"research_function"},
        {R"(<alternative type="callbackonly_function">x</alternative>)", u"",
         u"callbackonly_function"},
        {R"(<alternative type="Definite_String">x</alternative>)", u"", u""},
        {R"(<alternative>x</alternative>)", u"", u""},
        {R"(<alternative type="definite_string">first</alternative><alternative
            type="research_function">second</alternative>)",
         u"first", u"definite_string"},
        {"", u"", u""},
    };
    for (const auto& c : cases) {
        // Every case shares the title t, so the title check shows that the alternative rule does
        // not disturb other fields.
        const auto records = read(candidate(std::string("<title>t</title>") + c.element));
        ASSERT_EQ(records.size(), 1u) << c.element;
        EXPECT_EQ(records[0].alternative, c.alternative) << c.element;
        EXPECT_EQ(records[0].alternative_type, c.type) << c.element;
        EXPECT_EQ(records[0].title, u"t") << c.element;
    }
}

TEST(ScriptLoad, FieldsAreCutToTheirLimits) {
    // Every field is over its cap: title 120 to 100, comment 20480 to 10240, alternative 600 to
    // 512, alias 150 to 100, info 70 to 64.
    const auto records = read(candidate(
        "<title>" + std::string(120, 't') + "</title><comment>" + std::string(20480, 'c') +
        "</comment><alternative type=\"definite_string\">" + std::string(600, 'a') +
        "</alternative><alternative_alias>" + std::string(150, 's') + "</alternative_alias><info>" +
        std::string(70, 'i') + "</info>"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].title, std::u16string(100, u't'));
    EXPECT_EQ(records[0].comment, std::u16string(10240, u'c'));
    EXPECT_EQ(records[0].alternative, std::u16string(512, u'a'));
    EXPECT_EQ(records[0].alternative_alias, std::u16string(100, u's'));
    EXPECT_EQ(records[0].info, std::u16string(64, u'i'));
}

TEST(ScriptLoad, KeepsAtMostHundredAndOneCandidates) {
    std::string document = "<itemlist>";
    // 150 candidates, with an "other" item after candidates 0, 10, 20 and so on. The records are
    // titled 0 to 100, so the skipped items take no slot and reading stops after the 101st
    // candidate.
    for (int i = 0; i < 150; ++i) {
        document += candidate("<title>" + std::to_string(i) + "</title>");
        if (i % 10 == 0) {
            document += "<item type=\"other\"/>";  // not counted
        }
    }
    const auto records = read(document + "</itemlist>");
    ASSERT_EQ(records.size(), 101u);
    EXPECT_EQ(records.front().title, u"0");
    EXPECT_EQ(records.back().title, u"100");
}

TEST(ScriptLoad, ParseOnceEmptyAndMalformed) {
    script_load reader("<itemlist>" + candidate("<title>a</title>") + "</itemlist>");
    // The second parse on the same reader returns false, yet the records from the first stay
    // available.
    ASSERT_TRUE(reader.parse());
    EXPECT_FALSE(reader.parse());
    ASSERT_EQ(reader.get_candidate_data_array().size(), 1u);

    // An empty itemlist parses with no records. Non-XML text fails to parse and also yields no
    // records.
    EXPECT_TRUE(read("<itemlist/>").empty());
    EXPECT_TRUE(read("syntax error at line 1\n", false).empty());
}

// The same pattern as read, for the markup reader.
std::u16string markup_of(const std::string& document, bool expect_parsed = true) {
    rt_script_load reader(document);
    EXPECT_EQ(reader.parse(), expect_parsed) << document;
    return reader.get_markuptext_data();
}

TEST(RtScriptLoad, ReadsTheFirstContentOfATypedRoot) {
    // The root must carry type script_content. The first content element in document order wins,
    // even one nested inside x ahead of a direct child. An untyped root, a script_candidate root
    // and a root with no content give an empty string, and an unclosed content makes parse false.
    EXPECT_EQ(markup_of("<item type=\"script_content\"><x><content>&lt;p&gt;hi&lt;/p&gt;</content>"
                        "</x><content>second</content></item>"),
              u"<p>hi</p>");
    EXPECT_EQ(markup_of("<item><content>x</content></item>"), u"");
    EXPECT_EQ(markup_of("<item type=\"script_candidate\"><content>x</content></item>"), u"");
    EXPECT_EQ(markup_of("<item type=\"script_content\"/>"), u"");
    EXPECT_EQ(markup_of("<item type=\"script_content\"><content>x</item>", false), u"");
}

TEST(RtScriptLoad, MarkupIsCutAndParsedOnce) {
    // 204800 characters are cut to 102400. A second parse returns false and leaves the cut markup
    // as it was.
    rt_script_load reader("<item type=\"script_content\"><content>" + std::string(204800, 'm') +
                          "</content></item>");
    ASSERT_TRUE(reader.parse());
    EXPECT_EQ(reader.get_markuptext_data(), std::u16string(102400, u'm'));
    EXPECT_FALSE(reader.parse());
    EXPECT_EQ(reader.get_markuptext_data().size(), 102400u);
}

}  // namespace
