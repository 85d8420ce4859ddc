// The plug-in host's side of the bridge that needs no fcitx5: the line protocol's escaping,
// the key names it sends, and how it reads the plug-ins' answer documents.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_server.hpp"
#include "ruvo/platform/plugin_bridge_protocol.hpp"

namespace {

namespace protocol = ruvo_plugin::bridge_protocol;
using ruvo_plugin_host::framework_key_name;

TEST(BridgeProtocol, FieldsWithTabsBreaksAndPercentsSurviveOneLine) {
    const std::vector<std::string> fields = {
        "candidate", "7", "名前\twith tab", "line\nbreak\r\n", "100% %09 literal", "", "%"};
    const std::string line = protocol::make_line(fields);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(protocol::split_line(line), fields);
    // An escape nobody wrote stays as it stands; a lone trailing '%' too.
    EXPECT_EQ(protocol::unescape_field("%41%"), "%41%");
}

TEST(BridgeProtocol, KeyCodesBecomeTheFrameworksKeyNames) {
    struct row {
        std::uint32_t code;
        const char* name;
    };
    for (const row& r : std::vector<row>{
             {4144, "Control+0"},              // the default: Ctrl with the digit 0
             {0x109, "Tab"},                   // the old default
             {0x1001, "Control+a"},            // control letter A
             {0x101C, "Control+backslash"},    // "¥" in the place of the backslash
             {0x2061, "Alt+a"},                // Option with the typed character
             {0x3401, "Control+Alt+Shift+a"},  //
             {0x1020, "Control+space"},        //
             {0x121, "F1"},                    //
             {0x12F, "F15"},                   //
             {0x3031, "Control+Alt+1"},        //
             {0x0150, "Hiragana_Katakana"},    // かな
             {0x0001, ""},                     // a control code without Ctrl names no key
             {0x0999, ""},                     // nothing in the table
         }) {
        EXPECT_EQ(framework_key_name(r.code), r.name) << std::hex << r.code;
    }
    EXPECT_EQ(ruvo_plugin_host::framework_key_names(0x2030),
              (std::vector<std::string>{"Alt+0", "Alt+1", "Alt+2", "Alt+3", "Alt+4", "Alt+5"}));
}

TEST(BridgeProtocol, AnswerDocumentsBecomeCandidates) {
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<itemlist>\n"
        "\t<item type=\"candidate\">\n\t\t<title>→ &amp; &lt;b&gt;</title>\n"
        "\t\t<comment>&lt;html&gt;&lt;body&gt;&lt;h2&gt;→&lt;/h2&gt;右 &amp;amp; "
        "左&lt;/body&gt;&lt;/html&gt;</comment>\n"
        "\t\t<alternative type=\"url_jump_string\">\n\t\t\t<target>https://example.com/?a=1&amp;b=2"
        "</target>\n\t\t</alternative>\n\t</item>\n"
        "\t<item type=\"candidate\">\n\t\t<comment>no title: left out</comment>\n\t</item>\n"
        "\t<item type=\"text\">\n\t\t<string>そのまま</string>\n</item>\n"
        "</itemlist>\n";
    const auto candidates = ruvo_plugin_host::read_item_list(document);
    ASSERT_EQ(candidates.size(), 2U);
    EXPECT_EQ(candidates[0].title, "→ & <b>");
    EXPECT_EQ(candidates[0].comment, "右 & 左");
    EXPECT_EQ(candidates[0].alternative_type, "url_jump_string");
    EXPECT_EQ(candidates[0].target, "https://example.com/?a=1&b=2");
    EXPECT_EQ(candidates[1].title, "そのまま");
    EXPECT_EQ(candidates[1].alternative_type, "definite_string");
    EXPECT_EQ(candidates[1].target, "そのまま");

    for (const char* broken : {"", "<itemlist><item type=\"candidate\"><title>x</itemlist>",
                               "<itemlist>\n\t<item type=\"error\"><string>e</string></item>"
                               "</itemlist>"}) {
        EXPECT_TRUE(ruvo_plugin_host::read_item_list(broken).empty()) << broken;
    }
}

}  // namespace
