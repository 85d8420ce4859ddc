// The answer documents are read by the input method: every test compares whole documents.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ruvo/plugin_framework/message2009.hpp"
#include "ruvo/plugin_framework/message_rt2010.hpp"
#include "ruvo/plugin_framework/message_rt_script.hpp"
#include "ruvo/plugin_framework/message_script.hpp"
#include "test_support.hpp"

namespace {

using ruvo_plugin::message2009;
using ruvo_plugin::message_rt2010;
using ruvo_plugin::message_rt_script;
using ruvo_plugin::message_script;

// Every document starts with the XML declaration followed by a blank line.
const std::string HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n";
const std::string ITEMLIST = HEAD + "<itemlist>\n";
const std::string END = "</itemlist>\n";

// The three elements that end each candidate item, in the order they are written, each indented by
// two tabs.
std::string numbers(int plugin_index, int candidate_index, int generation_id) {
    return "\t\t<plugin_index>" + std::to_string(plugin_index) + "</plugin_index>\n" +
           "\t\t<candidate_index>" + std::to_string(candidate_index) + "</candidate_index>\n" +
           "\t\t<generation_id>" + std::to_string(generation_id) + "</generation_id>\n";
}

// The error log goes to a temporary home for the test's lifetime. Its user folder exists, as the
// input method creates it; the log creates only its own folder below.
class error_log_home {
public:
    // home_ is declared before env_, so the folder exists before XDG_DATA_HOME points at it, and
    // env_ is destroyed before home_.
    error_log_home() : env_("XDG_DATA_HOME", home_.path().string()) {
        std::filesystem::create_directories(home_.path() / "ruvo/Preferences/RUVO30");
    }
    std::filesystem::path log_file() const {
        // The log file the error document is expected to write under the temporary home.
        return home_.path() / "ruvo/Preferences/RUVO30/Logs/ruvodirect_0.txt";
    }
    std::string log() const {
        // Empty when the log file was never created, so a test can check both an empty log and a
        // missing one.
        return std::filesystem::exists(log_file()) ? ruvo_test::read_text_file(log_file()) : "";
    }

private:
    ruvo_test::temp_folder home_;
    ruvo_test::scoped_env env_;
};

// ---------------------------------------------------------------------------------------------
// message2009

TEST(Message2009Document, CandidateWithEveryPartAndOneWithNone) {
    message2009 message;
    // Braced fields in order: title, comment, alternative target, alias, alternative type and
    // info.
    message.add_candidate({u"a<b 候補", u"&lt;", u"http://x/?a=1&b=2", u"Al'ias",
                           message2009::ALTERNATIVE_URL_JUMP, u"i\"nfo>"});
    message.add_candidate({});

    // Every text is escaped, an existing entity included. The empty candidate writes only the
    // three numbers, and candidate_index counts from 0. The generation id 4294967295 is written in
    // full as an unsigned value.
    EXPECT_EQ(message.make_xml_string_to_candidate(7, 4294967295u),
              ITEMLIST +
                  "\t<item type=\"candidate\">\n"
                  "\t\t<title>a&lt;b 候補</title>\n"
                  "\t\t<comment>&amp;lt;</comment>\n"
                  "\t\t<alternative type=\"url_jump_string\">\n"
                  "\t\t\t<target>http://x/?a=1&amp;b=2</target>\n"
                  "\t\t\t<alias>Al&apos;ias</alias>\n"
                  "\t\t</alternative>\n"
                  "\t\t<info>i&quot;nfo&gt;</info>\n"
                  "\t\t<plugin_index>7</plugin_index>\n"
                  "\t\t<candidate_index>0</candidate_index>\n"
                  "\t\t<generation_id>4294967295</generation_id>\n"
                  "\t</item>\n"
                  "\t<item type=\"candidate\">\n"
                  "\t\t<plugin_index>7</plugin_index>\n"
                  "\t\t<candidate_index>1</candidate_index>\n"
                  "\t\t<generation_id>4294967295</generation_id>\n"
                  "\t</item>\n" +
                  END);
}

TEST(Message2009Document, NoCandidatesIsAnEmptyList) {
    // With no candidates, the document is only the opening and closing itemlist tags.
    EXPECT_EQ(message2009().make_xml_string_to_candidate(0, 0), ITEMLIST + END);
}

struct alternative_case {
    const char* label;
    // The alternative type number passed to add_candidate.
    int type;
    std::u16string target;
    // The target expected in the stored candidate after add_candidate applies the rules of its
    // type.
    std::u16string stored;
    std::string element;  // empty: no alternative element
};

class Message2009Alternative : public testing::TestWithParam<alternative_case> {};

TEST_P(Message2009Alternative, IsStoredAndWrittenByItsType) {
    const alternative_case& c = GetParam();
    message2009 message;
    message.add_candidate({u"t", u"", c.target, u"", c.type, u""});

    ASSERT_EQ(message.get_candidates().size(), 1u);
    // The stored candidate is checked as well as the document, because a rejected web address is
    // stored as empty text.
    EXPECT_EQ(message.get_candidates()[0].alternative, c.stored);
    EXPECT_EQ(message.make_xml_string_to_candidate(1, 2),
              ITEMLIST + "\t<item type=\"candidate\">\n\t\t<title>t</title>\n" + c.element +
                  numbers(1, 0, 2) + "\t</item>\n" + END);
}

// 7 + 505 = 512 units, exactly the longest web address that is kept.
const std::u16string URL_512 = u"http://" + std::u16string(505, u'u');

// Type 0 is cut to 512 units. Type 1 is kept only when it starts with lower-case http and has at
// most 512 units; otherwise it is stored empty and not written. Types 2 and 3 are written, type 3
// even at 600 units. An unknown type keeps its target but writes no element, and an empty target
// writes none either.
INSTANTIATE_TEST_SUITE_P(
    Types, Message2009Alternative,
    testing::Values(
        alternative_case{"definite", 0, u"abc", u"abc",
                         "\t\t<alternative type=\"definite_string\">\n"
                         "\t\t\t<target>abc</target>\n\t\t</alternative>\n"},
        alternative_case{"definite_cut", 0, std::u16string(513, u'd'), std::u16string(512, u'd'),
                         "\t\t<alternative type=\"definite_string\">\n\t\t\t<target>" +
                             std::string(512, 'd') + "</target>\n\t\t</alternative>\n"},
        alternative_case{"url_exactly_http", 1, u"http", u"http",
                         "\t\t<alternative type=\"url_jump_string\">\n"
                         "\t\t\t<target>http</target>\n\t\t</alternative>\n"},
        alternative_case{"url_512", 1, URL_512, URL_512,
                         "\t\t<alternative type=\"url_jump_string\">\n\t\t\t<target>http://" +
                             std::string(505, 'u') + "</target>\n\t\t</alternative>\n"},
        alternative_case{"url_513", 1, URL_512 + u"u", u"", ""},
        alternative_case{"url_upper_case", 1, u"HTTP://example", u"", ""},
        alternative_case{"url_short", 1, u"htt", u"", ""},
        alternative_case{"url_ftp", 1, u"ftp://example", u"", ""},
        alternative_case{"research", 2, u"x<", u"x<",
                         "\t\t<alternative type=\"research_function\">\n"
                         "\t\t\t<target>x&lt;</target>\n\t\t</alternative>\n"},
        alternative_case{"callbackonly", 3, std::u16string(600, u'c'), std::u16string(600, u'c'),
                         "\t\t<alternative type=\"callbackonly_function\">\n\t\t\t<target>" +
                             std::string(600, 'c') + "</target>\n\t\t</alternative>\n"},
        alternative_case{"unknown_type", 7, u"z", u"z", ""},
        alternative_case{"empty_target", 0, u"", u"", ""}),
    [](const testing::TestParamInfo<alternative_case>& case_info) {
        return case_info.param.label;
    });

// Limits in UTF-16 units: 100 for title and alias, 10240 for comment and text, 64 for info and
// error.
TEST(Message2009Limits, ValuesAreCutToTheirLimits) {
    message2009 message;
    message.add_candidate({std::u16string(101, u't'), std::u16string(10241, u'c'), u"",
                           std::u16string(101, u'a'), 0, std::u16string(65, u'i')});
    message.set_text(std::u16string(10241, u'x'));
    message.set_error(std::u16string(65, u'e'));

    const message2009::candidate& stored = message.get_candidates().at(0);
    EXPECT_EQ(stored.title, std::u16string(100, u't'));
    EXPECT_EQ(stored.comment, std::u16string(10240, u'c'));
    EXPECT_EQ(stored.alternative_alias, std::u16string(100, u'a'));
    EXPECT_EQ(stored.info, std::u16string(64, u'i'));
    EXPECT_EQ(message.get_text(), std::u16string(10240, u'x'));
    EXPECT_EQ(message.get_error(), std::u16string(64, u'e'));
}

TEST(Message2009Limits, CutsNeverSplitASurrogatePair) {
    // Each text holds an emoji whose first half would be the last unit its limit keeps.
    const auto across = [](std::size_t limit) {
        return std::u16string(limit - 1, u'x') + u"\U0001F600" + u"tail";
    };
    const auto kept = [](std::size_t limit) { return std::u16string(limit - 1, u'x'); };
    message2009 message;
    message.add_candidate({across(100), across(10240), across(512), across(100), 0, across(64)});
    message2009::candidate temporary{across(100), u"", across(512), u"", 0, u""};
    // The candidate passed as an rvalue is cut by the same rules.
    message.add_candidate(std::move(temporary));
    message.set_text(across(10240));
    message.set_error(across(64));

    const message2009::candidate& stored = message.get_candidates().at(0);
    EXPECT_EQ(stored.title, kept(100));
    EXPECT_EQ(stored.comment, kept(10240));
    EXPECT_EQ(stored.alternative, kept(512));
    EXPECT_EQ(stored.alternative_alias, kept(100));
    EXPECT_EQ(stored.info, kept(64));
    EXPECT_EQ(message.get_candidates().at(1).title, kept(100));
    EXPECT_EQ(message.get_candidates().at(1).alternative, kept(512));
    EXPECT_EQ(message.get_text(), kept(10240));
    EXPECT_EQ(message.get_error(), kept(64));
    // The texts keep their UTF-8 form in the document instead of vanishing.
    EXPECT_NE(message.make_xml_string_to_candidate(0, 0).find("<info>" + std::string(63, 'x')),
              std::string::npos);

    // A web address longer than the limit is still dropped, also when a cut at the limit
    // would have split a pair and left exactly 512 units.
    message2009 web;
    // 4 + 507 + 2 + 1 = 514 units, more than the 512 allowed.
    web.add_candidate({u"t", u"", u"http" + std::u16string(507, u'x') + u"\U0001F600" + u"x", u"",
                       message2009::ALTERNATIVE_URL_JUMP, u""});
    EXPECT_EQ(web.get_candidates().at(0).alternative, u"");
}

TEST(Message2009Limits, TheHundredAndFirstCandidateIsDropped) {
    message2009 message;
    for (int index = 0; index < 101; ++index) {
        // Titles c0 to c9 repeat, since only the count matters here.
        message.add_candidate({u"c" + std::u16string(1, static_cast<char16_t>(u'0' + index % 10)),
                               u"", u"", u"", 0, u""});
    }
    EXPECT_EQ(message.get_candidates().size(), 100u);

    const std::string document = message.make_xml_string_to_candidate(3, 4);
    // The item with index 99 is followed directly by the closing itemlist tag.
    EXPECT_NE(document.find(numbers(3, 99, 4) + "\t</item>\n" + END), std::string::npos);
    EXPECT_EQ(document.find("<candidate_index>100</candidate_index>"), std::string::npos);
}

TEST(Message2009ReturnType, FollowsErrorThenThroughThenContent) {
    // Cases that set a message up in different ways, each with the return type it should give.
    const struct {
        const char* label;
        std::function<void(message2009&)> fill;
        int expected;
    } cases[] = {
        {"fresh", [](message2009&) {}, 2},
        {"through_out_of_range", [](message2009& m) { m.set_through(5); }, 2},
        {"through_minus_one_kept", [](message2009& m) { m.set_through(-1); }, 2},
        {"candidate", [](message2009& m) { m.add_candidate({}); }, 0},
        {"text", [](message2009& m) { m.set_text(u"t"); }, 0},
        {"empty_text", [](message2009& m) { m.set_text(u""); }, 2},
        {"through_1", [](message2009& m) { m.set_through(1); }, 3},
        {"through_1_with_candidate",
         [](message2009& m) {
             m.add_candidate({});
             m.set_through(1);
         },
         3},
        {"through_0_with_text",
         [](message2009& m) {
             m.set_text(u"t");
             m.set_through(0);
         },
         2},
        {"through_1_then_invalid",
         [](message2009& m) {
             m.set_through(1);
             m.set_through(2);
         },
         3},
        {"error_wins",
         [](message2009& m) {
             m.add_candidate({});
             m.set_through(1);
             m.set_error(u"");
         },
         1},
    };
    // The results are 0 for content, 1 for an error, 2 for nothing to answer and 3 for
    // pass-through. An error of any text wins over everything. set_through(1) gives 3 and
    // set_through(0) gives 2 even with content. Other values leave the earlier setting in place,
    // so 1 followed by 2 still gives 3, and empty text counts as no content.
    for (const auto& c : cases) {
        message2009 message;
        c.fill(message);
        EXPECT_EQ(message.get_return_type(), c.expected) << c.label;
    }
}

TEST(Message2009Document, TextDocument) {
    message2009 message;
    // Without text the item holds no string element. In this document the closing item tag has no
    // indent.
    EXPECT_EQ(message.make_xml_string_to_text(),
              ITEMLIST + "\t<item type=\"text\">\n</item>\n" + END);
    message.set_text(u"温度 > 30\"");
    EXPECT_EQ(message.make_xml_string_to_text(),
              ITEMLIST +
                  "\t<item type=\"text\">\n\t\t<string>温度 &gt; 30&quot;</string>\n</item>\n" +
                  END);
}

TEST(Message2009Document, ErrorDocumentIsLoggedWhenItHasAText) {
    error_log_home home;
    message2009 message;
    // An error document without text has no string element.
    EXPECT_EQ(message.make_xml_string_to_error_and_output_log(),
              HEAD + "<itemlist>\n\t<item type=\"error\"></item>\n</itemlist>\n");
    EXPECT_EQ(home.log(), "") << "an empty error text is not logged";

    message.set_error(u"timeout error.");
    // The string element follows the opening item tag on the same line.
    EXPECT_EQ(
        message.make_xml_string_to_error_and_output_log(),
        ITEMLIST + "\t<item type=\"error\">\t\t<string>timeout error.</string>\n</item>\n" + END);
    const std::string log = home.log();
    ASSERT_NE(log.find('\t'), std::string::npos) << "nothing was logged";
    // Only the part from the first tab is compared, because the text before it is not fixed by
    // this test. The entry puts the message in brackets and ends with CR LF.
    EXPECT_EQ(log.substr(log.find('\t')), "\t[timeout error.]\r\n");
}

// ---------------------------------------------------------------------------------------------
// message_script

struct script_case {
    const char* label;
    std::u16string type_word;
    // The alternative type given as a word, not as a number.
    std::u16string target;
    std::string element;
};

class MessageScriptAlternative : public testing::TestWithParam<script_case> {};

TEST_P(MessageScriptAlternative, OnlyDefiniteAndWebTargetsAreWritten) {
    const script_case& c = GetParam();
    message_script message;
    // Braced fields in order: title, comment, target, alias, type word and info.
    message.add_candidate({u"t", u"", c.target, u"al", c.type_word, u""});
    EXPECT_EQ(message.make_xml_string_to_candidate(5, 6),
              ITEMLIST + "\t<item type=\"candidate\">\n\t\t<title>t</title>\n" + c.element +
                  numbers(5, 0, 6) + "\t</item>\n" + END);
}

// Only the exact words definite_string and url_jump_string write an element, and url_jump_string
// only for a target starting with lower-case http, https included. The words are case-sensitive,
// and research and callbackonly words write nothing.
INSTANTIATE_TEST_SUITE_P(
    TypeWords, MessageScriptAlternative,
    testing::Values(
        script_case{"definite", u"definite_string", u"d&d",
                    "\t\t<alternative type=\"definite_string\">\n\t\t\t<target>d&amp;d</target>\n"
                    "\t\t\t<alias>al</alias>\n\t\t</alternative>\n"},
        script_case{"url", u"url_jump_string", u"https://example",
                    "\t\t<alternative type=\"url_jump_string\">\n"
                    "\t\t\t<target>https://example</target>\n"
                    "\t\t\t<alias>al</alias>\n\t\t</alternative>\n"},
        script_case{"url_not_http", u"url_jump_string", u"Http://example", ""},
        script_case{"research", u"research_function", u"r", ""},
        script_case{"callbackonly", u"callbackonly_function", u"c", ""},
        script_case{"upper_case_word", u"Definite_String", u"d", ""},
        script_case{"no_word", u"", u"d", ""},
        script_case{"no_target", u"definite_string", u"", ""}),
    [](const testing::TestParamInfo<script_case>& case_info) { return case_info.param.label; });

// message_script keeps 150 candidates and titles of 300 units, so the message2009 limits do not
// apply to it.
TEST(MessageScript, KeepsEverythingAndReportsCandidates) {
    message_script message;
    EXPECT_EQ(message.get_return_type(), 2);
    for (int index = 0; index < 150; ++index) {
        message.add_candidate({std::u16string(300, u'l'), u"", u"", u"", u"", u""});
    }
    EXPECT_EQ(message.get_return_type(), 0);
    ASSERT_EQ(message.get_candidates().size(), 150u);
    EXPECT_EQ(message.get_candidates()[149].title.size(), 300u);
    EXPECT_NE(
        message.make_xml_string_to_candidate(0, 0).find("<candidate_index>149</candidate_index>"),
        std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// RT contents documents

std::string contents(const std::string& content) {
    // Wraps the content of the markup document built by both RT classes.
    return HEAD + "<contents>\n" + content + "</contents>\n";
}

// Type 1 is written as DRT, and types 0 and 2 as XHTML. Markup ends at its first NUL, and markup
// that is empty from the start writes no content element. The bundle and the script class must
// give the same documents.
TEST(RtContentsDocument, MarkupTypeWordsAndEscaping) {
    const struct {
        int type;
        std::u16string markup;
        std::string expected;
    } cases[] = {
        {1, u"<p>辞書</p>",
         contents("<content><string>&lt;p&gt;辞書&lt;/p&gt;</string><type>DRT</type></content>")},
        {0, u"a&b", contents("<content><string>a&amp;b</string><type>XHTML</type></content>")},
        {2, u"x", contents("<content><string>x</string><type>XHTML</type></content>")},
        {1, std::u16string(u"ab\0cd", 5),
         contents("<content><string>ab</string><type>DRT</type></content>")},
        {1, u"", contents("")},
        {0, std::u16string(u"\0abc", 4), contents("")},
    };
    for (const auto& c : cases) {
        message_rt2010 bundle;
        bundle.set_markuptext({c.markup, c.type});
        EXPECT_EQ(bundle.make_xml_string_to_markuptext(1, 2), c.expected);
        message_rt_script script;
        script.set_markuptext({c.markup, c.type});
        EXPECT_EQ(script.make_xml_string_to_markuptext(1, 2), c.expected);
    }
}

TEST(RtContentsDocument, BundleMarkupIsCutScriptMarkupIsNot) {
    // One unit over the 102400 limit that the bundle applies.
    const std::u16string markup(102401, u'm');
    message_rt2010 bundle;
    bundle.set_markuptext({markup, 0});
    message_rt_script script;
    script.set_markuptext({markup, 0});

    EXPECT_EQ(bundle.get_markuptext().text.size(), 102400u);
    EXPECT_EQ(script.get_markuptext().text.size(), 102401u);
    EXPECT_EQ(bundle.make_xml_string_to_markuptext(0, 0),
              contents("<content><string>" + std::string(102400, 'm') +
                       "</string><type>XHTML</type></content>"));
    EXPECT_EQ(script.make_xml_string_to_markuptext(0, 0),
              contents("<content><string>" + std::string(102401, 'm') +
                       "</string><type>XHTML</type></content>"));
}

TEST(MessageRt2010, CutsNeverSplitASurrogatePair) {
    message_rt2010 bundle;
    // 102399 + 2 = 102401 units. A cut at 102400 would split the pair, so 102399 are kept.
    bundle.set_markuptext({std::u16string(102399, u'm') + u"\U0001F600", 0});
    // 63 + 2 = 65 units, more than the limit of 64, so the pair goes and 63 units remain.
    bundle.set_error(std::u16string(63, u'e') + u"\U0001F600");
    EXPECT_EQ(bundle.get_markuptext().text, std::u16string(102399, u'm'));
    EXPECT_EQ(bundle.make_xml_string_to_markuptext(0, 0),
              contents("<content><string>" + std::string(102399, 'm') +
                       "</string><type>XHTML</type></content>"));
    EXPECT_NE(bundle.make_xml_string_to_error_and_output_log().find(std::string(63, 'e')),
              std::string::npos);
}

TEST(MessageRt2010, ReturnTypeFollowsErrorThenThroughThenMarkup) {
    const struct {
        const char* label;
        std::function<void(message_rt2010&)> fill;
        int expected;
    } cases[] = {
        {"fresh", [](message_rt2010&) {}, 2},
        {"markup",
         [](message_rt2010& m) {
             m.set_markuptext({u"x", 0});
         },
         0},
        {"markup_after_nul",
         [](message_rt2010& m) {
             // Builds a two-unit markup from a pointer and a count, so the text starts with NUL
             // and counts as empty.
             m.set_markuptext({{u"\0x", 2}, 0});
         },
         2},
        {"through_0",
         [](message_rt2010& m) {
             m.set_markuptext({u"x", 0});
             m.set_through(0);
         },
         2},
        {"through_1", [](message_rt2010& m) { m.set_through(1); }, 3},
        {"through_9", [](message_rt2010& m) { m.set_through(9); }, 2},
        {"error",
         [](message_rt2010& m) {
             m.set_through(1);
             m.set_error(u"e");
         },
         1},
    };
    for (const auto& c : cases) {
        message_rt2010 message;
        c.fill(message);
        EXPECT_EQ(message.get_return_type(), c.expected) << c.label;
    }

    // The script class starts with 2 and reports content once markup is set.
    message_rt_script script;
    EXPECT_EQ(script.get_return_type(), 2);
    script.set_markuptext({u"x", 1});
    EXPECT_EQ(script.get_return_type(), 0);
}

TEST(MessageRt2010, ErrorDocumentIsCutAndNotLogged) {
    error_log_home home;
    message_rt2010 message;
    // 71 units are cut to 64, the < and 63 e. Escaping comes after the cut, so the written string
    // is longer than 64 characters.
    message.set_error(u"<" + std::u16string(70, u'e'));
    EXPECT_EQ(message.get_error().size(), 64u);
    EXPECT_EQ(message.make_xml_string_to_error_and_output_log(),
              ITEMLIST + "\t<item type=\"error\">\t\t<string>&lt;" + std::string(63, 'e') +
                  "</string>\n</item>\n" + END);
    // Unlike the message2009 error document, this one creates no log file.
    EXPECT_FALSE(std::filesystem::exists(home.log_file()));
}

}  // namespace
