/*
 * Tests ruvo_plugin_setup_info, which turns each setup_info element of a document into a shared
 * record holding a folder name, a plugin file name, two flags and an add position. The read helper
 * returns the record array and, when asked, reports what parse returned; single wraps a body in
 * one setup_info and expects exactly one record. The cases cover entries at any depth in document
 * order, nested entries, the exact-"true" flag rule, the add_position number rule, empty and
 * malformed documents, and one-time parsing that hands back the same shared record. A Shift_JIS
 * document and unlimited name length are covered too.
 */
#include "ruvo/xml_access/setup_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xml_access_library::ruvo_plugin_setup_info;
using record = ruvo_plugin_setup_info::setup_info_data;

// The records of a document, or nothing when parse() fails.
ruvo_plugin_setup_info::setup_info_data_array read(const std::string& document,
                                                   bool* parsed = nullptr) {
    ruvo_plugin_setup_info reader(document);
    // The array is returned whatever parse returned, so callers can check both the result and the
    // records.
    const bool ok = reader.parse();
    if (parsed != nullptr) {
        *parsed = ok;
    }
    return reader.get_setup_info_data_array();
}

// One setup_info element holding body.
record single(const std::string& body) {
    bool parsed = false;
    const auto records = read("<setup><setup_info>" + body + "</setup_info></setup>", &parsed);
    EXPECT_TRUE(parsed) << body;
    EXPECT_EQ(records.size(), 1u) << body;
    // Records are held through pointers. When none came back, a default record lets the field
    // checks still run after the size expectation has already failed.
    return records.empty() ? record{} : *records.front();
}

TEST(SetupInfo, RecordsInDocumentOrderWherEverTheyStand) {
    // The first entry fills every field. The second, inside wrapper, takes data_folder_name from
    // inside group and the first of its two plugin_file_name elements, and its absent flags and
    // add_position give false and 0. The third, empty, entry still makes a record.
    const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<anything>
  <setup_info>
    <data_folder_name>first</data_folder_name>
    <plugin_file_name>first.bundle</plugin_file_name>
    <version_for_nubrel>1.5</version_for_nubrel>
    <plugin_enable>true</plugin_enable>
    <only_individual_run>false</only_individual_run>
    <add_position>3</add_position>
  </setup_info>
  <wrapper>
    <setup_info>
      <group><data_folder_name>second</data_folder_name></group>
      <plugin_file_name>second.pl</plugin_file_name>
      <plugin_file_name>ignored.pl</plugin_file_name>
      <only_individual_run>true</only_individual_run>
    </setup_info>
  </wrapper>
  <setup_info/>
</anything>)";
    bool parsed = false;
    const auto records = read(document, &parsed);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->data_folder_name, u"first");
    EXPECT_EQ(records[0]->plugin_file_name, u"first.bundle");
    EXPECT_TRUE(records[0]->plugin_enable);
    EXPECT_FALSE(records[0]->only_individual_run);
    EXPECT_EQ(records[0]->add_position, 3);
    EXPECT_EQ(records[1]->data_folder_name, u"second");
    EXPECT_EQ(records[1]->plugin_file_name, u"second.pl");
    EXPECT_FALSE(records[1]->plugin_enable);
    EXPECT_TRUE(records[1]->only_individual_run);
    EXPECT_EQ(records[1]->add_position, 0);
    // An empty entry still makes a record; judging it is the caller's task.
    EXPECT_EQ(records[2]->data_folder_name, u"");
    EXPECT_EQ(records[2]->plugin_file_name, u"");
}

TEST(SetupInfo, AnEntryInsideAnEntryIsARecordOfItsOwnAfterItsOuterOne) {
    // The outer entry's first plugin_file_name below it is the inner entry's.
    const auto records = read(
        "<r><setup_info><setup_info><plugin_file_name>inner</plugin_file_name>"
        "<add_position>2</add_position></setup_info>"
        "<plugin_file_name>outer</plugin_file_name><data_folder_name>o</data_folder_name>"
        "</setup_info><setup_info><plugin_file_name>last</plugin_file_name></setup_info></r>");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->plugin_file_name, u"inner");
    EXPECT_EQ(records[0]->data_folder_name, u"o");
    EXPECT_EQ(records[0]->add_position, 2);
    EXPECT_EQ(records[1]->plugin_file_name, u"inner");
    EXPECT_EQ(records[1]->data_folder_name, u"");
    EXPECT_EQ(records[2]->plugin_file_name, u"last");
}

TEST(SetupInfo, FlagIsTrueOnlyForExactlyTrue) {
    // Only the exact text true counts. CDATA holding true gives the same text. Another case,
    // surrounding whitespace, 1 or an absent element all give false.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<plugin_enable>true</plugin_enable>", true},
        {"<plugin_enable>TRUE</plugin_enable>", false},
        {"<plugin_enable> true</plugin_enable>", false},
        {"<plugin_enable>true </plugin_enable>", false},
        {"<plugin_enable>1</plugin_enable>", false},
        {"<plugin_enable><![CDATA[true]]></plugin_enable>", true},
        {"<plugin_enable>\n  true\n</plugin_enable>", false},
        {"", false},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(single(body).plugin_enable, expected) << body;
    }
}

TEST(SetupInfo, AddPositionFollowsTheNumberRuleAndIsNeverNegative) {
    // Leading whitespace and a plus sign are accepted. A minus sign, trailing characters, hex,
    // empty text, a lone sign or a sign followed by a space give 0. 2147483647 fits in int32, one
    // more overflows and gives 0, and so does a non-ASCII digit.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"12", 12},
        {"7", 7},
        {" 7", 7},
        {"\t\n7", 7},
        {"+7", 7},
        {"-3", 0},
        {"12 ", 0},
        {"7a", 0},
        {"0x10", 0},
        {"", 0},
        {"+", 0},
        {"- 1", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"99999999999999", 0},
        {"\xef\xbc\x97", 0},  // a full-width digit is no digit
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(single("<add_position>" + text + "</add_position>").add_position, expected)
            << "'" << text << "'";
    }
    // An absent add_position also gives 0.
    EXPECT_EQ(single("").add_position, 0);
}

TEST(SetupInfo, NoEntriesIsAnEmptySuccess) {
    bool parsed = false;
    // A document without any setup_info parses successfully and gives an empty array.
    EXPECT_TRUE(read("<setup><other/></setup>", &parsed).empty());
    EXPECT_TRUE(parsed);
}

TEST(SetupInfo, ParsesOnlyOnce) {
    ruvo_plugin_setup_info reader(
        "<s><setup_info><data_folder_name>a</data_folder_name></setup_info></s>");
    ASSERT_TRUE(reader.parse());
    const auto first = reader.get_setup_info_data_array();
    EXPECT_FALSE(reader.parse());
    const auto second = reader.get_setup_info_data_array();
    ASSERT_EQ(second.size(), 1u);
    // The comparison is between shared pointers, so the failed second parse leaves the very same
    // record object in place.
    EXPECT_EQ(second[0], first[0]);  // the same shared record
}

TEST(SetupInfo, MalformedDocumentGivesFalseAndNoRecords) {
    bool parsed = true;
    // The unclosed setup_info makes parse false, and no partial record is returned.
    EXPECT_TRUE(read("<s><setup_info><data_folder_name>a</data_folder_name></s>", &parsed).empty());
    EXPECT_FALSE(parsed);
}

TEST(SetupInfo, ShiftJisDocument) {
    // データ / プラグイン.bundle in Shift_JIS.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
        "<setup><setup_info>"
        "<data_folder_name>\x83\x66\x81\x5b\x83\x5e</data_folder_name>"
        "<plugin_file_name>\x83\x76\x83\x89\x83\x4f\x83\x43\x83\x93.bundle</plugin_file_name>"
        "<plugin_enable>true</plugin_enable>"
        "</setup_info></setup>";
    bool parsed = false;
    const auto records = read(document, &parsed);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->data_folder_name, u"データ");
    EXPECT_EQ(records[0]->plugin_file_name, u"プラグイン.bundle");
    EXPECT_TRUE(records[0]->plugin_enable);
}

TEST(SetupInfo, NamesHaveNoLimit) {
    const std::string long_name(5000, 'n');
    // Unlike the script readers' fields, setup names are not cut: 5000 characters come back whole.
    EXPECT_EQ(single("<data_folder_name>" + long_name + "</data_folder_name>").data_folder_name,
              std::u16string(5000, u'n'));
}

}  // namespace
