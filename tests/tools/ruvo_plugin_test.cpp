// ruvo-plugin run as a separate program against the sample script plug-ins and a table of
// hostile ones, each run with its own per-user folders.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruvo_test::run_host;
using ruvo_test::run_result;

// Both roots come from build-time macros; a sample path is built as SAMPLES/language/symbols.ext,
// and expected documents are read from EXPECTED by file name.
const fs::path SAMPLES = RUVO_SAMPLE_SCRIPTS_DIR;
const fs::path EXPECTED = RUVO_EXPECTED_DIR;

std::string read_file(const fs::path& path) {
    return ruvo_test::read_text_file(path);
}

// Each test gets its own per-user folders, so runs never touch the user's files or each other.
class ruvo_plugin_host : public ::testing::Test {
protected:
    // The member `home` is declared before the scoped_env members, so it is built first and its
    // path exists for their initializers. Members are destroyed in reverse order, so the variables
    // are restored before `home` is destroyed.
    ruvo_test::temp_folder home;
    ruvo_test::scoped_env data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
    ruvo_test::scoped_env config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    ruvo_test::scoped_env cache_home{"XDG_CACHE_HOME", (home.path() / "cache").string()};

    // These paths sit under the XDG_DATA_HOME set above, so they are the host's work folders for
    // the direct and the RT family inside this test's own home.
    fs::path direct_folder() const { return home.path() / "data/ruvo/Preferences/RUVO Direct"; }
    fs::path rt_folder() const { return home.path() / "data/ruvo/Preferences/RUVO_RT_PLUGIN"; }

    // Runner files left in either work folder.
    std::vector<std::string> runner_files() const {
        // A runner file is named by exactly 40 hexadecimal digits and a script extension; icase
        // lets lower-case digits match too.
        static const std::regex runner_name("[0-9A-F]{40}\\.(pl|rb|py)", std::regex::icase);
        std::vector<std::string> found;
        for (const fs::path& folder : {direct_folder(), rt_folder()}) {
            // With the error_code overload, a folder the run never created yields an empty
            // iteration instead of an exception, so it counts as leaving nothing behind.
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                const std::string name = entry.path().filename().string();
                if (std::regex_match(name, runner_name)) {
                    found.push_back(name);
                }
            }
        }
        return found;
    }
};

// ---- the samples --------------------------------------------------------------------------

struct sample_case {
    // The language names the sample folder, and module_type is the text expected after
    // "module_type:" and inside the plug-in's name.
    const char* language;   // folder below samples/scripts
    const char* extension;  // without the dot
    const char* module_type;
};

// Each row instantiates every ruvo_plugin_samples test once, and its language also becomes the
// test's name suffix.
const sample_case SAMPLES_TABLE[] = {
    {"perl", "pl", "Perl"},
    {"ruby", "rb", "Ruby"},
    {"python", "py", "Python"},
};

class ruvo_plugin_samples : public ruvo_plugin_host,
                            public ::testing::WithParamInterface<sample_case> {
protected:
    // For the perl row this gives SAMPLES/perl/symbols.pl, and rt_sample gives
    // SAMPLES/perl/symbols_rt.pl.
    fs::path direct_sample() const {
        return SAMPLES / GetParam().language / (std::string("symbols.") + GetParam().extension);
    }
    fs::path rt_sample() const {
        return SAMPLES / GetParam().language / (std::string("symbols_rt.") + GetParam().extension);
    }
};

// The whole output is compared exactly, so the order of the keys and every value, including the
// language inserted twice, must match.
TEST_P(ruvo_plugin_samples, InfoDescribesTheDirectSample) {
    const run_result result = run_host({"info", direct_sample().string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string language = GetParam().module_type;
    EXPECT_EQ(result.out,
              "family: direct\n"
              "module_type: " +
                  language +
                  "\n"
                  "name: 記号辞書 (" +
                  language +
                  ")\n"
                  "short_name: 記号辞書\n"
                  "description: 読みから記号を探します（やじるし、ほし、まる）\n"
                  "copyright: Copyright (c) RUVO sample plug-ins\n"
                  "version: 1.2\n"
                  "processing: true\n"
                  "preference: true\n"
                  "palette: false\n"
                  "callback: true\n"
                  "auto_search: true\n"
                  "digital_signature: false\n"
                  "detailed_processing_type: 候補取得\n"
                  "content_type: 0\n"
                  "language_type: 0\n");
}

// Only pieces are searched here, because the RT output is checked just for its family, type, name,
// empty short name, version and flags.
TEST_P(ruvo_plugin_samples, InfoNeedsTheRtFamilyForAnRtScript) {
    const run_result rt = run_host({"info", rt_sample().string(), "--family", "rt"});
    ASSERT_EQ(rt.status, 0) << rt.err;
    const std::string language = GetParam().module_type;
    EXPECT_NE(rt.out.find("family: rt\nmodule_type: " + language + "\nname: 記号の説明 (" +
                          language + ")\nshort_name: \n"),
              std::string::npos)
        << rt.out;
    EXPECT_NE(rt.out.find("\nversion: 1.0\nprocessing: true\npreference: true\n"),
              std::string::npos)
        << rt.out;

    // By the trial order alone the same file is a direct plug-in.
    const run_result direct = run_host({"info", rt_sample().string()});
    ASSERT_EQ(direct.status, 0) << direct.err;
    // rfind with position 0 can only match at the start, so comparing its result with 0 is a
    // starts-with check.
    EXPECT_EQ(direct.out.rfind("family: direct\n", 0), 0u) << direct.out;
}

// Generation id, plug-in index and document choice all shape the printed document, which must
// equal the expected file byte for byte. The runner file must be gone after a normal run.
TEST_P(ruvo_plugin_samples, RunPrintsTheCandidateDocumentByteForByte) {
    const run_result result =
        run_host({"run", direct_sample().string(), "やじるし", "--generation-id", "7",
                  "--plugin-index", "3", "--document", "xml1"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, read_file(EXPECTED / "symbols_candidates.xml"));
    EXPECT_TRUE(runner_files().empty());
}

TEST_P(ruvo_plugin_samples, RunPrintsTheContentDocumentByteForByte) {
    // Composition and reading differ here (丸 and まる), and the rt document is chosen, so the
    // content document is compared instead of the candidate list.
    const run_result result = run_host({"run", rt_sample().string(), "丸", "--reading", "まる",
                                        "--family", "rt", "--document", "rt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, read_file(EXPECTED / "symbols_content.xml"));
    EXPECT_TRUE(runner_files().empty());
}

TEST_P(ruvo_plugin_samples, RunWithoutAnAnswerPrintsOnlyTheReturnType) {
    // Each family is paired with its own sample, and a reading the dictionary lacks must print the
    // return type and nothing else in both.
    for (const char* family : {"direct", "rt"}) {
        const fs::path sample = std::string(family) == "rt" ? rt_sample() : direct_sample();
        const run_result result =
            run_host({"run", sample.string(), "辞書にない読み", "--family", family});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "return_type: 2\n") << family;
    }
}

TEST_P(ruvo_plugin_samples, PreferenceSettingsLimitTheCandidatesAndTheCallbackIsRecorded) {
    const std::string language = GetParam().module_type;
    // The preference command creates the plug-in's folder under the direct work folder, named
    // after the plug-in's name, with a default limit of 10 that the later steps depend on.
    ASSERT_EQ(run_host({"preference", direct_sample().string()}).status, 0);
    const fs::path plugin_folder = direct_folder() / ("記号辞書 (" + language + ")");
    EXPECT_EQ(read_file(plugin_folder / "settings.txt"), "max_candidates=10\n");

    // With the limit lowered to two, the run starts with return type 0 and the xml1 header, and
    // includes index 1 but not index 2.
    ruvo_test::write_text_file(plugin_folder / "settings.txt", "max_candidates=2\n");
    const run_result limited = run_host({"run", direct_sample().string(), "ほし"});
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.out.rfind("return_type: 0\n== xml1 ==\n", 0), 0u) << limited.out;
    EXPECT_NE(limited.out.find("<candidate_index>1</candidate_index>"), std::string::npos);
    EXPECT_EQ(limited.out.find("<candidate_index>2</candidate_index>"), std::string::npos);

    // The callback prints nothing; its only effect is the last_choice.txt record of the chosen
    // candidate and the composition.
    const run_result chosen = run_host({"callback", direct_sample().string(), "★", "ほし"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "");
    EXPECT_EQ(read_file(plugin_folder / "last_choice.txt"), "candidate=★\ncomposition=ほし\n");

    ASSERT_EQ(run_host({"preference", rt_sample().string(), "--family", "rt"}).status, 0);
    EXPECT_EQ(read_file(rt_folder() / ("記号の説明 (" + language + ")") / "settings.txt"),
              "style=list\n");
    EXPECT_TRUE(runner_files().empty());
}

// Tests are named by language, for example
// languages/ruvo_plugin_samples.InfoDescribesTheDirectSample/perl.
INSTANTIATE_TEST_SUITE_P(languages, ruvo_plugin_samples, ::testing::ValuesIn(SAMPLES_TABLE),
                         [](const auto& case_info) {
                             return std::string(case_info.param.language);
                         });

// ---- command line -------------------------------------------------------------------------

TEST_F(ruvo_plugin_host, UsageErrorsExitWithTwo) {
    const std::string sample = (SAMPLES / "perl/symbols.pl").string();
    // Every case must exit with 2, print nothing on standard output and show usage on standard
    // error. The cases cover a missing or unknown command and a missing path or argument. They
    // also cover an extra argument, an unknown family and an option without a value, and an option
    // the command does not take. Other cases give values that are not numbers, are negative, are
    // fractional or are out of range. 4294967296 is 2^32, and the palette values lie one past the
    // 32-bit signed range on each side. A composition that is not valid UTF-8 and palette with a
    // family are rejected too.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"info"},
        {"info", sample, "extra"},
        {"run", sample},
        {"callback", sample, "a"},
        {"info", sample, "--family", "both"},
        {"info", sample, "--family"},
        {"info", sample, "--reading", "a"},
        {"run", sample, "a", "--timeout-ms", "soon"},
        {"run", sample, "a", "--generation-id", "-1"},
        {"run", sample, "a", "--plugin-index", "4294967296"},
        {"run", sample, "a", "--document", "xml3"},
        {"run", sample, "\xff\xfe"},
        {"palette", sample},
        {"palette", sample, "a", "--value", "2147483648"},
        {"palette", sample, "a", "--value", "-2147483649"},
        {"palette", sample, "a", "--window", "-1"},
        {"palette", sample, "a", "--start-ms", "1.5"},
        {"palette", sample, "a", "--family", "direct"},
    };
    for (const auto& arguments : cases) {
        const run_result result = run_host(arguments);
        // The arguments are joined with blanks only to name the failing case in the message.
        std::string shown;
        for (const std::string& argument : arguments) {
            shown += argument + " ";
        }
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_NE(result.err.find("Usage:"), std::string::npos) << shown;
    }
}

TEST_F(ruvo_plugin_host, HelpIsAvailableForTheProgramAndEachCommand) {
    // The program and each command accept help; preference is tried with the short -h. Help must
    // exit with 0, go to standard output and leave standard error empty.
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},           {"info", "--help"},    {"run", "--help"}, {"callback", "--help"},
        {"preference", "-h"}, {"palette", "--help"},
    };
    for (const auto& arguments : cases) {
        const run_result result = run_host(arguments);
        EXPECT_EQ(result.status, 0) << arguments.front();
        EXPECT_NE(result.out.find("ruvo-plugin"), std::string::npos) << arguments.front();
        EXPECT_EQ(result.err, "");
    }
}

// Each run is a process of its own; only the first starts the interpreter for its check.
TEST_F(ruvo_plugin_host, TheInterpreterCheckIsKeptForLaterRuns) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path bin = home.path() / "bin";
    const fs::path starts = home.path() / "perl-starts";
    fs::create_directories(bin);
    // Records the runner's method, then runs the real perl found on the original PATH.
    ruvo_test::write_text_file(bin / "perl", "#!/bin/sh\necho \"$3\" >> '" + starts.string() +
                                                 "'\nPATH='" + path + "' exec perl \"$@\"\n");
    fs::permissions(bin / "perl", fs::perms::owner_all);
    ruvo_test::scoped_env first_on_path("PATH", bin.string() + ":" + path);
    const std::string sample = (SAMPLES / "perl" / "symbols.pl").string();

    // Three separate host processes are run; the log must show one syntax_check and then
    // run_process three times, so the check result survives between processes.
    for (int run = 0; run < 3; ++run) {
        const run_result result = run_host({"run", sample, "やじるし", "--document", "xml1"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("<title>"), std::string::npos) << result.out;
    }
    EXPECT_EQ(read_file(starts), "syntax_check\nrun_process\nrun_process\nrun_process\n");
    // The check result is kept under the XDG_CACHE_HOME the fixture set.
    EXPECT_TRUE(fs::exists(home.path() / "cache" / "ruvo" / "syntax_checks"));
}

TEST_F(ruvo_plugin_host, AMissingPluginPrintsEachLoadErrorAndExitsWithOne) {
    // The message names only the file name, not the full path, and it is printed once for each
    // plug-in kind that tried the file.
    const std::string missing = (home.path() / "ない.pl").string();
    const std::string text = "ない.pl : [SCRIPT] ファイルが見つかりませんでした\n";
    const run_result both = run_host({"info", missing});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.out, "");
    EXPECT_EQ(both.err, text + text);  // the direct and the RT Perl attempt

    // With the family fixed to direct, only one kind tries the file, so the message appears once.
    const run_result direct = run_host({"run", missing, "a", "--family", "direct"});
    EXPECT_EQ(direct.status, 1);
    EXPECT_EQ(direct.err, text);

    // A file no kind claims leaves no text of its own; the host says so.
    const run_result unknown = run_host({"info", (home.path() / "notes.txt").string()});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no plug-in kind accepts this file"), std::string::npos);
}

TEST_F(ruvo_plugin_host, CallbackAndPreferenceNeedAPluginThatOffersThem) {
    // This plug-in defines only the run function, so the callback and preference commands must
    // fail with exit status 1 and name what is missing.
    ruvo_test::write_text_file(home.path() / "plain.py",
                               "def ruvo_plugin_run_process(request):\n    return {}\n");
    const std::string plain = (home.path() / "plain.py").string();
    const run_result callback = run_host({"callback", plain, "a", "b"});
    EXPECT_EQ(callback.status, 1);
    EXPECT_NE(callback.err.find("has no callback"), std::string::npos) << callback.err;
    const run_result preference = run_host({"preference", plain});
    EXPECT_EQ(preference.status, 1);
    EXPECT_NE(preference.err.find("has no preference function"), std::string::npos);
}

// ---- hostile plug-ins ---------------------------------------------------------------------

// The plug-ins record the processes they start in this file, so that the test can check that
// none of them outlives the run.
constexpr const char* PID_FILE_VARIABLE = "RUVO_TEST_PID_FILE";

// One row is one `run` of a written plug-in: its file, its source, the options and composition
// passed, and the expected exit status and output.
struct hostile_case {
    const char* name;
    const char* file_name;
    // A null source means the row reuses the source of an earlier row with the same file name (see
    // source_of).
    const char* source;
    std::vector<std::string> options;  // after PATH COMPOSITION
    const char* composition;
    int status;                   // expected exit status
    const char* stdout_begins;    // expected beginning of standard output
    // The awkward rows leave this null; their test builds the expected piece itself and never
    // reads this field.
    const char* stdout_contains;  // and a piece of it ("" for none)
};

// Limits the tests set: the script's own run limit, and the host's time-out. The plug-in must
// start its interpreter and record its processes within them, also under a sanitizer on a
// loaded two-core machine, where one second was not always enough for Python; the runs end at
// these limits, so each such case takes about that long.
const std::vector<std::string> SHORT_SCRIPT_LIMIT = {"--script-limit-ms", "6000"};

// The hanging rows end at the script limit with return type 2 and status 0. The host time-out row
// still prints return type 2 but exits with 1. A plug-in killed by a signal answers nothing. The
// standard error written for "some" is 1000 << 10 = 1,024,000 bytes, under the 1 MiB kept, so its
// answer survives. 4 << 20 bytes exceeds the limit, so the process is stopped. Bytes that are not
// text on standard output spoil the answer. The last row returns while a forked child keeps
// standard output open, so the run ends at the limit instead of at end of file.
const hostile_case HOSTILE_TABLE[] = {
    {"hangs", "hang.pl",
     "package Ruvo_plugin;\n"
     "sub run_process {\n"
     "  my $child = fork();\n"
     "  if ($child == 0) { sleep 300; exit 0; }\n"
     "  open my $out, '>>', $ENV{RUVO_TEST_PID_FILE}; print $out \"$$\\n$child\\n\"; close $out;\n"
     "  sleep 300;\n"
     "}\n1;\n",
     SHORT_SCRIPT_LIMIT, "a", 0, "return_type: 2\n", ""},
    {"hangs_as_rt",
     "hang_rt.rb",
     "module Ruvo_plugin\n"
     "  def self.run_process(request)\n"
     "    File.write(ENV['RUVO_TEST_PID_FILE'], \"#{Process.pid}\\n\", mode: 'a')\n"
     "    sleep 300\n"
     "  end\n"
     "end\n",
     {"--script-limit-ms", "6000", "--family", "rt"},
     "a",
     0,
     "return_type: 2\n",
     ""},
    {"outlives_the_host_time_out",
     "slow.py",
     "import os, subprocess, time\n"
     "def ruvo_plugin_run_process(request):\n"
     "    child = subprocess.Popen(['sleep', '300'])\n"
     "    with open(os.environ['RUVO_TEST_PID_FILE'], 'a') as out:\n"
     "        out.write('%d\\n%d\\n' % (os.getpid(), child.pid))\n"
     "    time.sleep(300)\n",
     {"--timeout-ms", "6000"},
     "a",
     1,
     "return_type: 2\n",
     ""},
    {"dies_by_a_signal",
     "crash.py",
     "import os, signal\n"
     "def ruvo_plugin_run_process(request):\n"
     "    os.kill(os.getpid(), signal.SIGKILL)\n",
     {},
     "a",
     0,
     "return_type: 2\n",
     ""},
    // Standard error is kept up to 1 MiB; a plug-in that writes more is stopped unanswered.
    {"writes_much_standard_error",
     "flood.rb",
     "module Ruvo_plugin\n"
     "  def self.run_process(request)\n"
     "    $stderr.write('e' * (request['composition_string'] == 'some' ? 1000 << 10 : 4 << 20))\n"
     "    $stdout.write('o' * (4 << 20)) if request['composition_string'] == 'both'\n"
     "    { 'candidate' => [{ 'hyoki' => 'survived' }] }\n"
     "  end\n"
     "end\n",
     {},
     "some",
     0,
     "return_type: 0\n",
     "<title>survived</title>"},
    {"floods_standard_error", "flood.rb", nullptr, {}, "stderr", 0, "return_type: 2\n", ""},
    {"floods_both_outputs", "flood.rb", nullptr, {}, "both", 0, "return_type: 2\n", ""},
    {"prints_bytes_that_are_no_text",
     "bytes.py",
     "import sys\n"
     "def ruvo_plugin_run_process(request):\n"
     "    sys.stdout.buffer.write(b'\\xff\\xfe\\x00\\x80<itemlist>\\x00')\n"
     "    sys.stdout.flush()\n"
     "    return {'candidate': [{'hyoki': 'x'}]}\n",
     {},
     "a",
     0,
     "return_type: 2\n",
     ""},
    {"returns_bytes_that_are_no_text",
     "values.py",
     "def ruvo_plugin_run_process(request):\n"
     "    return {'candidate': [{'hyoki': b'a\\x00b\\xffc', 'comment_xhtml': 'd\\x00e'}]}\n",
     {},
     "a",
     0,
     "return_type: 0\n",
     "<title>a b\xef\xbf\xbd"
     "c</title>\n\t\t<comment>d e</comment>"},
    {"never_closes_standard_output", "linger.pl",
     "package Ruvo_plugin;\n"
     "sub run_process {\n"
     "  my $child = fork();\n"
     "  if ($child == 0) { sleep 300; exit 0; }\n"
     "  open my $out, '>>', $ENV{RUVO_TEST_PID_FILE}; print $out \"$child\\n\"; close $out;\n"
     "  return {candidate => [{hyoki => 'too late'}]};\n"
     "}\n1;\n",
     SHORT_SCRIPT_LIMIT, "a", 0, "return_type: 2\n", ""},
};

// Quotes, blanks, "$", backquotes and non-ASCII text in the file name and the reading.
constexpr const char* AWKWARD_NAME = "it's \"q\" $HOME `false` 漢字 plug";
// Each of these characters means something to a shell, so a host that passed the text through a
// shell unquoted would change it.
constexpr const char* AWKWARD_TEXT = "a'b\"c $HOME `false` \\ 漢字";
// Only the quotes become XML entities in the printed document; "$", backquotes, the backslash and
// the kanji stay as they are.
constexpr const char* AWKWARD_TEXT_ESCAPED = "a&apos;b&quot;c $HOME `false` \\ 漢字";

// Each script puts the reading into hyoki and the composition into comment_xhtml, so the title and
// comment show exactly what reached the plug-in. Here file_name holds only the extension appended
// to AWKWARD_NAME.
const hostile_case AWKWARD_TABLE[] = {
    {"awkward_perl",
     ".pl",
     "package Ruvo_plugin;\n"
     "sub run_process { my ($r) = @_;\n"
     "  return {candidate => [{hyoki => $r->{reading_string},\n"
     "                         comment_xhtml => $r->{composition_string}}]}; }\n1;\n",
     {"--reading", AWKWARD_TEXT},
     AWKWARD_TEXT,
     0,
     "return_type: 0\n",
     nullptr},
    {"awkward_ruby",
     ".rb",
     "module Ruvo_plugin\n"
     "  def self.run_process(r)\n"
     "    { candidate: [{ hyoki: r['reading_string'], comment_xhtml: r['composition_string'] }] }\n"
     "  end\n"
     "end\n",
     {"--reading", AWKWARD_TEXT},
     AWKWARD_TEXT,
     0,
     "return_type: 0\n",
     nullptr},
    {"awkward_python",
     ".py",
     "def ruvo_plugin_run_process(r):\n"
     "    return {'candidate': [{'hyoki': r['reading_string'],\n"
     "                           'comment_xhtml': r['composition_string']}]}\n",
     {"--reading", AWKWARD_TEXT},
     AWKWARD_TEXT,
     0,
     "return_type: 0\n",
     nullptr},
};

bool process_gone(pid_t pid) {
    // Polls for up to two seconds. kill with signal 0 sends nothing and only tests existence;
    // ESRCH means the process no longer exists. Any other failure, such as EPERM, is not taken as
    // gone.
    return ruvo_test::eventually(
        [pid] {
            if (kill(pid, 0) != 0 && errno == ESRCH) {
                return true;
            }
            // A zombie waiting for a parent that does not reap is gone as well.
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t close_paren = line.rfind(')');
            return close_paren != std::string::npos && line.compare(close_paren + 1, 3, " Z ") == 0;
        },
        2000ms);
}

class ruvo_plugin_hostile : public ruvo_plugin_host,
                            public ::testing::WithParamInterface<hostile_case> {
protected:
    // The source of a case, or of the earlier case with the same file when it has none.
    static const char* source_of(const hostile_case& wanted) {
        if (wanted.source != nullptr) {
            return wanted.source;
        }
        // Only HOSTILE_TABLE is searched, and the first row with the same file name and a source
        // wins. With no match, an empty plug-in file would be written.
        for (const hostile_case& other : HOSTILE_TABLE) {
            if (other.source != nullptr && std::string(other.file_name) == wanted.file_name) {
                return other.source;
            }
        }
        return "";
    }

    void check_run(const fs::path& plugin, const hostile_case& hostile,
                   const std::string& expected_piece) {
        // The PID file is emptied for each run, so records from an earlier case in the same home
        // cannot be counted.
        const fs::path pid_file = home.path() / "pids";
        ruvo_test::write_text_file(pid_file, "");
        // The variable is set only for this call; the host inherits it, and the plug-in reads it
        // from its environment.
        ruvo_test::scoped_env pids(PID_FILE_VARIABLE, pid_file.string());

        // The options follow the composition, matching the layout the table's options field
        // describes.
        std::vector<std::string> arguments = {"run", plugin.string(), hostile.composition};
        arguments.insert(arguments.end(), hostile.options.begin(), hostile.options.end());
        const run_result result = run_host(arguments);

        EXPECT_EQ(result.status, hostile.status) << result.err;
        EXPECT_EQ(result.out.rfind(hostile.stdout_begins, 0), 0u) << result.out;
        if (!expected_piece.empty()) {
            EXPECT_NE(result.out.find(expected_piece), std::string::npos) << result.out;
        }
        // Well inside the default limit of about 60 seconds: the short limits were obeyed.
        EXPECT_LT(result.took, 30s);
        // Even after a time-out or a kill, the runner file must be removed.
        EXPECT_EQ(runner_files(), std::vector<std::string>{});
        std::istringstream recorded(read_file(pid_file));
        int processes = 0;
        // The PIDs are read whitespace-separated, and each must be gone or a zombie within the two
        // seconds process_gone allows.
        for (pid_t pid = 0; recorded >> pid; ++processes) {
            EXPECT_TRUE(process_gone(pid)) << "process " << pid << " was left running";
        }
        // A plug-in whose source mentions the variable must have recorded something; otherwise the
        // process check above would pass with nothing checked. crash.py does not mention it, so
        // zero records is accepted there.
        if (std::string(source_of(hostile)).find(PID_FILE_VARIABLE) != std::string::npos) {
            EXPECT_GT(processes, 0) << "the plug-in recorded no process";
        }
    }
};

TEST_P(ruvo_plugin_hostile, TheHostAnswersWithinItsLimitsAndLeavesNothingBehind) {
    const hostile_case& hostile = GetParam();
    const fs::path plugin = home.path() / hostile.file_name;
    // The source is written into the test's own home, so nothing outside it is touched.
    ruvo_test::write_text_file(plugin, source_of(hostile));
    check_run(plugin, hostile, hostile.stdout_contains);
}

// Cases are named by the name field, for example
// cases/ruvo_plugin_hostile.TheHostAnswersWithinItsLimitsAndLeavesNothingBehind/hangs.
INSTANTIATE_TEST_SUITE_P(cases, ruvo_plugin_hostile, ::testing::ValuesIn(HOSTILE_TABLE),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The subclass reuses check_run and source_of, but takes its parameters from AWKWARD_TABLE through
// its own instantiation.
class ruvo_plugin_awkward : public ruvo_plugin_hostile {};

TEST_P(ruvo_plugin_awkward, NamesAndTextsReachThePluginUnchanged) {
    const hostile_case& hostile = GetParam();
    // For the Perl row the file is AWKWARD_NAME followed by ".pl", so every awkward character is
    // also in the path.
    const fs::path plugin = home.path() / (std::string(AWKWARD_NAME) + hostile.file_name);
    ruvo_test::write_text_file(plugin, hostile.source);
    // The reading and the composition are the same text, so both the title and the comment expect
    // the same escaped string, in the tab-indented layout of the document.
    check_run(plugin, hostile,
              std::string("<title>") + AWKWARD_TEXT_ESCAPED + "</title>\n\t\t<comment>" +
                  AWKWARD_TEXT_ESCAPED + "</comment>");

    // The file name is also the plug-in's name when it has no preference document.
    const run_result info = run_host({"info", plugin.string()});
    ASSERT_EQ(info.status, 0) << info.err;
    // The name line must carry the whole file name, extension included, unchanged.
    EXPECT_NE(info.out.find(std::string("\nname: ") + AWKWARD_NAME + hostile.file_name + "\n"),
              std::string::npos)
        << info.out;
}

// These cases share the prefix "cases" with the hostile ones but belong to a different fixture, so
// their names do not clash.
INSTANTIATE_TEST_SUITE_P(cases, ruvo_plugin_awkward, ::testing::ValuesIn(AWKWARD_TABLE),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
