/*
 * Tests for the request model and framework descriptors. request_to_requestdata must lay each
 * field of a direct request at fixed byte offsets of a flat record. Fixed-size text fields must
 * clamp their counts and keep only what fits without splitting a surrogate pair. Further tests
 * cover clones, the quit flag shared with the library flag, receive data that keeps only its own
 * family's documents, short names, and the direct and RT framework singletons. The record is read
 * as raw bytes, so the offsets checked here pin its exact layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_instances.hpp"
#include "ruvo/plugin_framework/framework.hpp"
#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/receive_data.hpp"
#include "ruvo/plugin_framework/request.hpp"

namespace {

using ruvo_plugin::request_to_requestdata;

template <typename T>
T read_at(const ruvo_plugin_request_data& record, std::size_t offset) {
    // memcpy copies sizeof(T) bytes from any offset, with no alignment or aliasing demands on the
    // record, in native byte order.
    T value{};
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof value);
    return value;
}

std::u16string units_at(const ruvo_plugin_request_data& record, std::size_t offset,
                        std::size_t count) {
    std::u16string text(count, u'\0');
    // char16_t takes two bytes, so `count` units span count * 2 bytes.
    std::memcpy(text.data(), reinterpret_cast<const unsigned char*>(&record) + offset, count * 2);
    return text;
}

ruvo_direct_plugin_request sample_request() {
    ruvo_direct_plugin_request request;
    request.composition_string.assign(u"変換");
    request.reading_string.assign(u"へんかん");
    // Each opaque area gets its own fill byte, so a shifted offset shows up as a wrong byte in the
    // loop below.
    request.opaque_area1.fill(0x11);
    request.opaque_area2.fill(0x22);
    request.opaque_area3.fill(0x33);
    request.opaque_area4.fill(0x44);
    request.opaque_area5.fill(0x55);
    // A distinct last byte marks where area 5 ends, at offset 3007.
    request.opaque_area5.back() = 0xAB;
    request.opaque_values = {1, 2, 3};
    request.proxy_name.assign(u"proxy.example");
    request.proxy_port = 8080;
    request.set_request_type(-5);
    request.set_requested_by_auto_search(true);
    return request;
}

TEST(RequestRecord, CarriesEveryFieldAtItsOffset) {
    const ruvo_plugin_request_data record = request_to_requestdata(sample_request());

    EXPECT_EQ(units_at(record, 0, 2), u"変換");
    EXPECT_EQ(read_at<char16_t>(record, 4), 0);  // nothing beyond the count
    // 200 units of two bytes each put the composition count at 400. The reading units then run
    // from 404 to 803, with their count at 804.
    EXPECT_EQ(read_at<std::uint32_t>(record, 400), 2u);
    EXPECT_EQ(units_at(record, 404, 4), u"へんかん");
    EXPECT_EQ(read_at<std::uint32_t>(record, 804), 4u);
    const std::vector<std::pair<std::size_t, std::size_t>> areas = {
        {808, 800}, {1608, 800}, {2408, 200}, {2608, 200}, {2808, 199}};
    const unsigned char fill[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    for (std::size_t area = 0; area < areas.size(); ++area) {
        for (std::size_t byte = 0; byte < areas[area].second; ++byte) {
            ASSERT_EQ(read_at<unsigned char>(record, areas[area].first + byte), fill[area])
                << "area " << area + 1 << " byte " << byte;
        }
    }
    EXPECT_EQ(read_at<unsigned char>(record, 3007), 0xAB);
    EXPECT_EQ(read_at<std::uint32_t>(record, 3008), 1u);
    EXPECT_EQ(read_at<std::uint32_t>(record, 3012), 2u);
    EXPECT_EQ(read_at<std::uint32_t>(record, 3016), 3u);
    EXPECT_EQ(read_at<std::int32_t>(record, 3020), -5);
    EXPECT_EQ(read_at<unsigned char>(record, 3024), 1);
    // The sample sets a proxy name and port, yet every byte from 3025 to the end must be zero.
    for (std::size_t offset = 3025; offset < sizeof record; ++offset) {
        EXPECT_EQ(read_at<unsigned char>(record, offset), 0) << "offset " << offset;
    }
}

TEST(RequestRecord, CountBeyondTheArrayIsClamped) {
    ruvo_direct_plugin_request request;
    request.composition_string.units.fill(u'x');
    request.composition_string.count = 5000;
    request.reading_string.units.fill(u'y');
    // Counts larger than the array are stored as given. These tests cover how readers and the
    // record treat them.
    request.reading_string.count = 0xFFFFFFFFu;
    request.proxy_password.count = 101;

    // The views stop at the arrays' ends instead of running into the next fields.
    EXPECT_EQ(request.composition_string.view(), std::u16string(200, u'x'));
    EXPECT_EQ(request.reading_string.str(), std::u16string(200, u'y'));
    // proxy_password holds 100 units, so 101 reads as 100.
    EXPECT_EQ(request.proxy_password.used(), 100u);

    const ruvo_plugin_request_data record = request_to_requestdata(request);
    EXPECT_EQ(record.composition_string_count, 200u);
    EXPECT_EQ(record.reading_string_count, 200u);
    // Only the 200 units that fit are copied, and the record's counts are written already clamped.
    EXPECT_EQ(units_at(record, 404, 200), std::u16string(200, u'y'));
}

TEST(RequestRecord, AssignKeepsWhatFitsAndClearsTheRest) {
    ruvo_fixed_text<200> text;
    text.assign(std::u16string(250, u'a'));
    EXPECT_EQ(text.count, 200u);
    text.assign(u"bc");
    EXPECT_EQ(text.count, 2u);
    // A shorter assign zeroes the units after the new text, not just the count.
    EXPECT_EQ(text.units[2], u'\0');
    EXPECT_EQ(text.str(), u"bc");
    // An emoji across the end of the array is left out whole, not halved.
    text.assign(std::u16string(199, u'a') + u"\U0001F600");
    EXPECT_EQ(text.str(), std::u16string(199, u'a'));
}

TEST(Request, CloneIsAnIndependentCopyOfTheSameKind) {
    ruvo_direct_plugin_request request = sample_request();
    // do_clone returns a raw pointer; unique_ptr takes ownership of it here.
    std::unique_ptr<ruvo_plugin_request> clone(request.do_clone());

    ASSERT_NE(dynamic_cast<ruvo_direct_plugin_request*>(clone.get()), nullptr);
    request.set_request_type(9);
    request.composition_string.assign(u"changed");

    EXPECT_EQ(clone->get_request_type(), -5);
    EXPECT_TRUE(clone->is_requested_by_auto_search());
    EXPECT_EQ(clone->composition_string.str(), u"変換");
    EXPECT_EQ(clone->proxy_port, 8080u);
    // Compared against a fresh sample, because the original request was altered after cloning.
    EXPECT_EQ(std::memcmp(clone->opaque_area5.data(), sample_request().opaque_area5.data(), 200),
              0);
}

TEST(Request, StartsEmpty) {
    const ruvo_direct_plugin_request request;
    EXPECT_EQ(request.get_request_type(), 0);
    EXPECT_FALSE(request.is_requested_by_auto_search());
    EXPECT_EQ(request.composition_string.used(), 0u);
}

TEST(QuitFlag, FollowsItsLastSetAndSharesTheLibraryFlag) {
    direct_quit_flag flag;
    EXPECT_FALSE(flag.get());
    flag.set(true);
    EXPECT_TRUE(flag.get());
    // set() writes through to the inner message flag, so both views hold the same value.
    EXPECT_TRUE(flag.get_message_quit_flag()->get_flag());
    flag.set(false);
    EXPECT_FALSE(flag.get());
    // A plug-in holding the inner flag and the host holding the outer one see one value.
    flag.get_message_quit_flag()->set_flag(true);
    EXPECT_TRUE(flag.get());
}

TEST(ReceiveData, EachFamilyKeepsOnlyItsOwnDocuments) {
    ruvo_direct_plugin_receive_data direct;
    ruvo_rt_plugin_receive_data rt;
    // All four setters are called on both objects through the base pointer; each family keeps only
    // its own pair.
    for (ruvo_plugin_receive_data* data : std::vector<ruvo_plugin_receive_data*>{&direct, &rt}) {
        EXPECT_EQ(data->return_type, 0);
        data->set_xml_data1("one");
        data->set_xml_data2("two");
        data->set_rt_data_xml("contents");
        data->set_rt_error_xml("error");
    }
    EXPECT_EQ(direct.get_xml_data1(), "one");
    EXPECT_EQ(direct.get_xml_data2(), "two");
    EXPECT_EQ(direct.get_rt_data_xml(), "");
    EXPECT_EQ(direct.get_rt_error_xml(), "");
    EXPECT_EQ(rt.get_xml_data1(), "");
    EXPECT_EQ(rt.get_xml_data2(), "");
    EXPECT_EQ(rt.get_rt_data_xml(), "contents");
    EXPECT_EQ(rt.get_rt_error_xml(), "error");
}

TEST(ShortName, LongNamesAreCutToFifteenUnitsAndAnEllipsis) {
    const struct {
        std::u16string name;
        std::u16string expected;
    } cases[] = {
        {u"", u""},
        {u"ABCDEFGHIJKLMNOP", u"ABCDEFGHIJKLMNOP"},  // 16: whole
        {u"ABCDEFGHIJKLMNOPQ", u"ABCDEFGHIJKLMNO\u2026"},
        {u"あいうえおかきくけこさしすせそたちつてと", u"あいうえおかきくけこさしすせそ\u2026"},
        // The cut keeps one unit less rather than half of the emoji.
        {u"aaaaaaaaaaaaaa\U0001F600b", u"aaaaaaaaaaaaaa\u2026"},
        {u"aaaaaaaaaaaaa\U0001F600bc", u"aaaaaaaaaaaaa\U0001F600\u2026"},
    };
    for (const auto& c : cases) {
        const std::u16string result = ruvo_plugin::make_short_name(c.name);
        EXPECT_EQ(result, c.expected);
        EXPECT_LE(result.size(), 16u);
    }
}

TEST(Framework, DescriptorsAreSingletonsWithTheirFamilysAnswers) {
    const auto& direct = ruvo_plugin::direct_plugin_framework::get_instance();
    const auto& rt = ruvo_plugin::rt_plugin_framework::get_instance();
    // get_instance returns the same object on every call.
    EXPECT_EQ(&direct, &ruvo_plugin::direct_plugin_framework::get_instance());
    EXPECT_EQ(&rt, &ruvo_plugin::rt_plugin_framework::get_instance());

    EXPECT_TRUE(direct.is_direct());
    EXPECT_FALSE(direct.is_rt());
    EXPECT_EQ(direct.get_version(), 2);
    EXPECT_STREQ(direct.get_strings().get_message_to_release_plugin(),
                 "[Setup => PluginManager] message for release plugin");
    EXPECT_STREQ(direct.get_strings().get_message_to_update_plugin_list(),
                 "[Setup => PluginManager] message for update plugin list");
    EXPECT_NE(
        dynamic_cast<const ruvo_plugin::direct_platform_strings*>(&direct.get_platform_strings()),
        nullptr);

    EXPECT_FALSE(rt.is_direct());
    EXPECT_TRUE(rt.is_rt());
    EXPECT_EQ(rt.get_version(), 1);
    EXPECT_STREQ(rt.get_strings().get_message_to_release_plugin(),
                 "[Setup => rt_PluginManager] message for release plugin");
    EXPECT_STREQ(rt.get_strings().get_message_to_update_plugin_list(),
                 "[Setup => rt_PluginManager] message for update plugin list");
    EXPECT_NE(dynamic_cast<const ruvo_plugin::rt_platform_strings*>(&rt.get_platform_strings()),
              nullptr);
}

TEST(Framework, MakesTheFamilysModuleThreadAccessForTheInstance) {
    auto instance = std::make_shared<ruvo_test::fake_direct_instance>();

    auto direct =
        ruvo_plugin::direct_plugin_framework::get_instance().create_module_thread_access(instance);
    EXPECT_NE(dynamic_cast<ruvo_plugin::direct_module_thread_access*>(direct.get()), nullptr);
    EXPECT_EQ(direct->get_instance(), instance);

    auto rt =
        ruvo_plugin::rt_plugin_framework::get_instance().create_module_thread_access(instance);
    EXPECT_NE(dynamic_cast<ruvo_plugin::rt_module_thread_access*>(rt.get()), nullptr);
    EXPECT_EQ(rt->get_instance(), instance);
}

}  // namespace
