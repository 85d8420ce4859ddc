/*
 * Tests xml_access_utility, the layer beneath the readers. Its constructor refuses documents over
 * 10485760 bytes, get_root_node parses on demand and returns the document node, and the tag, list,
 * text and attribute getters work on the handles it returns. failure_text turns a thrown
 * std::runtime_error into its message, so tests can compare the exact texts in SIZE_FAILURE,
 * PARSE_FAILURE and INDEX_FAILURE, and text_of reads the first element named t. The cases cover
 * encodings, entity handling with nothing loaded beyond the given bytes, limits on attributes per
 * tag and on nesting depth, whitespace rules for text, and handles staying usable while the
 * utility lives.
 */
#include "ruvo/xml_access/xml_access_utility.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruvo/xml_access/rt_script_load.hpp"
#include "ruvo/xml_access/rt_script_preference.hpp"
#include "ruvo/xml_access/script_load.hpp"
#include "ruvo/xml_access/script_preference.hpp"
#include "ruvo/xml_access/setup_info.hpp"
#include "test_support.hpp"

namespace {

using xml_access_library::xml_access_utility;

// The exact messages thrown by, in order, the constructor for an oversized document, get_root_node
// for a malformed one, and get_node_by_node_list for an index past the end.
constexpr char SIZE_FAILURE[] = "xml_access_utility_impl::xml_access_utility_impl() : failed";
constexpr char PARSE_FAILURE[] = "xml_access_utility::get_root_node() : failed 2";
constexpr char INDEX_FAILURE[] = "xml_access_utility::get_node_by_node_list() : failed";

// Runs f and returns the text of the std::runtime_error it throws ("" when it throws none).
std::string failure_text(const std::function<void()>& f) {
    // Only std::runtime_error is caught; any other exception leaves the function and fails the
    // test.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

// The text of the first element named tag in document.
std::u16string text_of(const std::string& document, const std::u16string& tag = u"t") {
    xml_access_utility xml(document);
    const auto root = xml.get_root_node();
    const auto element = xml.get_node_by_tag_name(*root, tag);
    // The marker string tells a missing element apart from an element with empty text.
    return element ? xml.get_node_text(*element) : u"<no element>";
}

TEST(XmlAccessUtility, SizeLimitIsTenMebibytes) {
    const std::size_t limit = 10485760;
    // "<r>" and "</r>" take 7 bytes, so this document is exactly the limit and is accepted. The
    // one byte inserted next makes it the limit plus one, and the constructor throws.
    std::string document = "<r>" + std::string(limit - 7, 'x') + "</r>";
    ASSERT_EQ(document.size(), limit);
    EXPECT_EQ(failure_text([&] { xml_access_utility xml(document); }), "");
    document.insert(3, "x");
    EXPECT_EQ(failure_text([&] { xml_access_utility xml(document); }), SIZE_FAILURE);
}

TEST(XmlAccessUtility, DocumentOfTheLimitParses) {
    // One text node of nearly the whole limit.
    const std::string document = "<r>" + std::string(10485760 - 7, 'x') + "</r>";
    xml_access_utility xml(document);
    const auto root = xml.get_root_node();
    const auto r = xml.get_node_by_tag_name(*root, u"r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(xml.get_node_text(*r).size(), 10485760u - 7);
}

TEST(XmlAccessUtility, EveryReaderConstructorRaisesTheSizeFailure) {
    const std::string oversized(10485761, ' ');
    using xml_access_library::rt_script_load;
    using xml_access_library::rt_script_preference;
    using xml_access_library::ruvo_plugin_setup_info;
    using xml_access_library::script_load;
    using xml_access_library::script_preference;
    // Each reader's constructor fails with the utility's size message, before any parse call.
    const std::vector<std::function<void()>> constructors = {
        [&] { ruvo_plugin_setup_info reader(oversized); },
        [&] { script_preference reader(oversized); },
        [&] { rt_script_preference reader(oversized); },
        [&] { script_load reader(oversized); },
        [&] { rt_script_load reader(oversized); },
    };
    for (std::size_t i = 0; i < constructors.size(); ++i) {
        EXPECT_EQ(failure_text(constructors[i]), SIZE_FAILURE) << "reader " << i;
    }
}

TEST(XmlAccessUtility, MalformedDocumentsAreRefusedQuietlyAndAgain) {
    // Empty or blank input, plain text, an unclosed or mismatched tag, two roots, a repeated
    // attribute, invalid UTF-8, an unknown encoding, a character reference to 0 and a bad entity
    // name.
    const std::vector<std::string> malformed = {
        "",
        "   ",
        "plain text",
        "Can't locate object method \"new\" at runner.pl line 3.\n",
        "<r>",
        "<r><a></r>",
        "<r/><s/>",
        "<r a='1' a='2'/>",
        "<r>\xff\xfe</r>",                                     // not UTF-8
        "<?xml version=\"1.0\" encoding=\"x-nothing\"?><r/>",  // unknown encoding
        "<r>&#0;</r>",
        "<r>&bad name;</r>",
    };
    for (const auto& document : malformed) {
        xml_access_utility xml(document);
        testing::internal::CaptureStderr();
        // Calling get_root_node twice shows that a failed parse is reported again with the same
        // message and is never taken as success.
        EXPECT_EQ(failure_text([&] { xml.get_root_node(); }), PARSE_FAILURE) << document;
        EXPECT_EQ(failure_text([&] { xml.get_root_node(); }), PARSE_FAILURE) << document;
        // The parser writes nothing to stderr for these failures.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << document;
    }
}

TEST(XmlAccessUtility, ElementsByTagNameInDocumentOrder) {
    xml_access_utility xml(
        "<r><a id='1'><a id='2'/></a><b><a id='3'/></b><A id='x'/><p:a xmlns:p='u' id='4'/></r>");
    const auto root = xml.get_root_node();
    const auto list = xml.get_node_list_by_name_tag(*root, u"a");
    ASSERT_EQ(xml.get_node_list_length(*list), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto element = xml.get_node_by_node_list(*list, i);
        EXPECT_EQ(xml.get_node_attribute_text(*element, u"id"),
                  std::u16string(1, static_cast<char16_t>(u'1' + i)));
    }
    // Valid indices are 0 to length minus 1; index 3 throws.
    EXPECT_EQ(failure_text([&] { xml.get_node_by_node_list(*list, 3); }), INDEX_FAILURE);

    // The name as written, prefix included.
    const auto prefixed = xml.get_node_by_tag_name(*root, u"p:a");
    ASSERT_NE(prefixed, nullptr);
    EXPECT_EQ(xml.get_node_attribute_text(*prefixed, u"id"), u"4");

    // The starting element takes part in its own search.
    const auto outer = xml.get_node_by_node_list(*list, 0);
    // The starting element takes part in its own search: the outer a matches itself first, and its
    // list holds both itself and its child.
    const auto same = xml.get_node_by_tag_name(*outer, u"a");
    EXPECT_EQ(xml.get_node_attribute_text(*same, u"id"), u"1");
    EXPECT_EQ(xml.get_node_list_length(*xml.get_node_list_by_name_tag(*outer, u"a")), 2u);
    // A missing name gives nullptr from the single lookup and an empty list from the list lookup.
    EXPECT_EQ(xml.get_node_by_tag_name(*root, u"missing"), nullptr);
    EXPECT_EQ(xml.get_node_list_length(*xml.get_node_list_by_name_tag(*root, u"missing")), 0u);
}

TEST(XmlAccessUtility, TagNamesMatchAsWrittenWhereverTheParserKeepsThem) {
    // Names with a declared prefix, an undeclared one, a default namespace, none, and names the
    // parser holds that no element bears (an attribute's, a prefix alone).
    xml_access_utility xml(
        "<r xmlns:p='urn:p' id='1'><a/><p:a/><q:a/><b xmlns='urn:d'><a/></b>"
        "<\xe6\x97\xa5/><x:y:z/><p/></r>");
    const auto root = xml.get_root_node();
    const struct {
        std::u16string tag;
        std::uint32_t count;
    } cases[] = {
        {u"a", 2},     {u"p:a", 1}, {u"q:a", 1}, {u"\u65e5", 1}, {u"x:y:z", 1},
        {u"b", 1},     {u"p", 1},   {u"r", 1},   {u"id", 0},     {u"q", 0},
        {u"urn:p", 0}, {u"y:z", 0}, {u"z", 0},   {u"c", 0},      {u"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml.get_node_list_length(*xml.get_node_list_by_name_tag(*root, c.tag)), c.count)
            << std::string(c.tag.begin(), c.tag.end());
    }
}

TEST(XmlAccessUtility, TextContent) {
    struct text_case {
        const char* content;  // of the element t
        std::u16string expected;
    };
    // Character and predefined references are decoded, and undeclared ones stay as written.
    // Blank-only text gives an empty string, while spaces around other text are kept. Comments and
    // processing instructions drop out, child texts are joined in order, and CDATA comes back
    // literally.
    const std::vector<text_case> cases = {
        {"&lt;&#x41;", u"<A"},
        {"a &lt; b &amp;&amp; c &#65;&#x42;", u"a < b && c AB"},
        {"   \n\t ", u""},
        {" 5", u" 5"},
        {" 5 ", u" 5 "},
        {"x<!--c-->y<b>z</b>", u"xyz"},
        {"<?pi data?>a", u"a"},
        {"\n  <a>1</a>\n  <b>2</b>\n", u"12"},
        {"<![CDATA[<m>&amp; ]]>", u"<m>&amp; "},
        {"<![CDATA[  ]]>", u"  "},
        {"&undeclared;", u"&undeclared;"},
        {"a&x;b&y;", u"a&x;b&y;"},
        {"&quot;&apos;&gt;", u"\"'>"},
        // Blank text beside a reference belongs to the sentence and stays; a space written as
        // a reference stays too.
        {" &lt; ", u" < "},
        {"&quot;a b&quot; &amp; c", u"\"a b\" & c"},
        {"&lt; &gt;", u"< >"},
        {"&#32;", u" "},
        {"\xe6\x97\xa5\xe6\x9c\xac &#x1F600;", u"日本 \U0001F600"},
        {"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(std::string("<r><t>") + c.content + "</t></r>"), c.expected) << c.content;
    }
}

TEST(XmlAccessUtility, BlankTextIsLayoutOnlyBetweenElementsAndTagEnds) {
    // Blank runs longer than the parser hands over at once come in several pieces.
    const std::string long_blank(700, ' ');
    const struct {
        std::string content;  // of the element t
        std::u16string expected;
    } cases[] = {
        {"\n  <!--c-->\n  <a>1</a>\n", u"1"},
        {"<a>1</a>\n<?p?>\n<b>2</b>", u"12"},
        {"\r\n<a>1</a>\r\n", u"1"},
        {"<![CDATA[x]]>  <a/>", u"x"},
        {"  ", u""},
        {long_blank + "<a>1</a>" + long_blank, u"1"},
        // Blank text that turns out to lead into text or a reference is part of it.
        {"<a/>  &amp;  <b/>", u"  &  "},
        {"&#32;  <a>1</a>", u"   1"},
        {"<a>1</a> \xe6\x97\xa5", u"1 日"},
        {long_blank + "x", std::u16string(long_blank.size(), u' ') + u"x"},
        {long_blank + "&lt;" + long_blank,
         std::u16string(long_blank.size(), u' ') + u"<" + std::u16string(long_blank.size(), u' ')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of("<r><t>" + c.content + "</t></r>"), c.expected)
            << c.content.substr(0, 40);
    }
}

TEST(XmlAccessUtility, DocumentNodeHasNoTextAndLendsTheRootAttributes) {
    // The handle from get_root_node is the document node. Its text is empty, and attribute lookups
    // on it answer from the root element.
    xml_access_utility xml("<?xml version='1.0'?><!--c--><root type='script_content'>x</root>");
    const auto root = xml.get_root_node();
    EXPECT_EQ(xml.get_node_text(*root), u"");
    EXPECT_EQ(xml.get_node_attribute_text(*root, u"type"), u"script_content");
    EXPECT_TRUE(xml.check_node_attribute(*root, u"type", u"script_content"));
}

TEST(XmlAccessUtility, Attributes) {
    xml_access_utility xml(
        "<r><e a='v' empty='' x:q='p' xmlns:x='urn:x' refs='1&amp;2&#x41;&unknown;'/></r>");
    const auto root = xml.get_root_node();
    const auto e = xml.get_node_by_tag_name(*root, u"e");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(xml.get_node_attribute_text(*e, u"a"), u"v");
    EXPECT_EQ(xml.get_node_attribute_text(*e, u"x:q"), u"p");
    EXPECT_EQ(xml.get_node_attribute_text(*e, u"q"), u"");
    EXPECT_EQ(xml.get_node_attribute_text(*e, u"xmlns:x"), u"urn:x");
    EXPECT_EQ(xml.get_node_attribute_text(*e, u"refs"), u"1&2A&unknown;");
    // The check is an exact, case-sensitive comparison, and an absent attribute compares as empty
    // text.
    EXPECT_TRUE(xml.check_node_attribute(*e, u"a", u"v"));
    EXPECT_FALSE(xml.check_node_attribute(*e, u"a", u"V"));
    EXPECT_FALSE(xml.check_node_attribute(*e, u"a", u"vv"));
    EXPECT_TRUE(xml.check_node_attribute(*e, u"empty", u""));
    EXPECT_TRUE(xml.check_node_attribute(*e, u"absent", u""));
    EXPECT_FALSE(xml.check_node_attribute(*e, u"absent", u"v"));
}

TEST(XmlAccessUtility, EncodingFromByteOrderMarkOrDeclaration) {
    const std::string body = "<r><t>\xe6\x97\xa5\xe6\x9c\xac</t></r>";  // 日本 in UTF-8
    // The two UTF-16 forms are built from the char16_t literal, each behind its own byte-order
    // mark.
    std::string utf16le = "\xff\xfe", utf16be = "\xfe\xff";
    for (char16_t unit : u"<r><t>日本</t></r>") {
        // The range-for over the literal includes its terminating zero, which must not be encoded.
        if (unit == 0) {
            break;
        }
        // Little-endian puts the low byte first, big-endian the high byte.
        utf16le += {static_cast<char>(unit & 0xff), static_cast<char>(unit >> 8)};
        utf16be += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xff)};
    }
    // UTF-8 without and with a BOM, and UTF-16 in both byte orders recognised by their BOM. The
    // last two documents are decoded by their encoding declaration.
    const std::vector<std::string> documents = {
        body,
        "\xef\xbb\xbf" + body,
        utf16le,
        utf16be,
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r><t>\x93\xfa\x96\x7b</t></r>",
        "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><r><t>\xc6\xfc\xcb\xdc</t></r>",
    };
    for (std::size_t i = 0; i < documents.size(); ++i) {
        EXPECT_EQ(text_of(documents[i]), u"日本") << "document " << i;
    }
}

// The document's UTF-16LE form with a byte-order mark.
std::string utf16le_of(const std::string& ascii) {
    std::string bytes = "\xff\xfe";
    for (char c : ascii) {
        bytes += {c, '\0'};
    }
    return bytes;
}

// A start tag <r a0='0' a1='1' ...> with `count` attributes.
std::string tag_with_attributes(std::size_t count, const std::string& name = "r",
                                const std::string& end = ">") {
    std::string tag = "<" + name;
    for (std::size_t i = 0; i < count; ++i) {
        tag += " a" + std::to_string(i) + (i % 2 ? "='>" : "=\"'") + std::to_string(i) +
               (i % 2 ? "'" : "\"");
    }
    return tag + end;
}

bool parses(const std::string& document) {
    // True when neither construction nor parsing throws.
    return failure_text([&] {
               xml_access_utility xml(document);
               xml.get_root_node();
           }) == "";
}

TEST(XmlAccessUtility, StartTagsHoldAtMost256Attributes) {
    const std::string fake = tag_with_attributes(300, "x", "/>");
    std::string single_quoted_fake = "<x";
    for (int i = 0; i < 300; ++i) {
        single_quoted_fake += " b" + std::to_string(i) + "='>'";
    }
    single_quoted_fake += "/>";
    const struct {
        std::string document;
        bool accepted;
    } cases[] = {
        {tag_with_attributes(256, "r", "/>"), true},
        {tag_with_attributes(257, "r", "/>"), false},
        {"<r>" + tag_with_attributes(256, "s", "/>") + tag_with_attributes(256, "s") + "</s></r>",
         true},
        {"<r>text" + tag_with_attributes(257, "s") + "</s></r>", false},
        {tag_with_attributes(60000, "r", "/>"), false},  // seconds of parsing before the limit
        {utf16le_of(tag_with_attributes(256, "r", "/>")), true},
        {utf16le_of(tag_with_attributes(257, "r", "/>")), false},
        // What only looks like a tag is no tag.
        {"<r><!--" + fake + "--></r>", true},
        {"<r><![CDATA[" + fake + "]]></r>", true},
        {"<?pi " + fake + "?><r/>", true},
        {"<!DOCTYPE r [<!-- " + fake + " --><!ENTITY e \"" + single_quoted_fake + "\">]><r/>",
         true},
        {"<r>&lt;" + fake.substr(1) + "</r>", true},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(parses(entry.document), entry.accepted) << entry.document.substr(0, 80);
    }
    // The readers refuse such a document like any other that is not well formed.
    xml_access_library::script_preference reader("<plugin><name>n</name>" +
                                                 tag_with_attributes(257, "x", "/>") + "</plugin>");
    EXPECT_FALSE(reader.parse());
}

TEST(XmlAccessUtility, HugeNodesAreAcceptedButNotDeepNesting) {
    const std::string big(10000001, 'x');  // more than libxml2 takes by default in one node
    // A comment or a CDATA section of 10000001 characters parses, and the CDATA text comes back at
    // full length.
    xml_access_utility comment("<r><!--" + big + "--><t>ok</t></r>");
    const auto comment_root = comment.get_root_node();
    EXPECT_EQ(comment.get_node_text(*comment.get_node_by_tag_name(*comment_root, u"t")), u"ok");
    xml_access_utility cdata("<r><t><![CDATA[" + big + "]]></t></r>");
    const auto cdata_root = cdata.get_root_node();
    EXPECT_EQ(cdata.get_node_text(*cdata.get_node_by_tag_name(*cdata_root, u"t")).size(),
              big.size());

    const auto nested = [](std::size_t depth) {
        std::string document;
        for (std::size_t i = 0; i < depth; ++i) {
            document += "<a>";
        }
        for (std::size_t i = 0; i < depth; ++i) {
            document += "</a>";
        }
        return document;
    };
    // Nesting 257 elements deep parses, while 258 and deeper is refused.
    EXPECT_TRUE(parses(nested(257)));
    EXPECT_FALSE(parses(nested(258)));
    EXPECT_FALSE(parses(nested(200000)));
}

TEST(XmlAccessUtility, NothingOutsideTheBytesIsLoaded) {
    ruvo_test::temp_folder folder;
    const std::string secret = "file://" + (folder / "secret.txt").string();
    const std::string external_dtd = "file://" + (folder / "outside.dtd").string();
    ruvo_test::write_text_file(folder / "secret.txt", "SECRET");
    ruvo_test::write_text_file(folder / "outside.dtd",
                               "<!ENTITY leak \"SECRET\"><!ATTLIST r type CDATA \"SECRET\">");

    // An external general entity stays a reference written as it stands.
    EXPECT_EQ(text_of("<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r><t>&x;</t></r>"),
              u"&x;");
    // External DTD and external parameter entity: neither declarations nor defaults arrive.
    const std::vector<std::string> documents = {
        "<!DOCTYPE r SYSTEM \"" + external_dtd + "\"><r><t>&leak;</t></r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + external_dtd + "\"> %p;]><r><t>&leak;</t></r>",
    };
    for (const auto& document : documents) {
        xml_access_utility xml(document);
        const auto root = xml.get_root_node();
        EXPECT_EQ(xml.get_node_attribute_text(*root, u"type"), u"") << document;
        EXPECT_EQ(xml.get_node_text(*xml.get_node_by_tag_name(*root, u"t")), u"&leak;") << document;
    }
}

TEST(XmlAccessUtility, DeclaredEntitiesAreNotExpanded) {
    // Each level would multiply the text tenfold; references stay references.
    std::string dtd = "<!ENTITY e0 \"lol\">";
    // Ten levels, each holding ten references to the level below, would expand e9 to 3 times 10 to
    // the ninth characters. The test expects both references to stay as written and the read to
    // finish within five seconds.
    for (int level = 1; level < 10; ++level) {
        dtd += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            dtd += "&e" + std::to_string(level - 1) + ";";
        }
        dtd += "\">";
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text_of("<!DOCTYPE r [" + dtd + "]><r><t>&e9;&e0;</t></r>"), u"&e9;&e0;");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(XmlAccessUtility, HandlesOutliveNothingButTheirDocument) {
    xml_access_utility xml("<r><a>1</a></r>");
    auto root = xml.get_root_node();
    auto list = xml.get_node_list_by_name_tag(*root, u"a");
    auto element = xml.get_node_by_node_list(*list, 0);
    // Dropping the root and list handles leaves the element handle usable, because the tree
    // belongs to the utility object.
    root.reset();
    list.reset();
    EXPECT_EQ(xml.get_node_text(*element), u"1");
    // A later get_root_node returns the same tree.
    const auto again = xml.get_root_node();
    EXPECT_EQ(xml.get_node_text(*xml.get_node_by_tag_name(*again, u"a")), u"1");
}

}  // namespace
