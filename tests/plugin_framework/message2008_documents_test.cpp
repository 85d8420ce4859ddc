// The answers of 2008 bundles, read from the message library's objects and written as item
// lists; every test compares whole documents.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruvo/plugin_framework/get_message2008_info_rapper.hpp"
#include "test_support.hpp"

namespace {

using ruvo_plugin::get_message2008_info_rapper;

// Every expected document is ITEMLIST, then its items, then END. An empty list is therefore just
// the two joined, with nothing between them.
const std::string ITEMLIST = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n<itemlist>\n";
const std::string END = "</itemlist>\n";

// Each helper passes UTF-16 text as a pointer plus its length cast to uint32, and treats 0 as
// success. An ASSERT_EQ inside a void helper leaves only the helper, so the calling test goes on
// after a failed add.
void add_hyoki(ruvo_plugin_message_run_processing& message, const std::u16string& text) {
    ASSERT_EQ(message.add_candidate_hyoki(text.data(), static_cast<std::uint32_t>(text.size())), 0);
}
void add_comment(ruvo_plugin_message_run_processing& message, const std::u16string& text) {
    ASSERT_EQ(message.add_candidate_comment(text.data(), static_cast<std::uint32_t>(text.size())),
              0);
}
// The type number picks the alternative's kind. As ListsAreReadWhole shows, 0 reads back as
// definite_string and 1 as url_jump_string.
void add_alternative(ruvo_plugin_message_run_processing& message, const std::u16string& text,
                     int type) {
    ASSERT_EQ(message.add_candidate_alternative(text.data(),
                                                static_cast<std::uint32_t>(text.size()), type),
              0);
}
// Unlike the add helpers, this returns the status so each test asserts it at the call site.
std::int32_t set_error(ruvo_plugin_message_run_processing& message, const std::u16string& shown,
                       const std::u16string& logged) {
    return message.set_error(shown.data(), static_cast<std::uint32_t>(shown.size()), logged.data(),
                             static_cast<std::uint32_t>(logged.size()));
}

// The error log goes to a temporary home; its user folder exists, as the input method creates it.
class Message2008Documents : public testing::Test {
protected:
    // The Preferences/RUVO30 folder is created before any message is processed, so only the Logs
    // part below it is left for the library to produce.
    void SetUp() override {
        std::filesystem::create_directories(home_.path() / "ruvo/Preferences/RUVO30");
    }
    // Gives an empty string when no log file was written, so a test compares text instead of
    // failing on a missing file.
    std::string log() const {
        const auto file = home_.path() / "ruvo/Preferences/RUVO30/Logs/ruvodirect_0.txt";
        return std::filesystem::exists(file) ? ruvo_test::read_text_file(file) : "";
    }

    // Members are built in declaration order, so the temporary folder exists before XDG_DATA_HOME
    // points at it, and message_ is built after the variable is set. They are destroyed in
    // reverse, so the variable is restored before the folder goes.
    ruvo_test::temp_folder home_;
    ruvo_test::scoped_env data_home_{"XDG_DATA_HOME", home_.path().string()};
    ruvo_plugin_message_run_processing message_;
};

// Notations set the item count and the other lists are matched by index. Item 0 gets comment 0 and
// a url alternative. Item 1's empty comment writes no comment element, and its type 0 alternative
// becomes definite_string. Item 2's ftp address of type 1 is left out. Item 3 has neither.
TEST_F(Message2008Documents, CandidateListPairsTheThreeListsByIndex) {
    add_hyoki(message_, u"a&b");
    add_hyoki(message_, u"二");
    add_hyoki(message_, u"three");
    add_hyoki(message_, u"four");
    // The source text holds a backslash followed by n, not a newline.
    add_comment(message_, u"x<y\\nz");  // the library makes this "x&lt;y<br />z"
    add_comment(message_, u"");
    add_comment(message_, u"c3");
    add_alternative(message_, u"http://e.x/?q=1&r=2", 1);
    add_alternative(message_, u"定", 0);
    add_alternative(message_, u"ftp://not.a.web.page", 1);

    // The comment page is escaped as a whole, so the notation in its heading is escaped twice.
    const std::string page_head =
        "&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot; ?&gt;"
        "&lt;html xmlns=&quot;http://www.w3.org/1999/xhtml&quot;&gt;"
        "&lt;head&gt;"
        "&lt;meta http-equiv=&quot;Content-Type&quot; content=&quot;text/html; "
        "charset=UTF-8&quot; /&gt;"
        "&lt;/head&gt;&lt;body&gt;&lt;h2&gt;";
    // Plugin index 9 and generation 1 are copied into every item, and candidate_index counts
    // notations from 0. The title is escaped once ("a&amp;b"), while the heading inside the
    // comment page is escaped twice ("a&amp;amp;b").
    EXPECT_EQ(get_message2008_info_rapper::make_xml_string_to_candidate(&message_, 9, 1),
              ITEMLIST +
                  "\t<item type=\"candidate\">\n"
                  "\t\t<title>a&amp;b</title>\n"
                  "\t\t<comment>" +
                  page_head +
                  "a&amp;amp;b&lt;/h2&gt;x&amp;lt;y&lt;br /&gt;z&lt;/body&gt;&lt;/html&gt;"
                  "</comment>\n"
                  "\t\t<alternative type=\"url_jump_string\">\n"
                  "\t\t\t<target>http://e.x/?q=1&amp;r=2</target>\n"
                  "\t\t</alternative>\n"
                  "\t\t<plugin_index>9</plugin_index>\n"
                  "\t\t<candidate_index>0</candidate_index>\n"
                  "\t\t<generation_id>1</generation_id>\n"
                  "\t</item>\n"
                  "\t<item type=\"candidate\">\n"
                  "\t\t<title>二</title>\n"
                  "\t\t<alternative type=\"definite_string\">\n"
                  "\t\t\t<target>定</target>\n"
                  "\t\t</alternative>\n"
                  "\t\t<plugin_index>9</plugin_index>\n"
                  "\t\t<candidate_index>1</candidate_index>\n"
                  "\t\t<generation_id>1</generation_id>\n"
                  "\t</item>\n"
                  "\t<item type=\"candidate\">\n"
                  "\t\t<title>three</title>\n"
                  "\t\t<comment>" +
                  page_head +
                  "three&lt;/h2&gt;c3&lt;/body&gt;&lt;/html&gt;</comment>\n"
                  "\t\t<plugin_index>9</plugin_index>\n"
                  "\t\t<candidate_index>2</candidate_index>\n"
                  "\t\t<generation_id>1</generation_id>\n"
                  "\t</item>\n"
                  "\t<item type=\"candidate\">\n"
                  "\t\t<title>four</title>\n"
                  "\t\t<plugin_index>9</plugin_index>\n"
                  "\t\t<candidate_index>3</candidate_index>\n"
                  "\t\t<generation_id>1</generation_id>\n"
                  "\t</item>\n" +
                  END);
}

// One comment and one alternative but no notation gives no item, so entries only count when a
// notation shares their index.
TEST_F(Message2008Documents, EntriesBeyondTheNotationsAreNotWritten) {
    add_comment(message_, u"orphan");
    add_alternative(message_, u"orphan", 0);
    EXPECT_EQ(get_message2008_info_rapper::make_xml_string_to_candidate(&message_, 0, 0),
              ITEMLIST + END);
}

// With no text set, the item is an empty text element. Its closing tag carries no leading tab,
// unlike the opening one.
TEST_F(Message2008Documents, TextDocumentHoldsOnlyTheText) {
    EXPECT_EQ(get_message2008_info_rapper::make_xml_string_to_text(&message_),
              ITEMLIST + "\t<item type=\"text\">\n</item>\n" + END);

    const std::u16string text = u"晴れ & 'fine'";
    const std::u16string url = u"http://weather.example/";
    const std::u16string description = u"forecast";
    ASSERT_EQ(message_.set_text(text.data(), static_cast<std::uint32_t>(text.size())), 0);
    ASSERT_EQ(message_.set_text_url(url.data(), static_cast<std::uint32_t>(url.size())), 0);
    ASSERT_EQ(message_.set_text_url_description(description.data(),
                                                static_cast<std::uint32_t>(description.size())),
              0);

    // Apostrophes become &apos; and the ampersand &amp;. The url and its description are not part
    // of the document and are read back through their own readers.
    EXPECT_EQ(get_message2008_info_rapper::make_xml_string_to_text(&message_),
              ITEMLIST +
                  "\t<item type=\"text\">\n"
                  "\t\t<string>晴れ &amp; &apos;fine&apos;</string>\n"
                  "</item>\n" +
                  END);
    EXPECT_EQ(get_message2008_info_rapper::get_message_text_url(&message_), url);
    EXPECT_EQ(get_message2008_info_rapper::get_message_text_url_description(&message_),
              description);
}

// The error item puts its string on the same line as the opening tag, with no newline between
// them. The shown text is escaped in the document but logged raw, each log entry as a tab, the
// text in brackets, and CRLF.
TEST_F(Message2008Documents, ErrorDocumentShowsTheShownTextAndLogsBoth) {
    ASSERT_EQ(set_error(message_, u"shown <1>", u"logged detail"), 0);

    EXPECT_EQ(
        get_message2008_info_rapper::make_xml_string_to_error_and_output_log(&message_),
        ITEMLIST + "\t<item type=\"error\">\t\t<string>shown &lt;1&gt;</string>\n</item>\n" + END);

    const std::string written = log();
    const std::size_t shown = written.find("\t[shown <1>]\r\n");
    const std::size_t logged = written.find("\t[logged detail]\r\n");
    ASSERT_NE(shown, std::string::npos) << written;
    ASSERT_NE(logged, std::string::npos) << written;
    // The shown line must come before the logged one.
    EXPECT_LT(shown, logged);
}

// An empty shown text writes no string element. Everything from the first tab in the log is
// exactly the logged line, so no bracketed entry was written for the empty text.
TEST_F(Message2008Documents, ThrowingPluginsErrorHasNoStringButIsLogged) {
    ASSERT_EQ(set_error(message_, u"", u"critical error : throw exception."), 0);

    EXPECT_EQ(get_message2008_info_rapper::make_xml_string_to_error_and_output_log(&message_),
              ITEMLIST + "\t<item type=\"error\"></item>\n" + END);
    const std::string written = log();
    ASSERT_NE(written.find('\t'), std::string::npos);
    EXPECT_EQ(written.substr(written.find('\t')), "\t[critical error : throw exception.]\r\n");
}

// Traced on the text below: the tab, \x01, \x7f and the final newline each become one space, and
// "<" is escaped. That gives "a b&lt;c  確定 ".
TEST(Message2008Palette, NotificationIsEscapedWithControlCharactersAsSpaces) {
    // Sending also notifies the input method over the session bus; none is reachable here, and
    // the text is kept all the same.
    ruvo_test::scoped_env no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ruvo-bus");
    ruvo_plugin_message_run_palette palette(0, 5);

    // Before any message is sent, the notify item is empty.
    EXPECT_EQ(get_message2008_info_rapper::make_xml_string_to_palette_notify(&palette),
              ITEMLIST + "\t<item type=\"application_notify\">\n</item>\n" + END);

    const std::u16string text = u"a\tb<c\x01\x7f確定\n";
    palette.send_message(text.data(), static_cast<std::uint32_t>(text.size()));
    EXPECT_EQ(get_message2008_info_rapper::make_xml_string_to_palette_notify(&palette),
              ITEMLIST +
                  "\t<item type=\"application_notify\">\n"
                  "\t\t<text>a b&lt;c  確定 </text>\n"
                  "</item>\n" +
                  END);
}

// Each reader throws std::runtime_error with its own name when given a null message. Building a
// candidate document from null reports the notation reader's text, so notations are read before
// the other lists.
TEST(Message2008Readers, NullMessagesFailWithTheReadersText) {
    const ruvo_plugin_message_run_processing* none = nullptr;
    const struct {
        const char* expected;
        std::function<void()> read;
    } cases[] = {
        {"get_message2008_info_rapper::get_message_candidate_hyoki() fault.",
         [&] { get_message2008_info_rapper::get_message_candidate_hyoki(none); }},
        {"get_message2008_info_rapper::get_message_candidate_comment() fault.",
         [&] { get_message2008_info_rapper::get_message_candidate_comment(none); }},
        {"get_message2008_info_rapper::get_message_candidate_alternative() fault.",
         [&] { get_message2008_info_rapper::get_message_candidate_alternative(none); }},
        {"get_message2008_info_rapper::get_message_text() fault.",
         [&] { get_message2008_info_rapper::get_message_text(none); }},
        {"get_message2008_info_rapper::get_message_text_url() fault.",
         [&] { get_message2008_info_rapper::get_message_text_url(none); }},
        {"get_message2008_info_rapper::get_message_text_url_description() fault.",
         [&] { get_message2008_info_rapper::get_message_text_url_description(none); }},
        {"get_message2008_info_rapper::get_message_error_notify_on() fault.",
         [&] { get_message2008_info_rapper::get_message_error_notify_on(none); }},
        {"get_message2008_info_rapper::get_message_error_notify_off() fault.",
         [&] { get_message2008_info_rapper::get_message_error_notify_off(none); }},
        {"get_message2008_info_rapper::get_message_palette_notify() fault.",
         [&] { get_message2008_info_rapper::get_message_palette_notify(nullptr); }},
        {"get_message2008_info_rapper::get_message_candidate_hyoki() fault.",
         [&] { get_message2008_info_rapper::make_xml_string_to_candidate(none, 0, 0); }},
    };
    // A read that returns normally is a failure. An exception of any other type than runtime_error
    // is not caught here and fails the test on its own.
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "no fault for " << c.expected;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.expected);
        }
    }
}

// A plain local message is enough here, as only reading back is checked. A 100-character entry and
// an empty one both come back unchanged and in order. An empty type 0 alternative still reads as a
// definite_string pair. A comment list that was never filled reads back empty.
TEST(Message2008Readers, ListsAreReadWhole) {
    ruvo_plugin_message_run_processing message;
    add_hyoki(message, std::u16string(100, u'h'));
    add_hyoki(message, u"");
    add_alternative(message, u"", 0);
    add_alternative(message, u"http://x", 1);

    EXPECT_EQ(get_message2008_info_rapper::get_message_candidate_hyoki(&message),
              (std::vector<std::u16string>{std::u16string(100, u'h'), u""}));
    using pair = std::pair<std::u16string, std::u16string>;
    EXPECT_EQ(get_message2008_info_rapper::get_message_candidate_alternative(&message),
              (std::vector<pair>{{u"definite_string", u""}, {u"url_jump_string", u"http://x"}}));
    EXPECT_TRUE(get_message2008_info_rapper::get_message_candidate_comment(&message).empty());
}

}  // namespace
