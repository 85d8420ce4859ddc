/*
 * Drives the RT 2010 bundle plug-in instance directly on the calling thread, against fixture
 * bundles from RUVO_RT_FIXTURE_DIR and one sample dictionary bundle. The tests cover whether a
 * bundle loads and the text it records when refused, how the getters clamp the plug-in's text
 * buffers, and how an answer left in a message_rt2010 becomes a data or error XML document. They
 * also cover the quit flag, the factory that picks the bundle kind, exceptions kept inside each
 * entry point, the fault texts thrown on host misuse, and the byte layout of the request record.
 * The helper run pushes one request through alloc_ruvo_plugin_message, run_processing and
 * get_plugin_receive_data in that order.
 */
#include "ruvo/plugin_framework/instance_dll2010.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruvo/platform/bundle.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/instance_dll2008.hpp"
#include "ruvo/plugin_framework/instance_dll2009.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/message2009.hpp"
#include "ruvo/plugin_framework/message_rt2010.hpp"
#include "ruvo/plugin_framework/message_rt_script.hpp"
#include "test_support.hpp"

namespace {

using ruvo_test::u16;
using ruvo_test::u8;

namespace fs = std::filesystem;
using ruvo_plugin::message_rt2010;
using ruvo_plugin::ruvo_rt_plugin_instance_dll2010;
using ruvo_plugin::u16string;

// Both expected document shapes start with this declaration and the blank line after it, so the
// comparisons below are exact string matches.
const std::string XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n";
// Error text the host is expected to put in the error document when the plug-in's run_process
// throws.
const std::string THROW_ERROR = "critical error : throw exception.";

// With empty markup the contents element gets no content child, which is the shape expected for
// answers that carry nothing. Markup is inserted verbatim, so callers pass it already escaped,
// e.g. "桜&lt;b&gt;" for the composition "桜<b>".
std::string contents_document(const std::string& markup = "", const std::string& type = "") {
    std::string content;
    if (!markup.empty()) {
        content = "<content><string>" + markup + "</string><type>" + type + "</type></content>";
    }
    return XML_HEAD + "<contents>\n" + content + "</contents>\n";
}

// An empty text leaves the error item without a string child, which is the shape the null_error
// case expects.
std::string error_document(const std::string& text) {
    const std::string item = text.empty() ? "" : "\t\t<string>" + text + "</string>\n";
    return XML_HEAD + "<itemlist>\n\t<item type=\"error\">" + item + "</item>\n</itemlist>\n";
}

// Folder and bundle name reach the instance as separate arguments; the folder keeps its trailing
// slash here and in every temp-folder test below.
u16string fixture_folder() {
    return u16(RUVO_RT_FIXTURE_DIR "/");
}

// The name is given without its extension; ".bundle" is appended, so fixture("rt_full") opens
// rt_full.bundle.
std::unique_ptr<ruvo_rt_plugin_instance_dll2010> fixture(const std::string& name) {
    return std::make_unique<ruvo_rt_plugin_instance_dll2010>(fixture_folder(),
                                                             u16(name + ".bundle"));
}

// A test-only function a fixture bundle exports beside its entry points.
template <typename Function>
Function fixture_function(const std::string& bundle, const char* name) {
    // Loads the same bundle a second time through the platform loader to reach a symbol the
    // instance never calls; the caller asserts the pointer is non-null before using it.
    auto reference = ruvo_plugin::utility::load_library(fixture_folder() + u16(bundle));
    return reinterpret_cast<Function>(ruvo_plugin::utility::get_function_address(reference, name));
}

// The first three fields are what the host derives for the caller; markup is the raw text, before
// any XML escaping. A return_type of -1 means no answer was read.
struct answer {
    int return_type = -1;
    std::string data_xml;
    std::string error_xml;
    u16string markup;  // as the message holds it
};

// The request is taken by value, so writing the reading and composition into it leaves the
// caller's record as it was.
answer run(ruvo_rt_plugin_instance_dll2010& instance, const u16string& reading,
           const u16string& composition = u"", std::shared_ptr<abstract_quit_flag> quit = nullptr,
           ruvo_direct_plugin_request request = {}) {
    request.reading_string.assign(reading);
    request.composition_string.assign(composition);
    auto message = instance.alloc_ruvo_plugin_message(0, 0);
    instance.run_processing(message, request, quit);
    const auto data = instance.get_plugin_receive_data(message, 4, 9);
    // The cast assumes alloc_ruvo_plugin_message hands out a message_rt2010, which
    // TimeoutBecomesAnErrorAnswer asserts.
    return {data->return_type, data->get_rt_data_xml(), data->get_rt_error_xml(),
            std::dynamic_pointer_cast<message_rt2010>(message)->get_markuptext().text};
}

// --- Loading ----------------------------------------------------------------------------------

TEST(RtBundleInstance, CompletePluginLoadsAndDescribesItself) {
    auto instance = fixture("rt_full");
    // ASSERT stops the test here, so none of the getters below run on a bundle that failed to
    // load.
    ASSERT_TRUE(instance->is_load());
    EXPECT_EQ(instance->get_load_error_message(), u"");
    EXPECT_TRUE(instance->run_initialize());
    EXPECT_EQ(instance->run_get_name(), u"RTフィクスチャ");
    EXPECT_EQ(instance->run_get_description(), u"Answers what its reading asks for.");
    EXPECT_EQ(instance->run_get_copyright(), u"Public domain test fixture");
    EXPECT_EQ(instance->run_get_module_type(), u"RTDLL2010");
    EXPECT_EQ(instance->run_get_major_version(), 2u);
    EXPECT_EQ(instance->run_get_minor_version(), 5u);
    EXPECT_EQ(instance->run_get_content_type(), 3u);
    EXPECT_EQ(instance->run_get_language_type(), 7u);
    EXPECT_TRUE(instance->is_enable_processing());
    // The detailed processing type comes back as a set holding one name.
    EXPECT_EQ(instance->get_detailed_processing_type(),
              ruvo_plugin::processing_type_set{u"RTプラグイン"});
    EXPECT_TRUE(instance->is_enable_preference());
    EXPECT_TRUE(instance->is_digital_signature());
}

TEST(RtBundleInstance, OptionalEntryPointsMayBeMissing) {
    // rt_minimal leaves out the optional entry points: the language type falls back to 0 and
    // preference is reported as disabled, yet run_preference still returns true and the required
    // content type still answers 3.
    auto instance = fixture("rt_minimal");
    ASSERT_TRUE(instance->is_load());
    EXPECT_EQ(instance->run_get_language_type(), 0u);
    EXPECT_FALSE(instance->is_enable_preference());
    EXPECT_TRUE(instance->run_preference(5));
    EXPECT_EQ(instance->run_get_content_type(), 3u);
}

// The full expected text is "<bundle>.bundle : [2010RTDLL] DLL内に" followed by text.
struct missing_case {
    std::string bundle;
    std::string text;  // after the file name
};

// Prints only the bundle name, so failure output names the case and not both strings.
void PrintTo(const missing_case& value, std::ostream* out) {
    *out << value.bundle;
}

class RtBundleMissingEntryPoint : public ::testing::TestWithParam<missing_case> {};

TEST_P(RtBundleMissingEntryPoint, IsRefusedWithTheFirstMissingFunctionsText) {
    auto instance = fixture(GetParam().bundle);
    EXPECT_FALSE(instance->is_load());
    EXPECT_EQ(u8(instance->get_load_error_message()),
              GetParam().bundle + ".bundle : [2010RTDLL] DLL内に" + GetParam().text);
    // A second call must give the same answer, so the result of the first load attempt is kept.
    EXPECT_FALSE(instance->is_load()) << "the verdict is fixed";
}

std::string method_text(const std::string& name) {
    return "[" + name + "]メソッドが定義されていません";
}

// The case names become test-name suffixes, so each bundle name is kept to letters and
// underscores. The run_process text differs in shape from the method_text messages.
INSTANTIATE_TEST_SUITE_P(
    EachRequired, RtBundleMissingEntryPoint,
    ::testing::Values(missing_case{"rt_no_initialize", method_text("initialize")},
                      missing_case{"rt_no_destroy", method_text("destroy")},
                      missing_case{"rt_no_get_name", method_text("get_name")},
                      missing_case{"rt_no_get_description", method_text("get_description")},
                      missing_case{"rt_no_get_copyright", method_text("get_copyright")},
                      missing_case{"rt_no_get_major_version", method_text("get_major_version")},
                      missing_case{"rt_no_get_minor_version", method_text("get_minor_version")},
                      missing_case{"rt_no_get_content_type", method_text("get_content_type")},
                      missing_case{"rt_no_run_process", "[run_process]が定義されていません"},
                      // Checked in order: the content-type function before the process one.
                      missing_case{"rt_no_content_type_and_process",
                                   method_text("get_content_type")}),
    [](const auto& case_info) { return case_info.param.bundle; });

TEST(RtBundleInstance, FileOfAnotherKindRecordsNothing) {
    // None of these is a name followed by a ".bundle" extension: a bare extension, a bare word, a
    // misspelt or extended suffix, another kind's name and the empty name. Each instance stays
    // inert, records no error text, has no signature, refuses initialize and answers an empty
    // name.
    for (const u16string name : {u".bundle", u".BUNDLE", u"bundle", u"rt_full.bundl",
                                 u"rt_full.bundle.so", u"plugin.pl", u""}) {
        SCOPED_TRACE(u8(name));
        ruvo_rt_plugin_instance_dll2010 instance(fixture_folder(), name);
        EXPECT_FALSE(instance.is_load());
        EXPECT_EQ(instance.get_load_error_message(), u"");
        EXPECT_FALSE(instance.is_digital_signature());
        EXPECT_FALSE(instance.run_initialize());
        EXPECT_EQ(instance.run_get_name(), u"");
    }
}

// Every bundle kind takes the name by its UTF-16 code units. A name with no file-system form
// (here an unpaired surrogate) still names a bundle; no such file can be opened, so each kind
// reports the load fault rather than passing the file over in silence.
TEST(BundleName, ANameWithoutFileSystemFormIsTriedAndFailsToLoad) {
    const u16string name = u"\xD800.bundle";
    const ruvo_rt_plugin_instance_dll2010 rt(fixture_folder(), name);
    const ruvo_plugin::ruvo_plugin_instance_dll2009 direct2009(fixture_folder(), name);
    const ruvo_plugin::ruvo_plugin_instance_dll2008 direct2008(fixture_folder(), name);
    // The expected text is the bundle name followed directly by each kind's load-fault constant,
    // held by reference.
    const struct {
        const ruvo_plugin::abstract_ruvo_plugin_instance* instance;
        const u16string& load_fault;
    } kinds[] = {
        {&rt, ruvo_plugin::ERROR_MESSAGE_2010RTDLL_LOAD_FAULT},
        {&direct2009, ruvo_plugin::ERROR_MESSAGE_2009DLL_LOAD_FAULT},
        {&direct2008, ruvo_plugin::ERROR_MESSAGE_2008DLL_LOAD_FAULT},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(u8(kind.load_fault));
        EXPECT_FALSE(kind.instance->is_load());
        EXPECT_EQ(kind.instance->get_load_error_message(), name + kind.load_fault);
    }
}

TEST(RtBundleInstance, ExtensionMatchesInAnyLetterCase) {
    // A bundle is a folder, so the fixture is copied recursively under new names to show that an
    // upper-case or mixed-case extension is accepted and that a non-ASCII file name loads.
    ruvo_test::temp_folder temp;
    const fs::path source = RUVO_RT_FIXTURE_DIR "/rt_full.bundle";
    for (const std::string name : {"Upper Case.BUNDLE", "日本語.Bundle"}) {
        SCOPED_TRACE(name);
        fs::copy(source, temp / name, fs::copy_options::recursive);
        ruvo_rt_plugin_instance_dll2010 instance(u16(temp.path().string() + "/"), u16(name));
        ASSERT_TRUE(instance.is_load());
        EXPECT_EQ(instance.run_get_name(), u"RTフィクスチャ");
    }
}

// Three ways to fail past the name check: no folder at all, a folder with no contents, and an
// Info.plist naming an executable that is plain text. Each gives the same load-fault text, and the
// getters still answer empty instead of throwing.
TEST(RtBundleInstance, BundleThatCannotBeLoadedRecordsTheLoadFault) {
    ruvo_test::temp_folder temp;
    fs::create_directories(temp / "Empty.bundle");
    // A bundle whose code is not a shared object.
    fs::create_directories(temp / "Text.bundle/Contents/Linux");
    ruvo_test::write_text_file(temp / "Text.bundle/Contents/Linux/Text", "not code");
    ruvo_test::write_text_file(temp / "Text.bundle/Contents/Info.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                               "<dict><key>CFBundleExecutable</key><string>Text</string></dict>"
                               "</plist>");
    for (const std::string name : {"Missing.bundle", "Empty.bundle", "Text.bundle"}) {
        SCOPED_TRACE(name);
        ruvo_rt_plugin_instance_dll2010 instance(u16(temp.path().string() + "/"), u16(name));
        EXPECT_FALSE(instance.is_load());
        EXPECT_EQ(u8(instance.get_load_error_message()),
                  name + " : [2010RTDLL] DLLのロードに失敗しました");
        EXPECT_EQ(instance.run_get_name(), u"");
    }
}

TEST(RtBundleInstance, TextGettersKeepToTheirBuffers) {
    auto oversize = fixture("rt_oversize_texts");
    ASSERT_TRUE(oversize->is_load());
    // A count above the capacity is taken as the capacity.
    EXPECT_EQ(oversize->run_get_name().size(), 100u);
    EXPECT_EQ(oversize->run_get_name().substr(0, 8), u"RTフィクスチャ");
    EXPECT_EQ(oversize->run_get_description().size(), 256u);
    EXPECT_EQ(oversize->run_get_copyright().size(), 256u);

    // 0 and negative counts mean no text, whatever was written.
    auto empty = fixture("rt_empty_texts");
    ASSERT_TRUE(empty->is_load());
    EXPECT_EQ(empty->run_get_name(), u"");
    EXPECT_EQ(empty->run_get_description(), u"");
    EXPECT_EQ(empty->run_get_copyright(), u"");
}

TEST(RtBundleInstance, DestroyAndPreferenceReachThePlugin) {
    // Both probes are test-only exports of rt_full.bundle that record, inside the bundle, how
    // often destroy ran and the last preference value it received.
    const auto destroy_count =
        fixture_function<int (*)()>("rt_full.bundle", "rt_fixture_destroy_count");
    const auto last_preference =
        fixture_function<std::uint64_t (*)()>("rt_full.bundle", "rt_fixture_last_preference");
    ASSERT_NE(destroy_count, nullptr);
    ASSERT_NE(last_preference, nullptr);

    const int before = destroy_count();
    // A temporary instance is released at once; the unchanged count shows that releasing an
    // instance does not call the plug-in's destroy, only run_destroy does.
    fixture("rt_full").reset();  // releasing the instance does not destroy the plug-in
    EXPECT_EQ(destroy_count(), before);

    auto instance = fixture("rt_full");
    instance->run_destroy();
    EXPECT_EQ(destroy_count(), before + 1);
    // The value is wider than 32 bits, so a 64-bit value that was cut down on its way to the
    // plug-in would fail the comparison.
    EXPECT_TRUE(instance->run_preference(0x1234567890ULL));
    EXPECT_EQ(last_preference(), 0x1234567890ULL);
}

// --- Answers ----------------------------------------------------------------------------------

struct answer_case {
    std::string name;
    std::string reading;
    std::string composition;
    int return_type;
    std::string data_xml;
    std::string error_xml;
};

void PrintTo(const answer_case& value, std::ostream* out) {
    *out << value.name;
}

class RtBundleAnswer : public ::testing::TestWithParam<answer_case> {};

// Each case gets a fresh rt_full instance, so no answer depends on an earlier one.
TEST_P(RtBundleAnswer, BecomesTheDocumentOfItsReturnType) {
    auto instance = fixture("rt_full");
    ASSERT_TRUE(instance->is_load());
    const answer_case& expected = GetParam();
    const answer got = run(*instance, u16(expected.reading), u16(expected.composition));
    EXPECT_EQ(got.return_type, expected.return_type);
    EXPECT_EQ(got.data_xml, expected.data_xml);
    EXPECT_EQ(got.error_xml, expected.error_xml);
}

// The fixture's reading picks what it writes, and the composition is echoed as markup. The cases
// fix these results: return type 0 with a content document whose markup is XML-escaped, 1 with
// empty data and an error document, and 2 or 3 with either empty contents or the echoed
// composition typed DRT.
INSTANTIATE_TEST_SUITE_P(
    Readings, RtBundleAnswer,
    ::testing::Values(
        answer_case{"drt", "drt", "桜<b>", 0, contents_document("桜&lt;b&gt;", "DRT"), ""},
        answer_case{"xhtml", "xhtml", "<p/>", 0, contents_document("&lt;p/&gt;", "XHTML"), ""},
        answer_case{"other_type", "type2", "x", 0, contents_document("x", "XHTML"), ""},
        // An error wins over the markup, and the markup is not written.
        answer_case{"error_and_markup", "error_and_markup", "x", 1, "",
                    error_document("no such entry")},
        answer_case{"nothing_set", "nothing", "x", 2, contents_document(), ""},
        answer_case{"through0", "through0", "x", 2, contents_document("x", "DRT"), ""},
        answer_case{"through1", "through1", "x", 3, contents_document("x", "DRT"), ""},
        answer_case{"through_other", "through5", "x", 0, contents_document("x", "DRT"), ""},
        answer_case{"null_context", "null_context", "x", 2, contents_document(), ""},
        answer_case{"null_markup", "null_markup", "x", 2, contents_document(), ""},
        answer_case{"null_error", "null_error", "x", 1, "", error_document("")}),
    [](const auto& case_info) { return case_info.param.name; });

// The "long" reading ends with the kept markup at exactly 102400 units, every one of them 'x'.
TEST(RtBundleInstance, MarkupIsCutToItsLimit) {
    auto instance = fixture("rt_full");
    const answer got = run(*instance, u"long");
    EXPECT_EQ(got.return_type, 0);
    EXPECT_EQ(got.markup, u16string(102400, u'x'));
}

// The fixture writes the record fields it received into its markup. The fixed=30 and reserved=zero
// items match the value at offset 4460 and the zero bytes at 4464-4479 checked in RtRequestRecord.
TEST(RtBundleInstance, PluginReceivesTheRequestRecord) {
    auto instance = fixture("rt_full");
    ruvo_direct_plugin_request request;
    request.proxy_name.assign(u"proxy.example");
    request.proxy_port = 8080;
    request.proxy_username.assign(u"ユーザー");
    request.proxy_password.assign(u"pw");
    request.opaque_values[0] = 1;
    request.opaque_area3[0] = 1;
    const answer got = run(*instance, u"record", u"漢字", nullptr, request);
    EXPECT_EQ(got.markup,
              u"composition=漢字;proxy=proxy.example:8080;user=ユーザー;password=pw;value1=1;"
              u"area3=1;fixed=30;reserved=zero");
}

// A flag type the instance knows nothing of, to show that any abstract_quit_flag is read and not
// only direct_quit_flag.
class test_quit_flag : public abstract_quit_flag {
public:
    void set(bool value) override { value_ = value; }
    bool get() const override { return value_; }

private:
    bool value_ = false;
};

TEST(RtBundleInstance, QuitFlagIsAnsweredInverted) {
    // One instance serves every case; a null flag answers like a clear one. Only a set flag, of
    // either type, makes the fixture's "quit" reading answer "stop".
    auto instance = fixture("rt_full");
    struct quit_case {
        const char* name;
        std::shared_ptr<abstract_quit_flag> flag;
        bool set;
        u16string markup;
    };
    for (const quit_case& item : {
             quit_case{"none", nullptr, false, u"go on"},
             quit_case{"direct flag clear", std::make_shared<direct_quit_flag>(), false, u"go on"},
             quit_case{"direct flag set", std::make_shared<direct_quit_flag>(), true, u"stop"},
             quit_case{"any flag set", std::make_shared<test_quit_flag>(), true, u"stop"},
         }) {
        SCOPED_TRACE(item.name);
        if (item.flag) {
            item.flag->set(item.set);
        }
        EXPECT_EQ(run(*instance, u"quit", u"", item.flag).markup, item.markup);
    }
}

TEST(RtBundleInstance, TimeoutBecomesAnErrorAnswer) {
    auto instance = fixture("rt_full");
    auto message = instance->alloc_ruvo_plugin_message(0, 0);
    ASSERT_NE(std::dynamic_pointer_cast<message_rt2010>(message), nullptr);
    // On a freshly allocated message this turns the answer into the timeout error: return type 1
    // with the text "timeout error." in the error document.
    instance->set_plugin_error_data(message);
    const auto data = instance->get_plugin_receive_data(message, 0, 0);
    EXPECT_EQ(data->return_type, 1);
    EXPECT_EQ(data->get_rt_error_xml(), error_document("timeout error."));
}

TEST(RtBundleInstance, SampleDictionaryAnswersDrt) {
    // RUVO_RT_SAMPLE_BUNDLE is a full path; it is split into folder and file name because the
    // constructor takes them apart.
    const fs::path sample = RUVO_RT_SAMPLE_BUNDLE;
    ruvo_rt_plugin_instance_dll2010 instance(u16(sample.parent_path().string() + "/"),
                                             u16(sample.filename().string()));
    ASSERT_TRUE(instance.is_load()) << u8(instance.get_load_error_message());
    ASSERT_TRUE(instance.run_initialize());
    EXPECT_EQ(instance.run_get_name(), u"サンプル辞書");
    EXPECT_EQ(instance.run_get_language_type(), 0u);
    EXPECT_FALSE(instance.is_enable_preference());

    const answer known = run(instance, u"さくら");
    EXPECT_EQ(known.return_type, 0);
    EXPECT_NE(known.markup.find(u"<headword>桜</headword>"), u16string::npos);
    // The raw markup holds the headword element while the data document carries it escaped, so the
    // literal tag appears only in the former.
    EXPECT_EQ(known.data_xml.find("<headword>"), std::string::npos) << "the markup is escaped";
    EXPECT_NE(known.data_xml.find("<type>DRT</type>"), std::string::npos);

    // A reading the dictionary lacks gives return type 2 and an empty contents document, not an
    // error.
    const answer unknown = run(instance, u"さく");
    EXPECT_EQ(unknown.return_type, 2);
    EXPECT_EQ(unknown.data_xml, contents_document());
}

// --- The factory ------------------------------------------------------------------------------

// A factory trying the script kinds makes the plug-ins' folders below the user's data folder.
class RtBundleFactory : public ::testing::Test {
    ruvo_test::private_user_folders user_folders_;
};

TEST_F(RtBundleFactory, IdentifiesAnRtBundle) {
    ruvo_plugin::setup_ruvo_plugin_instance_factory factory;
    // The default factory tries every family and, on success, leaves no load error messages
    // behind.
    const auto instance = factory.create_instance(fixture_folder(), u"rt_full.bundle");
    ASSERT_NE(std::dynamic_pointer_cast<ruvo_rt_plugin_instance_dll2010>(instance), nullptr);
    EXPECT_TRUE(factory.get_load_error_messages().empty());

    // Left to the RT family alone, it is found the same way.
    ruvo_plugin::setup_ruvo_plugin_instance_factory rt_only(ruvo_plugin::plugin_family_filter::rt);
    EXPECT_NE(std::dynamic_pointer_cast<ruvo_rt_plugin_instance_dll2010>(
                  rt_only.create_instance(fixture_folder(), u"rt_full.bundle")),
              nullptr);
}

TEST_F(RtBundleFactory, RefusedRtBundleLeavesTheTextOfEveryBundleKind) {
    // No kind accepts this bundle, so the factory returns null. Each bundle kind tried leaves one
    // text, in trial order: the 2009 and 2008 bundle kinds refuse for a missing initialize and the
    // RT kind for a missing run_process.
    ruvo_plugin::setup_ruvo_plugin_instance_factory factory;
    EXPECT_EQ(factory.create_instance(fixture_folder(), u"rt_no_run_process.bundle"), nullptr);
    // The bundle kinds in the order tried; the script kinds record nothing for a bundle name.
    std::vector<std::string> messages;
    for (const u16string& message : factory.get_load_error_messages()) {
        messages.push_back(u8(message));
    }
    const std::string name = "rt_no_run_process.bundle";
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  name + " : [2009Bundle] Bundle内に[initialize]メソッドが定義されていません",
                  name + " : [2008Bundle] Bundle内に[initialize]メソッドが定義されていません",
                  name + " : [2010RTDLL] DLL内に[run_process]が定義されていません"}));
}

// --- A throwing plug-in -----------------------------------------------------------------------

// Everything a host asks of a loaded plug-in.
struct observed {
    bool initialize = false;
    u16string name, description, copyright;
    std::uint32_t major = 0, minor = 0, content_type = 0, language_type = 0;
    bool preference = false;
    int return_type = -1;
    std::string error_xml;

    // The defaulted comparison lets EXPECT_EQ check every field at once; the PrintTo below makes a
    // mismatch readable.
    bool operator==(const observed&) const = default;
};

void PrintTo(const observed& value, std::ostream* out) {
    *out << "{initialize " << value.initialize << ", name " << u8(value.name) << ", description "
         << u8(value.description) << ", copyright " << u8(value.copyright) << ", versions "
         << value.major << "." << value.minor << ", content " << value.content_type << ", language "
         << value.language_type << ", preference " << value.preference << ", return type "
         << value.return_type << ", error " << value.error_xml << "}";
}

// Calls every entry point in a fixed order. run_destroy comes second, so the expected complete
// answers also show that the getters, preference and processing still answer after destroy.
observed observe(ruvo_rt_plugin_instance_dll2010& instance) {
    observed seen;
    seen.initialize = instance.run_initialize();
    instance.run_destroy();
    seen.name = instance.run_get_name();
    seen.description = instance.run_get_description();
    seen.copyright = instance.run_get_copyright();
    seen.major = instance.run_get_major_version();
    seen.minor = instance.run_get_minor_version();
    seen.content_type = instance.run_get_content_type();
    seen.language_type = instance.run_get_language_type();
    seen.preference = instance.run_preference(1);
    const answer got = run(instance, u"drt", u"x");
    seen.return_type = got.return_type;
    seen.error_xml = got.error_xml;
    return seen;
}

observed complete_answers() {
    return {true,
            u"RTフィクスチャ",
            u"Answers what its reading asks for.",
            u"Public domain test fixture",
            2,
            5,
            3,
            7,
            true,
            0,
            ""};
}

struct throw_case {
    std::string entry;
    // Applied to the complete answers to turn them into what the host reports when only this entry
    // point throws.
    std::function<void(observed&)> fallback;  // what the host answers instead
};

void PrintTo(const throw_case& value, std::ostream* out) {
    *out << value.entry;
}

class RtBundleThrowingEntryPoint : public ::testing::TestWithParam<throw_case> {};

TEST_P(RtBundleThrowingEntryPoint, NeverReachesTheHost) {
    auto instance = fixture("rt_throw_" + GetParam().entry);
    ASSERT_TRUE(instance->is_load());
    observed expected = complete_answers();
    GetParam().fallback(expected);
    observed seen;
    // ASSERT_NO_THROW proves the exception stays inside the instance; the comparison proves only
    // the throwing entry's answer changes.
    ASSERT_NO_THROW(seen = observe(*instance));
    EXPECT_EQ(seen, expected);
}

// A throwing destroy has nothing to observe, so its fallback changes nothing. A throwing
// run_process becomes an error answer with THROW_ERROR.
INSTANTIATE_TEST_SUITE_P(
    EachEntryPoint, RtBundleThrowingEntryPoint,
    ::testing::Values(throw_case{"initialize", [](observed& o) { o.initialize = false; }},
                      throw_case{"destroy", [](observed&) {}},  // dropped
                      throw_case{"get_name", [](observed& o) { o.name.clear(); }},
                      throw_case{"get_description", [](observed& o) { o.description.clear(); }},
                      throw_case{"get_copyright", [](observed& o) { o.copyright.clear(); }},
                      throw_case{"get_major_version", [](observed& o) { o.major = 0; }},
                      throw_case{"get_minor_version", [](observed& o) { o.minor = 0; }},
                      throw_case{"get_content_type", [](observed& o) { o.content_type = 0; }},
                      throw_case{"get_drt_language_type", [](observed& o) { o.language_type = 0; }},
                      throw_case{"run_preference", [](observed& o) { o.preference = false; }},
                      throw_case{"run_process",
                                 [](observed& o) {
                                     o.return_type = 1;
                                     o.error_xml = error_document(THROW_ERROR);
                                 }}),
    [](const auto& case_info) { return case_info.param.entry; });

// --- Host misuse ------------------------------------------------------------------------------

TEST(RtBundleInstance, HostMisuseThrowsTheFaultTexts) {
    auto instance = fixture("rt_full");
    const ruvo_direct_plugin_request request;
    const std::shared_ptr<abstract_ruvo_plugin_message> none;
    // own is the instance's own message kind; the foreign ones are other kinds of message.
    const std::shared_ptr<abstract_ruvo_plugin_message> own = std::make_shared<message_rt2010>();
    const std::vector<std::shared_ptr<abstract_ruvo_plugin_message>> foreign = {
        std::make_shared<ruvo_plugin::message2009>(),
        std::make_shared<ruvo_plugin::message_rt_script>()};

    const std::string prefix = "ruvo_plugin_instance_dllrt2010::";
    struct misuse {
        std::string fault;
        std::function<void()> call;
    };
    // A null message gives fault1. set_plugin_request_data and set_quit_request_for_palette give
    // fault1 even with the instance's own message.
    std::vector<misuse> cases = {
        {"run_processing() : fault1.", [&] { instance->run_processing(none, request, nullptr); }},
        {"get_plugin_receive_data() : fault1.",
         [&] { instance->get_plugin_receive_data(none, 0, 0); }},
        {"set_plugin_error_data() : fault1.", [&] { instance->set_plugin_error_data(none); }},
        {"set_plugin_request_data() : fault1.",
         [&] { instance->set_plugin_request_data(own, request); }},
        {"set_quit_request_for_palette() : fault1.",
         [&] { instance->set_quit_request_for_palette(); }},
    };
    for (const auto& message : foreign) {
        // The lambdas hold message by reference to an element of foreign, which outlives every
        // call below; a message of another kind gives fault2.
        cases.push_back({"run_processing() : fault2.",
                         [&] { instance->run_processing(message, request, nullptr); }});
        cases.push_back({"get_plugin_receive_data() : fault2.",
                         [&] { instance->get_plugin_receive_data(message, 0, 0); }});
        cases.push_back({"set_plugin_error_data() : fault2.",
                         [&] { instance->set_plugin_error_data(message); }});
    }
    for (const misuse& item : cases) {
        SCOPED_TRACE(item.fault);
        // Each call must throw a runtime_error whose text is exactly the prefix plus the fault. No
        // throw is recorded as a failure, and any other exception type escapes and fails the test.
        try {
            item.call();
            ADD_FAILURE() << "no fault";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), prefix + item.fault);
        }
    }
}

// --- The request record -----------------------------------------------------------------------

template <typename Value>
Value read_at(const unsigned char* bytes, std::size_t offset) {
    Value value;
    // memcpy reads the value whatever the alignment of the offset.
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

u16string units_at(const unsigned char* bytes, std::size_t offset, std::size_t count) {
    u16string text(count, u'\0');
    // Each UTF-16 unit is two bytes, so count units span count * 2 bytes from offset.
    std::memcpy(text.data(), bytes + offset, count * 2);
    return text;
}

TEST(RtRequestRecord, FieldsSitAtTheirOffsets) {
    ruvo_direct_plugin_request request;
    request.composition_string.assign(u"変換");
    request.reading_string.assign(u"へんかん");
    request.opaque_area1.fill(0x11);
    request.opaque_area2.fill(0x22);
    request.opaque_area3.fill(0x33);
    request.opaque_area4.fill(0x44);
    request.opaque_area5.fill(0x55);
    request.opaque_values = {0x01020304u, 0x05060708u, 0x090a0b0cu};
    request.proxy_name.assign(u"proxy");
    request.proxy_port = 3128;
    request.proxy_username.assign(u"user");
    request.proxy_password.assign(u"secret");
    request.set_request_type(7);  // not part of the RT record
    request.set_requested_by_auto_search(true);

    const ruvo_rt_plugin_request_data record = ruvo_plugin::request_to_rt_requestdata(request);
    // Every offset below depends on this size; a change to the record's layout shows here first.
    ASSERT_EQ(sizeof record, 4480u);
    unsigned char bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);

    // The composition takes 200 units (400 bytes), so its count sits at 400. The reading follows
    // at 404 and its count at 804 = 404 + 400.
    EXPECT_EQ(units_at(bytes, 0, 2), u"変換");
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 400), 2u);
    EXPECT_EQ(units_at(bytes, 404, 4), u"へんかん");
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 804), 4u);
    const struct {
        std::size_t offset, size;
        unsigned char value;
    } areas[] = {{808, 800, 0x11},
                 {1608, 800, 0x22},
                 {2408, 200, 0x33},
                 {2608, 200, 0x44},
                 {2808, 200, 0x55}};
    // Five opaque areas back to back: 808 and 1608 with 800 bytes each, then 2408, 2608 and 2808
    // with 200 each, ending at 3008 where the three values start.
    for (const auto& area : areas) {
        for (std::size_t i = 0; i < area.size; ++i) {
            ASSERT_EQ(bytes[area.offset + i], area.value) << "offset " << area.offset + i;
        }
    }
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 3008), 0x01020304u);
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 3012), 0x05060708u);
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 3016), 0x090a0b0cu);
    // The proxy name runs from 3020 for 1024 bytes (512 units) to its count at 4044. Port, user
    // name and password follow, the latter two at 200 bytes each.
    EXPECT_EQ(units_at(bytes, 3020, 5), u"proxy");
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 4044), 5u);
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 4048), 3128u);
    EXPECT_EQ(units_at(bytes, 4052, 4), u"user");
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 4252), 4u);
    EXPECT_EQ(units_at(bytes, 4256, 6), u"secret");
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 4456), 6u);
    EXPECT_EQ(read_at<std::uint32_t>(bytes, 4460), 30u);
    // The record's last 16 bytes, after the 30 at 4460, must stay zero.
    for (std::size_t i = 4464; i < 4480; ++i) {
        EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;
    }
}

TEST(RtRequestRecord, OnlyUsedUnitsAreCopiedAndCountsAreClamped) {
    ruvo_direct_plugin_request request;
    // Only the first count units are copied. A count past the array is cut to the array's 512
    // units, and a string never assigned keeps count 0.
    request.reading_string.units.fill(u'r');
    request.reading_string.count = 3;
    request.proxy_name.units.fill(u'p');
    request.proxy_name.count = 100000;  // beyond the array

    const ruvo_rt_plugin_request_data record = ruvo_plugin::request_to_rt_requestdata(request);
    EXPECT_EQ(record.reading_string_count, 3u);
    EXPECT_EQ(record.reading_string[2], u'r');
    EXPECT_EQ(record.reading_string[3], 0) << "units behind the count stay zero";
    EXPECT_EQ(record.proxy_name_count, 512u);
    EXPECT_EQ(record.proxy_name[511], u'p');
    EXPECT_EQ(record.composition_string_count, 0u);
}

}  // namespace
