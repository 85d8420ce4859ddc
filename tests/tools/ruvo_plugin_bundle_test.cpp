// ruvo-plugin with bundle plug-ins: the samples of every kind, palette runs while the
// input-method stand-in receives the notifications, and broken fixture bundles.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host_process.hpp"
#include "im_standin.hpp"
#include "silent_bus.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruvo_test::run_host;
using ruvo_test::run_result;

const fs::path EXPECTED = RUVO_EXPECTED_DIR;
const fs::path BRACKETS = RUVO_SAMPLE_2008_PROCESSING;
const fs::path KATAKANA_PALETTE = RUVO_SAMPLE_2008_PALETTE;
const fs::path KANA2009 = RUVO_SAMPLE_2009;
const fs::path DICTIONARY = RUVO_SAMPLE_RT;
const fs::path LASTING_PALETTE = RUVO_FIXTURE_LASTING_PALETTE;
const fs::path STUBBORN_PALETTE = RUVO_FIXTURE_STUBBORN_PALETTE;

// Bundles are found by trial, like scripts: each run gets its own per-user folders.
class ruvo_plugin_bundles : public ::testing::Test {
protected:
    // home is declared first so its folder exists before the three variables point into it;
    // everything is removed after each test.
    ruvo_test::temp_folder home;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
    ruvo_test::scoped_env config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    ruvo_test::scoped_env cache_home{"XDG_CACHE_HOME", (home.path() / "cache").string()};
};

// ---- the samples --------------------------------------------------------------------------

struct info_case {
    // The label put in front of each failure message, so a failing sample can be told apart inside
    // the loop.
    const char* name;
    fs::path bundle;
    std::string expected;
};

// Each case runs the info command and compares standard output in full; the short names in the
// expected text show long names cut with an ellipsis and an empty short name for the RT sample.
TEST_F(ruvo_plugin_bundles, InfoDescribesEverySample) {
    const info_case cases[] = {
        {"2008 processing", BRACKETS,
         "family: direct\n"
         "module_type: BUNDLE2008\n"
         "name: Sample bracket plug-in\n"
         "short_name: Sample bracket …\n"
         "description: Offers the reading in brackets.\n"
         "copyright: Public domain sample\n"
         "version: 1.2\n"
         "processing: true\n"
         "preference: false\n"
         "palette: false\n"
         "callback: false\n"
         "auto_search: true\n"
         "digital_signature: true\n"
         "detailed_processing_type: 候補取得\n"
         "content_type: 0\n"
         "language_type: 0\n"},
        {"2008 palette", KATAKANA_PALETTE,
         "family: direct\n"
         "module_type: BUNDLE2008\n"
         "name: Sample katakana palette\n"
         "short_name: Sample katakana…\n"
         "description: Sends each reading back in katakana.\n"
         "copyright: Public domain sample\n"
         "version: 1.0\n"
         "processing: false\n"
         "preference: false\n"
         "palette: true\n"
         "callback: false\n"
         "auto_search: false\n"
         "digital_signature: true\n"
         "detailed_processing_type: 確定文字列取得\n"
         "content_type: 0\n"
         "language_type: 0\n"},
        {"2009", KANA2009,
         "family: direct\n"
         "module_type: BUNDLE2009\n"
         "name: Sample kana converter (2009 interface)\n"
         "short_name: かなカナ\n"
         "description: Offers the reading in katakana and hiragana and a web search, and "
         "remembers your choice.\n"
         "copyright: Public domain sample\n"
         "version: 1.0\n"
         "processing: true\n"
         "preference: false\n"
         "palette: false\n"
         "callback: true\n"
         "auto_search: true\n"
         "digital_signature: true\n"
         "detailed_processing_type: 候補取得, 情報取得\n"
         "content_type: 0\n"
         "language_type: 0\n"},
        {"RT 2010", DICTIONARY,
         "family: rt\n"
         "module_type: RTDLL2010\n"
         "name: サンプル辞書\n"
         "short_name: \n"
         "description: Looks the reading up in a small dictionary.\n"
         "copyright: Public domain sample\n"
         "version: 1.0\n"
         "processing: true\n"
         "preference: false\n"
         "palette: false\n"
         "callback: false\n"
         "auto_search: false\n"
         "digital_signature: true\n"
         "detailed_processing_type: RTプラグイン\n"
         "content_type: 0\n"
         "language_type: 0\n"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a failure, so every sample is reported
    // in one run.
    for (const info_case& sample : cases) {
        const run_result result = run_host({"info", sample.bundle.string()});
        EXPECT_EQ(result.status, 0) << sample.name << ": " << result.err;
        EXPECT_EQ(result.out, sample.expected) << sample.name;
        EXPECT_EQ(result.err, "") << sample.name;
    }
}

struct run_case {
    const char* name;
    fs::path bundle;
    std::vector<std::string> arguments;  // after PATH
    // The name of the expected file, read from EXPECTED and compared with standard output byte for
    // byte.
    const char* expected_file;
};

TEST_F(ruvo_plugin_bundles, RunPrintsEachSamplesDocumentByteForByte) {
    // Appended after each case's own words, so every document carries the same numbers as the
    // expected files.
    const std::vector<std::string> numbered = {"--generation-id", "5", "--plugin-index", "2"};
    const run_case cases[] = {
        {"2008 candidates",
         BRACKETS,
         {"a&b", "--document", "xml1"},
         "sample_brackets_candidates.xml"},
        {"2009 candidates",
         KANA2009,
         {"かな", "--document", "xml1"},
         "sample_kana2009_candidates.xml"},
        {"2009 text", KANA2009, {"かな", "--document", "xml2"}, "sample_kana2009_text.xml"},
        {"RT contents",
         DICTIONARY,
         {"桜", "--reading", "さくら", "--document", "rt"},
         "sample_dictionary_content.xml"},
    };
    for (const run_case& sample : cases) {
        // The command line is run, the bundle, the case's words, then the numbered options; for
        // the first case that gives run <bundle> a&b --document xml1 --generation-id 5
        // --plugin-index 2.
        std::vector<std::string> arguments = {"run", sample.bundle.string()};
        arguments.insert(arguments.end(), sample.arguments.begin(), sample.arguments.end());
        arguments.insert(arguments.end(), numbered.begin(), numbered.end());
        const run_result result = run_host(arguments);
        EXPECT_EQ(result.status, 0) << sample.name << ": " << result.err;
        EXPECT_EQ(result.out, ruvo_test::read_text_file(EXPECTED / sample.expected_file))
            << sample.name;
    }
}

// A palette plug-in given to run, and processing plug-ins of both families given to palette, each
// end with status 1, print nothing on standard output and name the other command on standard
// error.
TEST_F(ruvo_plugin_bundles, RunAndPaletteEachSendThePluginsOfTheOtherKindToTheOther) {
    const run_result run = run_host({"run", KATAKANA_PALETTE.string(), "かな"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("use ruvo-plugin palette"), std::string::npos) << run.err;

    for (const fs::path& bundle : {BRACKETS, DICTIONARY}) {
        const run_result palette = run_host({"palette", bundle.string(), "かな"});
        EXPECT_EQ(palette.status, 1) << bundle;
        EXPECT_EQ(palette.out, "") << bundle;
        EXPECT_NE(palette.err.find("is no palette plug-in; use ruvo-plugin run"), std::string::npos)
            << palette.err;
    }
}

// ---- palette runs -------------------------------------------------------------------------

// The notification document of a palette text, as the host prints it after a request.
std::string notification(const std::string& composition, const std::string& escaped_text) {
    // The text element is left out when escaped_text is empty, as happens for a request that was
    // given up before the plug-in answered.
    return "== " + composition +
           " ==\n"
           "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n"
           "<itemlist>\n"
           "\t<item type=\"application_notify\">\n" +
           (escaped_text.empty() ? "" : "\t\t<text>" + escaped_text + "</text>\n") +
           "</item>\n"
           "</itemlist>\n";
}

TEST_F(ruvo_plugin_bundles, PalettePrintsEachNotificationWhileTheInputMethodReceivesThem) {
    ruvo_test::im_standin standin;
    // The sample sends nothing for an empty reading, so the earlier text is read back again.
    const run_result result = run_host({"palette", KATAKANA_PALETTE.string(), "ひらがな", "",
                                        "x<y>&\tかな", "--value", "7", "--window", "99"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The third document shows how the text is printed: the tab comes back as a space, and <, >
    // and & are escaped.
    EXPECT_EQ(result.out, notification("ひらがな", "ヒラガナ") + notification("", "ヒラガナ") +
                              notification("x<y>&\tかな", "x&lt;y&gt;&amp; カナ"));
    EXPECT_EQ(result.err, "");
    // Three readings produce two lines, because the empty reading sends nothing; each line ends
    // with the --value 7.
    const std::vector<std::string> received = standin.wait_for_lines(2);
    EXPECT_EQ(received, std::vector<std::string>({"R27I aevt RUVO 27 7", "R27I aevt RUVO 27 7"}));
}

TEST_F(ruvo_plugin_bundles, WithoutASessionBusThePaletteDocumentsArePrintedAllTheSame) {
    // An address naming a socket that does not exist makes the bus connection fail at once; the
    // documents on standard output must still be complete.
    ruvo_test::scoped_env no_bus("DBUS_SESSION_BUS_ADDRESS",
                                 "unix:path=" + (home.path() / "no-bus").string());
    const run_result result = run_host({"palette", KATAKANA_PALETTE.string(), "ひらがな"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, notification("ひらがな", "ヒラガナ"));
}

TEST_F(ruvo_plugin_bundles, ABusThatNeverAnswersNeitherHangsNorAbortsThePaletteHost) {
    // Every notification blocks in the bus connection; the host gives each request up after
    // its limit, and the texts, stored before posting, are printed all the same.
    ruvo_test::silent_bus bus(home.path() / "bus");
    ruvo_test::scoped_env silent("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const run_result result =
        run_host({"palette", KATAKANA_PALETTE.string(), "ひらがな", "かな", "--timeout-ms", "500"});
    // Either status is accepted. The test only requires that the host ends, prints both documents,
    // and does not abort with a message containing "terminate", as an uncaught exception would
    // leave.
    EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status << result.err;
    EXPECT_EQ(result.out, notification("ひらがな", "ヒラガナ") + notification("かな", "カナ"));
    EXPECT_EQ(result.err.find("terminate"), std::string::npos) << result.err;
}

TEST_F(ruvo_plugin_bundles, APaletteRunThatKeepsGoingGetsTheRequestsAndEndsAtTheQuit) {
    ruvo_test::im_standin standin;
    const run_result result =
        run_host({"palette", LASTING_PALETTE.string(), "a", "b", "--value=-2"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, notification("a", "受信:a") + notification("b", "受信:b"));
    EXPECT_EQ(result.err, "");
    // The value is signed for the plug-in and travels as an unsigned 32-bit number.
    EXPECT_EQ(standin.wait_for_lines(2),
              std::vector<std::string>(2, "R27I aevt RUVO 27 4294967294"));
}

TEST_F(ruvo_plugin_bundles, ARequestPastTheLimitIsGivenUpAndTheNextOneIsDelivered) {
    // The plug-in would send "受信:slow" after 5 seconds; it is stopped long before.
    const run_result result =
        run_host({"palette", LASTING_PALETTE.string(), "slow", "next", "--timeout-ms", "500"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, notification("slow", "") + notification("next", "受信:next"));
    EXPECT_EQ(result.err,
              "ruvo-plugin: the plug-in did not finish the request \"slow\" within "
              "500 ms\n");
}

TEST_F(ruvo_plugin_bundles, APaletteRunThatIgnoresTheQuitEndsTheHostAfterTheLimit) {
    // The stubborn fixture ignores both the quit request and the quit flag, so the host has to
    // give up on the palette run itself after 500 ms.
    const run_result result =
        run_host({"palette", STUBBORN_PALETTE.string(), "a", "--timeout-ms", "500"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, notification("a", "受信:a"));
    EXPECT_EQ(result.err, "ruvo-plugin: the palette run did not end within 500 ms of the quit\n");
    // Well inside the default limit of 30 seconds: the short one was obeyed.
    EXPECT_LT(result.took, 20s);
}

// ---- bundles that do not load -------------------------------------------------------------

struct broken_case {
    const char* name;
    fs::path bundle;
    std::vector<std::string> options;
    // Each string is one line of standard error without its newline; the loop below adds the
    // newlines.
    std::vector<std::string> reasons;  // the lines on standard error
};

// Builds the text for a missing entry point. missing("f2008_no_get_name.bundle", "2008Bundle",
// "get_name") gives "f2008_no_get_name.bundle : [2008Bundle] Bundle内に[get_name]メソッドが定義されていません".
std::string missing(const std::string& file, const char* kind, const char* entry) {
    // Only the 2010RTDLL kind says DLL instead of Bundle.
    const bool rt = std::string(kind) == "2010RTDLL";
    return file + " : [" + kind + "] " + (rt ? "DLL" : "Bundle") + "内に[" + entry +
           "]メソッドが定義されていません";
}

// The cases show each bundle tried as 2009Bundle, then 2008Bundle, then 2010RTDLL, with one line
// per refusal in that order. --family direct drops the RT attempt. A bundle accepted by its kind
// but failing its own initialisation prints only the host's line.
TEST_F(ruvo_plugin_bundles, InfoOnABrokenBundlePrintsTheLoadErrorsInTrialOrder) {
    const fs::path no_get_name = RUVO_FIXTURE_2008_NO_GET_NAME;
    const fs::path both = RUVO_FIXTURE_2008_BOTH;
    const fs::path neither = RUVO_FIXTURE_2008_NEITHER;
    const fs::path throw_initialize = RUVO_FIXTURE_2008_THROW_INITIALIZE;
    const fs::path no_run_process = RUVO_FIXTURE_2009_NO_RUN_PROCESS;
    const fs::path rt_no_get_name = RUVO_FIXTURE_RT_NO_GET_NAME;
    // Made beside the fixture bundles: an Info.plist naming an executable that is not there.
    const fs::path without_code = both.parent_path() / "f_empty.bundle";

    // Used by two cases: the full run and the one limited to the direct family.
    const std::string both_text =
        "f2008_both.bundle : [2008Bundle] Bundle内に[run_process]と[run_palette]メソッドが両方定義"
        "されています";
    const broken_case cases[] = {
        {"2008 bundle without a required entry point",
         no_get_name,
         {},
         {missing("f2008_no_get_name.bundle", "2009Bundle", "initialize"),
          missing("f2008_no_get_name.bundle", "2008Bundle", "get_name"),
          missing("f2008_no_get_name.bundle", "2010RTDLL", "initialize")}},
        {"2009 bundle without its process function",
         no_run_process,
         {},
         {"f2009_no_run_process.bundle : [2009Bundle] Bundle内に[run_process]が定義されていません",
          missing("f2009_no_run_process.bundle", "2008Bundle", "initialize"),
          missing("f2009_no_run_process.bundle", "2010RTDLL", "initialize")}},
        {"2008 bundle with both process and palette",
         both,
         {},
         {missing("f2008_both.bundle", "2009Bundle", "initialize"), both_text,
          missing("f2008_both.bundle", "2010RTDLL", "initialize")}},
        {"2008 bundle with neither process nor palette",
         neither,
         {},
         {missing("f2008_neither.bundle", "2009Bundle", "initialize"),
          "f2008_neither.bundle : [2008Bundle] Bundle内に[run_process]と[run_palette]メソッドがどち"
          "らも定義されていません",
          missing("f2008_neither.bundle", "2010RTDLL", "initialize")}},
        {"bundle folder without code",
         without_code,
         {},
         {"f_empty.bundle : [2009Bundle] Bundleのロードに失敗しました",
          "f_empty.bundle : [2008Bundle] Bundleのロードに失敗しました",
          "f_empty.bundle : [2010RTDLL] DLLのロードに失敗しました"}},
        {"refused RT bundle",
         rt_no_get_name,
         {},
         {missing("rt_no_get_name.bundle", "2009Bundle", "initialize"),
          missing("rt_no_get_name.bundle", "2008Bundle", "initialize"),
          missing("rt_no_get_name.bundle", "2010RTDLL", "get_name")}},
        {"only the direct family's attempts",
         both,
         {"--family", "direct"},
         {missing("f2008_both.bundle", "2009Bundle", "initialize"), both_text}},
        // Accepted by its kind, then refused by its own initialization.
        {"2008 bundle whose initialize throws",
         throw_initialize,
         {},
         {"ruvo-plugin: " + throw_initialize.string() + ": the plug-in's initialization failed"}},
    };
    // The expected standard error is built from the reasons, with a newline after each one.
    for (const broken_case& broken : cases) {
        std::vector<std::string> arguments = {"info", broken.bundle.string()};
        arguments.insert(arguments.end(), broken.options.begin(), broken.options.end());
        const run_result result = run_host(arguments);
        std::string expected;
        for (const std::string& reason : broken.reasons) {
            expected += reason + "\n";
        }
        // Every broken case ends with status 1 and prints nothing on standard output.
        EXPECT_EQ(result.status, 1) << broken.name;
        EXPECT_EQ(result.out, "") << broken.name;
        EXPECT_EQ(result.err, expected) << broken.name;
    }
}

}  // namespace
