// Script plug-in instances of both families, run with the real interpreters and runners against
// small echo plug-ins, plus the runner files they write for each run.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/message_rt_script.hpp"
#include "ruvo/plugin_framework/message_script.hpp"
#include "ruvo/plugin_framework/rt_instance_script.hpp"
#include "ruvo/plugin_framework/script_file_access.hpp"
#include "ruvo/plugin_framework/script_runner_code.hpp"
#include "ruvo/plugin_framework/warm_interpreter.hpp"
#include "test_support.hpp"

namespace {

using ruvo_test::u16;
using ruvo_test::u8;

namespace fs = std::filesystem;
using namespace ruvo_plugin;
using ruvo_test::read_text_file;
using ruvo_test::write_text_file;

const fs::path FIXTURES = RUVO_INSTANCE_FIXTURE_DIR;

// Every byte but "-", "." and "_" as "%XX", a space as "+".
std::string encoded(const std::string& bytes) {
    std::string out;
    for (const char unit : bytes) {
        const auto byte = static_cast<unsigned char>(unit);
        if (byte == '-' || byte == '.' || byte == '_') {
            out += static_cast<char>(byte);
        } else if (byte == ' ') {
            out += '+';
        } else {
            char hex[4];
            // Four bytes hold "%", two hex digits and the terminating zero, so snprintf never
            // truncates a single byte's code.
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        }
    }
    return out;
}

// Turns a call into the text of the std::runtime_error it throws, so a case table can compare
// texts. A call that throws nothing gives "(nothing thrown)", which matches no expected text and
// fails visibly. Exceptions of other types are not caught here and end the test.
std::string thrown_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// One parameter of the kind tests: family, interpreter command, file extension, module type
// reported by the instance, and the runner source the instance writes for each run.
struct script_kind {
    const char* name;
    script_family family;
    std::u16string interpreter;
    std::u16string extension;
    std::u16string module_type;
    // The runner source as the instances hold it, URL-encoded; the tests compare written files
    // against utility::url_decode of it.
    std::string_view runner;
    // Run through the host's warm interpreter instead of an interpreter started per call.
    bool warm = false;
};

// Three languages in each family. Tests also pick single kinds by index: 0 is direct Perl, 2
// direct Python, 3 rt Perl and 5 rt Python.
const script_kind KINDS[] = {
    {"direct_perl", script_family::direct, u"perl", u".pl", u"Perl", script_perl_code},
    {"direct_ruby", script_family::direct, u"ruby", u".rb", u"Ruby", script_ruby_code},
    {"direct_python", script_family::direct, u"python", u".py", u"Python", script_python_code},
    {"rt_perl", script_family::rt, u"perl", u".pl", u"Perl", script_rt_perl_code},
    {"rt_ruby", script_family::rt, u"ruby", u".rb", u"Ruby", script_rt_ruby_code},
    {"rt_python", script_family::rt, u"python", u".py", u"Python", script_rt_python_code},
};

// Every kind twice: started per call, and through the warm interpreter.
std::vector<script_kind> in_both_modes(std::vector<script_kind> kinds) {
    // Holds the "warm_..." names for the life of the program, because script_kind keeps only a
    // const char*. A deque is used since emplace_back never moves its existing elements, so
    // pointers handed out earlier stay valid; a vector could reallocate and leave them dangling.
    static std::deque<std::string> warm_names;
    // The size is taken before the loop, because push_back grows the vector and the loop must copy
    // only the original kinds. Six kinds in give twelve out: the originals first, then their warm
    // copies.
    const std::size_t count = kinds.size();
    for (std::size_t i = 0; i < count; ++i) {
        script_kind warm = kinds[i];
        warm.warm = true;
        // The name points into the deque's string, which outlives every test that uses it.
        warm.name = warm_names.emplace_back(std::string("warm_") + kinds[i].name).c_str();
        kinds.push_back(warm);
    }
    return kinds;
}

// Lets GoogleTest print a parameter by its name instead of as raw bytes.
void PrintTo(const script_kind& kind, std::ostream* out) {
    *out << kind.name;
}

// Names each instantiated test after its kind, such as "rt_ruby" or "warm_direct_perl"; those
// names are valid test names because they contain only letters, digits and underscores.
std::string kind_name(const testing::TestParamInfo<script_kind>& info) {
    return info.param.name;
}

// One instance of either family, with the operations the tests need from both.
class script_under_test {
public:
    script_under_test(const script_kind& kind, const std::u16string& folder,
                      const std::u16string& file_name, std::u16string interpreter = {})
        : family_(kind.family) {
        // An empty interpreter means the kind's own command; tests pass wrapper scripts here to
        // record, replace or refuse calls.
        if (interpreter.empty()) {
            interpreter = kind.interpreter;
        }
        if (family_ == script_family::direct) {
            direct_ = std::make_shared<ruvo_plugin_instance_script>(
                folder, file_name, interpreter, kind.extension, kind.module_type, kind.runner);
        } else {
            rt_ = std::make_shared<ruvo_rtplugin_instance_script>(
                folder, file_name, interpreter, kind.extension, kind.module_type, kind.runner);
        }
    }

    abstract_ruvo_plugin_instance& get() const {
        // direct_ being set means the direct family; otherwise rt_ is the one that was made.
        return direct_ ? static_cast<abstract_ruvo_plugin_instance&>(*direct_) : *rt_;
    }
    bool syntax_check() const { return direct_ ? direct_->syntax_check() : rt_->syntax_check(); }
    void set_run_pass_limit(int passes) const {
        direct_ ? direct_->set_run_pass_limit(passes) : rt_->set_run_pass_limit(passes);
    }
    std::string last_output() const {
        return direct_ ? direct_->get_last_std_output_string() : rt_->get_last_std_output_string();
    }
    std::string last_error() const {
        return direct_ ? direct_->get_last_std_err_output_string()
                       : rt_->get_last_std_err_output_string();
    }

    // Runs one request to completion with a fresh quit flag that is never raised, and returns the
    // message the instance filled.
    std::shared_ptr<abstract_ruvo_plugin_message> process(const ruvo_plugin_request& request) {
        auto message = get().alloc_ruvo_plugin_message(0, 0);
        get().run_processing(message, request, std::make_shared<direct_quit_flag>());
        return message;
    }

    // The pairs the echo plug-in answered with: candidates (title = key, comment = value) or the
    // content "key=value|key=value".
    std::map<std::string, std::string> echoed(const ruvo_plugin_request& request) {
        // The casts below use references, so a message of the other family would throw
        // std::bad_cast instead of yielding an empty result.
        const auto message = process(request);
        std::map<std::string, std::string> pairs;
        if (family_ == script_family::direct) {
            for (const auto& candidate : dynamic_cast<message_script&>(*message).get_candidates()) {
                pairs[u8(candidate.title)] = u8(candidate.comment);
            }
        } else {
            const std::string content =
                u8(dynamic_cast<message_rt_script&>(*message).get_markuptext().text);
            // Splits at each bar and then at the first "=" in the piece. "a=1|b=2" gives {a: 1, b:
            // 2}; empty content gives no pairs. A piece without "=" has find return npos, so
            // substr(0, npos) and substr(npos + 1), that is substr(0), both give the whole piece
            // as key and value.
            std::size_t start = 0;
            while (start < content.size()) {
                std::size_t end = content.find('|', start);
                if (end == std::string::npos) {
                    end = content.size();
                }
                const std::string pair = content.substr(start, end - start);
                const std::size_t equals = pair.find('=');
                pairs[pair.substr(0, equals)] = pair.substr(equals + 1);
                // Stepping past the bar means a trailing bar ends the loop without adding an empty
                // pair.
                start = end + 1;
            }
        }
        return pairs;
    }

    // The answer document of the family: xml_data1 or rt_data_xml.
    std::pair<int, std::string> answer_document(const ruvo_plugin_request& request,
                                                std::uint32_t generation_id,
                                                std::uint32_t plugin_index) {
        // The message of the request is handed back to its instance, which turns it into the
        // receive data; generation_id and plugin_index go into that data as given.
        const auto data =
            get().get_plugin_receive_data(process(request), generation_id, plugin_index);
        return {data->return_type,
                family_ == script_family::direct ? data->get_xml_data1() : data->get_rt_data_xml()};
    }

private:
    // The family is kept separately so echoed and answer_document can pick the message type
    // without probing the pointers.
    script_family family_;
    std::shared_ptr<ruvo_plugin_instance_script> direct_;
    std::shared_ptr<ruvo_rtplugin_instance_script> rt_;
};

// Every test gets its own user Library (the work folders live below it) and a plug-in folder
// whose name needs quoting in a shell and is not ASCII.
class script_instance_test : public testing::Test {
protected:
    // Tests of one mode start calls the old way unless they ask for the warm interpreter.
    // A warm test's calls are all served warm: the first waits for its server to come up.
    void SetUp() override {
        // The quoted, non-ASCII plug-in folder is made before any instance is built, so a missing
        // plug-in is reported as a missing file, not a missing folder.
        fs::create_directories(plugins_);
        // Disabled here; script_kind_test::SetUp turns it back on for warm kinds after calling
        // this.
        warm_interpreter::set_enabled(false);
        // With waiting on, a warm test's first call is served by the server as well, which keeps
        // the served/unserved checks deterministic; FirstCallDoesNotWaitForItsServer turns it off.
        warm_interpreter::set_wait_for_start_for_testing(true);
    }

    // Runner files must never outlive their run, whatever the test did.
    void TearDown() override {
        // Servers are stopped before the folders are inspected, so a server's files cannot appear
        // after the check; the process-wide settings forced in SetUp are then released for the
        // next test.
        warm_interpreter::stop_servers_for_testing();
        warm_interpreter::set_enabled(std::nullopt);
        warm_interpreter::set_wait_for_start_for_testing(false);
        // Only subfolders (the per-plug-in preference folders) may remain; any other entry is a
        // runner file or a planted file some test did not clean up.
        for (const fs::path& folder : {direct_work_folder(), rt_work_folder()}) {
            if (!fs::is_directory(folder)) {
                continue;
            }
            for (const auto& entry : fs::directory_iterator(folder)) {
                EXPECT_TRUE(entry.is_directory()) << "left behind: " << entry.path();
            }
        }
    }

    fs::path direct_work_folder() const { return library_ / "Preferences" / "RUVO Direct"; }
    fs::path rt_work_folder() const { return library_ / "Preferences" / "RUVO_RT_PLUGIN"; }
    fs::path work_folder(script_family family) const {
        return family == script_family::direct ? direct_work_folder() : rt_work_folder();
    }
    // Folders are handed to the instances with a trailing slash, as every folder passed in these
    // tests is.
    std::u16string plugin_folder() const { return u16(plugins_.string() + "/"); }

    // The echo plug-in as echo<extension>, with the standard preference document or `document`.
    void install_echo(const script_kind& kind,
                      const std::optional<std::string>& document = std::nullopt) {
        // Copies both the plug-in and its XML document, overwriting, so a test can install several
        // documents in turn under one name.
        const std::string extension = u8(kind.extension);
        fs::copy_file(FIXTURES / ("echo" + extension), plugins_ / ("echo" + extension),
                      fs::copy_options::overwrite_existing);
        if (document) {
            write_text_file(plugins_ / "echo.xml", *document);
        } else {
            fs::copy_file(FIXTURES / "echo.xml", plugins_ / "echo.xml",
                          fs::copy_options::overwrite_existing);
        }
    }

    script_under_test echo(const script_kind& kind, std::u16string interpreter = {}) const {
        return script_under_test(kind, plugin_folder(), u"echo" + kind.extension,
                                 std::move(interpreter));
    }

    // An interpreter that first writes its arguments, one a line, to `arguments_file` and its
    // standard input to `arguments_file` + ".in".
    std::u16string recording_interpreter(const script_kind& kind,
                                         const fs::path& arguments_file) const {
        // The wrapper is written into the test's temporary folder and named after the interpreter,
        // so each kind gets its own file.
        const fs::path wrapper = temp_.path() / ("record-" + u8(kind.interpreter));
        const std::string input_file = arguments_file.string() + ".in";
        // The generated script empties the arguments file, appends every argument on its own line,
        // saves standard input to the ".in" file and then runs the real interpreter on that saved
        // input. The paths are put in single quotes, so they must not contain a single quote
        // themselves.
        write_text_file(wrapper, "#!/bin/sh\n: > '" + arguments_file.string() +
                                     "'\nfor argument in \"$@\"; do printf '%s\\n' "
                                     "\"$argument\" >> '" +
                                     arguments_file.string() + "'; done\ncat > '" + input_file +
                                     "'\nexec " + u8(kind.interpreter) + " \"$@\" < '" +
                                     input_file + "'\n");
        // owner_all includes the execute bit, which the instance needs to start the wrapper as an
        // interpreter.
        fs::permissions(wrapper, fs::perms::owner_all);
        return u16(wrapper.string());
    }

    // An interpreter that prints `output` whatever it is asked.
    std::u16string printing_interpreter(const std::string& output) const {
        const fs::path program = temp_.path() / "print-interpreter";
        // printf '%s' prints the text exactly, with no newline added, so a case like "SYNTAX OK\n"
        // keeps its own newline. The text sits inside single quotes, so no case may contain one.
        write_text_file(program, "#!/bin/sh\nprintf '%s' '" + output + "'\n");
        fs::permissions(program, fs::perms::owner_all);
        return u16(program.string());
    }

    // Every field needs escaping somewhere: a space in the user name, double quotes and "@" in the
    // password, and non-ASCII text in the reading.
    static ruvo_direct_plugin_request make_request(const std::u16string& composition) {
        ruvo_direct_plugin_request request;
        request.composition_string.assign(composition);
        request.reading_string.assign(u"よみ");
        request.proxy_name.assign(u"proxy.example");
        request.proxy_port = 8080;
        request.proxy_username.assign(u"user name");
        request.proxy_password.assign(u"p@ss \"word\"");
        return request;
    }

    // Members are initialized in declaration order, so temp_ exists before the environment
    // settings and paths below are computed from it.
    ruvo_test::temp_folder temp_;
    ruvo_test::scoped_env data_home_{"XDG_DATA_HOME", temp_.path().string()};
    ruvo_test::scoped_env cache_home_{"XDG_CACHE_HOME", (temp_.path() / "cache").string()};
    fs::path library_ = temp_.path() / "ruvo";
    // A plug-in folder with a space, double quotes and Japanese text, so any shell-quoting or
    // encoding mistake on the way to the interpreter shows up.
    fs::path plugins_ = temp_.path() / "plug \"in\" フォルダ";
};

class script_kind_test : public script_instance_test,
                         public testing::WithParamInterface<script_kind> {
protected:
    void SetUp() override {
        script_instance_test::SetUp();
        // Each kind runs once in each mode; the warm flag of the parameter decides whether the
        // warm interpreter serves this test's calls.
        warm_interpreter::set_enabled(GetParam().warm);
    }
};

// The six kinds become twelve parameters, named by kind_name.
INSTANTIATE_TEST_SUITE_P(kinds, script_kind_test,
                         testing::ValuesIn(in_both_modes({std::begin(KINDS), std::end(KINDS)})),
                         kind_name);

// ---------------------------------------------------------------------------------------------
// Loading and describing

TEST_P(script_kind_test, DescribesItselfFromThePreferenceDocument) {
    install_echo(GetParam());
    const auto script = echo(GetParam());
    const auto& instance = script.get();

    EXPECT_TRUE(instance.is_load());
    EXPECT_EQ(instance.get_load_error_message(), u"");
    EXPECT_EQ(instance.run_get_name(), u"Echo plug-in");
    EXPECT_EQ(instance.run_get_description(), u"Answers with its request");
    EXPECT_EQ(instance.run_get_copyright(), u"Test");
    EXPECT_EQ(instance.run_get_module_type(), GetParam().module_type);
    EXPECT_EQ(instance.run_get_major_version(), 1u);
    EXPECT_EQ(instance.run_get_minor_version(), 2u);
    EXPECT_TRUE(instance.is_enable_processing());
    EXPECT_TRUE(instance.is_enable_preference());
    EXPECT_FALSE(instance.is_digital_signature());
    // The one processing type named in the echo plug-in's preference document.
    EXPECT_EQ(instance.get_detailed_processing_type(), processing_type_set{u"候補取得"});
    EXPECT_TRUE(script.get().run_initialize());

    // The family-specific questions need the concrete interface; the pointer cast gives null for
    // the rt family, which picks the else branch.
    if (auto* direct = dynamic_cast<const ruvo_direct_plugin_instance*>(&instance)) {
        EXPECT_EQ(direct->run_get_short_name(), u"Echo");
        EXPECT_TRUE(direct->is_enable_callback());
        EXPECT_FALSE(direct->is_enable_palette());
        EXPECT_TRUE(direct->is_corresponding_auto_search());
    } else {
        const auto& rt = dynamic_cast<const ruvo_rt_plugin_instance&>(instance);
        EXPECT_EQ(rt.run_get_content_type(), 0u);
        EXPECT_EQ(rt.run_get_language_type(), 0u);
    }
}

TEST_P(script_kind_test, MissingFileIsReportedWithItsName) {
    // Nothing was installed, so "a" plus the extension does not exist and loading must fail with
    // that name in the message.
    const std::u16string file_name = u"a" + GetParam().extension;
    const auto script = script_under_test(GetParam(), plugin_folder(), file_name);

    EXPECT_FALSE(script.get().is_load());
    EXPECT_EQ(script.get().get_load_error_message(),
              file_name + u" : [SCRIPT] ファイルが見つかりませんでした");
}

TEST_F(script_instance_test, OnlyNamesLongerThanTheExtensionAndEndingWithItAreTaken) {
    struct name_case {
        const char* file_name;
        bool taken;
    };
    // Extensions match without regard to case, and the name must have at least one character
    // before the extension: "pl" and ".pl" are too short, "apl" lacks the dot, and "a.pl.txt" ends
    // otherwise.
    const name_case cases[] = {
        {"a.pl", true}, {"a.PL", true},  {"a.Pl", true},      {"pl", false},
        {".pl", false}, {"a.rb", false}, {"a.pl.txt", false}, {"apl", false},
    };
    // Direct Perl and rt Perl, so ".pl" is the extension being matched in both families.
    for (const auto& kind : {KINDS[0], KINDS[3]}) {
        for (const auto& test : cases) {
            // "1;" is a minimal Perl file; only the name is being judged here, and no syntax check
            // runs.
            write_text_file(plugins_ / test.file_name, "1;\n");
            const auto script = script_under_test(kind, plugin_folder(), u16(test.file_name));
            EXPECT_EQ(script.get().is_load(), test.taken) << kind.name << " " << test.file_name;
            // A file of another kind is not this kind's failure.
            EXPECT_EQ(script.get().get_load_error_message(), u"")
                << kind.name << " " << test.file_name;
        }
    }
}

TEST_F(script_instance_test, NamesFallBackToTheFileNameAndShortNamesAreCut) {
    struct name_case {
        const char* document;
        std::u16string name;
        std::u16string short_name;
    };
    // A missing name or an unreadable document falls back to the file name. A 20-character name is
    // cut to its first 15 characters plus an ellipsis for the short name, while 16 characters are
    // kept whole; an explicit name_short wins over cutting.
    const name_case cases[] = {
        {"<p><description>x</description></p>", u"echo.pl", u"echo.pl"},
        {"<p><name>abcdefghijklmnopqrst</name></p>", u"abcdefghijklmnopqrst",
         u"abcdefghijklmno\u2026"},
        {"<p><name>abcdefghijklmnop</name></p>", u"abcdefghijklmnop", u"abcdefghijklmnop"},
        {"<p><name>abcdefghijklmnopqrst</name><name_short>S</name_short></p>",
         u"abcdefghijklmnopqrst", u"S"},
        {"not a document", u"echo.pl", u"echo.pl"},
    };
    for (const auto& test : cases) {
        install_echo(KINDS[0], std::string(test.document));
        const auto direct = echo(KINDS[0]);
        EXPECT_TRUE(direct.get().is_load()) << test.document;
        EXPECT_EQ(direct.get().run_get_name(), test.name) << test.document;
        EXPECT_EQ(dynamic_cast<ruvo_direct_plugin_instance&>(direct.get()).run_get_short_name(),
                  test.short_name)
            << test.document;
        // The rt family has no short name, so only the full name is compared for it.
        const auto rt = echo(KINDS[3]);
        EXPECT_EQ(rt.get().run_get_name(), test.name) << test.document;
    }
}

// ---------------------------------------------------------------------------------------------
// Syntax check

TEST_P(script_kind_test, RealRunnerPassesTheSyntaxCheck) {
    install_echo(GetParam());
    const auto script = echo(GetParam());

    EXPECT_TRUE(script.syntax_check()) << script.last_output() << script.last_error();
    EXPECT_TRUE(script.get().is_load());
    EXPECT_EQ(script.get().get_load_error_message(), u"");
    // rfind with position 0 can only match at the start, so this asserts that the output begins
    // with "syntax ok".
    EXPECT_EQ(script.last_output().rfind("syntax ok", 0), 0u) << script.last_output();
}

TEST_F(script_instance_test, SyntaxCheckNeedsOutputBeginningWithSyntaxOk) {
    struct output_case {
        const char* output;
        bool passes;
    };
    // The prefix is compared without regard to case and must be at the very start: a leading space
    // fails, as do empty output and an error text.
    const output_case cases[] = {
        {"syntax ok", true},
        {"Syntax OK, and more text", true},
        {"SYNTAX OK\n", true},
        {" syntax ok", false},
        {"syntax error", false},
        {"", false},
        {"error : argument error.", false},
    };
    for (const auto& kind : {KINDS[0], KINDS[3]}) {
        for (const auto& test : cases) {
            install_echo(kind);
            // The printing interpreter replaces the real one, so the outcome depends only on the
            // printed text; the load state follows the check.
            const auto script = echo(kind, printing_interpreter(test.output));
            EXPECT_EQ(script.syntax_check(), test.passes)
                << kind.name << " [" << test.output << "]";
            EXPECT_EQ(script.get().is_load(), test.passes) << kind.name << " " << test.output;
            // Both kinds here are Perl, so the file name in the message is always "echo.pl".
            EXPECT_EQ(script.get().get_load_error_message(),
                      test.passes ? u""
                                  : u"echo.pl : [SCRIPT] "
                                    u"スクリプトファイルのプラグインの文法チェックに失敗しました")
                << kind.name << " " << test.output;
        }
    }
}

TEST_P(script_kind_test, MissingInterpreterFailsTheSyntaxCheck) {
    install_echo(GetParam());
    // A path in the temporary folder that nothing creates, so starting it fails.
    const auto script = echo(GetParam(), u16((temp_.path() / "no-such-interpreter").string()));

    EXPECT_FALSE(script.syntax_check());
    EXPECT_FALSE(script.get().is_load());
    EXPECT_EQ(script.get().get_load_error_message(),
              u"echo" + GetParam().extension +
                  u" : [SCRIPT] スクリプトファイルのプラグインの文法チェックに失敗しました");
    // Standard error says why, as a shell would; that is what an author sees in the debugger.
    EXPECT_NE(script.last_error().find("no-such-interpreter"), std::string::npos)
        << script.last_error();
}

TEST_P(script_kind_test, UnwritableWorkFolderIsReportedAndKeepsThatText) {
    install_echo(GetParam());
    // Something that is not a folder where the work folder belongs: runner files cannot be made.
    fs::create_directories(work_folder(GetParam().family).parent_path());
    write_text_file(work_folder(GetParam().family), "not a folder");
    auto script = echo(GetParam());

    EXPECT_FALSE(script.syntax_check());
    // The message names the work folder with a trailing slash after it.
    const std::u16string expected = u"echo" + GetParam().extension + u" : [SCRIPT] " +
                                    u16(work_folder(GetParam().family).string()) +
                                    u"/ への一時ファイル生成に失敗しました";
    EXPECT_EQ(script.get().get_load_error_message(), expected);
    // A run on the same instance gets no answer either: echoed returns no pairs.
    EXPECT_EQ(script.echoed(make_request(u"x")).size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Running

TEST_P(script_kind_test, RequestReachesThePluginThroughArgumentsAndStandardInput) {
    install_echo(GetParam());
    const fs::path arguments_file = temp_.path() / "arguments.txt";
    auto script = echo(GetParam(), recording_interpreter(GetParam(), arguments_file));
    // Quotes, a space and an ampersand in the composition would split or redirect a shell command
    // if they were passed unquoted.
    const auto request = make_request(u"\"a b\"&c");

    const auto pairs = script.echoed(request);

    // The preference folder is the work folder joined with the plug-in's name from its document
    // ("Echo plug-in"), with a trailing slash, and the run creates it.
    const std::string preference_folder =
        (work_folder(GetParam().family) / "Echo plug-in").string() + "/";
    const std::map<std::string, std::string> expected = {
        {"composition_string", "\"a b\"&c"}, {"reading_string", "よみ"},
        {"proxy_name", "proxy.example"},     {"proxy_port", "8080"},
        {"proxy_username", "user name"},     {"proxy_password", "p@ss \"word\""},
        {"path", preference_folder},
    };
    EXPECT_EQ(pairs, expected) << script.last_output() << script.last_error();
    EXPECT_TRUE(fs::is_directory(preference_folder));

    // What the interpreter was given: the runner file, the plug-in and the method as arguments,
    // every request field URL-encoded on a line of standard input.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            result.push_back(text.substr(start, end - start));
        }
        return result;
    };
    const std::vector<std::string> arguments = lines(read_text_file(arguments_file));
    ASSERT_EQ(arguments.size(), 3u) << read_text_file(arguments_file);
    // The first argument is a bare runner file name, 40 uppercase hex digits and the kind's
    // extension, with no folder part.
    EXPECT_TRUE(
        std::regex_match(arguments[0], std::regex("[0-9A-F]{40}\\" + u8(GetParam().extension))))
        << arguments[0];
    // The plug-in path goes through the same encoding as the input lines, so its space, quotes and
    // non-ASCII characters cannot split the argument.
    EXPECT_EQ(arguments[1], encoded(plugins_.string() + "/echo" + u8(GetParam().extension)));
    EXPECT_EQ(arguments[2], "run_process");
    // Seven lines in field order. The first is what encoded gives for the composition, each
    // character escaped and the space as "+"; the port is plain digits with nothing to escape.
    const std::vector<std::string> expected_input = {
        "%22%61+%62%22%26%63", encoded("よみ"),          encoded("proxy.example"),   "8080",
        encoded("user name"),  encoded("p@ss \"word\""), encoded(preference_folder),
    };
    EXPECT_EQ(lines(read_text_file(arguments_file.string() + ".in")), expected_input);
}

// While a script runs, any local user can read its command line; what the user is converting
// must not be there.
TEST_P(script_kind_test, RequestFieldsAreNotOnTheCommandLine) {
    install_echo(GetParam());
    auto script = echo(GetParam());
    // Each secret field gets a distinct value, so any one of them reaching the command line is
    // found below.
    ruvo_direct_plugin_request request = make_request(u"cmdline 秘密の変換");
    request.reading_string.assign(u"ひみつのよみ");
    request.proxy_username.assign(u"secret-user");

    const auto pairs = script.echoed(request);

    ASSERT_EQ(pairs.count("cmdline"), 1u) << script.last_output() << script.last_error();
    // The echo plug-in answers this composition with its own command line under "cmdline".
    const std::string command_line = pairs.at("cmdline");
    // A warm call runs in a child of the server, whose command line names no call at all.
    EXPECT_NE(command_line.find(GetParam().warm ? "--serve" : "run_process"), std::string::npos)
        << command_line;
    // Both the plain and the encoded form of each secret are searched for; "p@ss" is the start of
    // the proxy password.
    for (const std::string secret : {"秘密の変換", "ひみつのよみ", "secret-user", "p@ss"}) {
        EXPECT_EQ(command_line.find(secret), std::string::npos) << command_line;
        EXPECT_EQ(command_line.find(encoded(secret)), std::string::npos) << command_line;
    }
}

// A name that would lead out of the folder of plug-in folders gets no folder: the plug-in runs
// with an empty path, as when its folder cannot be made, and nothing is created anywhere.
TEST_P(script_kind_test, NameThatLeavesThePluginFoldersGetsNoFolder) {
    // A traversal, a nested path, and the two special folder names; each must be refused as a
    // preference folder name.
    const std::string names[] = {"../../../escaped", "a/b", ".", ".."};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The preference flag is on, so an accepted name would have produced a non-empty path.
        install_echo(GetParam(), "<p><name>" + name + "</name><preference>true</preference></p>");
        auto script = echo(GetParam());

        const auto pairs = script.echoed(make_request(u"x"));

        ASSERT_EQ(pairs.count("path"), 1u) << script.last_output() << script.last_error();
        EXPECT_EQ(pairs.at("path"), "");
    }
    // A path built from "../../../escaped" would have left the work folder; neither it nor "a"
    // inside the work folder may exist.
    EXPECT_FALSE(fs::exists(temp_.path() / "escaped"));
    EXPECT_FALSE(fs::exists(work_folder(GetParam().family) / "a"));
}

// The interpreter is started by the absolute path found on PATH; an empty PATH entry (which a
// shell reads as the current folder, here the work folder that plug-ins write to) is skipped.
TEST_P(script_kind_test, InterpreterInTheWorkFolderIsNeverStarted) {
    install_echo(GetParam());
    const std::string command = u8(GetParam().interpreter);
    const fs::path work = work_folder(GetParam().family);
    fs::create_directories(work);
    const fs::path planted_mark = temp_.path() / "planted-ran";
    // A fake interpreter of the same name inside the work folder, which would leave a mark and
    // fail if it were ever started.
    write_text_file(work / command, "#!/bin/sh\n: > '" + planted_mark.string() + "'\nexit 1\n");
    fs::permissions(work / command, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // A leading colon puts an empty entry first in PATH, ahead of the real search path.
    const ruvo_test::scoped_env empty_entry_first("PATH",
                                                  ":" + std::string(path != nullptr ? path : ""));
    auto script = echo(GetParam());

    const auto pairs = script.echoed(make_request(u"x"));

    EXPECT_FALSE(fs::exists(planted_mark));
    // The real interpreter still answers, so the empty entry was skipped and the search went on.
    EXPECT_EQ(pairs.count("composition_string"), 1u) << script.last_output() << script.last_error();
    // The planted file must go before TearDown, which fails on any non-folder left in the work
    // folder.
    fs::remove(work / command);
}

// A host started with no PATH at all (env -i) finds the interpreter where the shell would: on the
// system's default search path.
TEST_P(script_kind_test, InterpreterIsFoundWithoutAPathVariable) {
    install_echo(GetParam());
    // Removes PATH for the duration of the call, as env -i would leave it.
    const ruvo_test::scoped_env no_path("PATH", std::nullopt);
    auto script = echo(GetParam());

    const auto pairs = script.echoed(make_request(u"x"));

    EXPECT_EQ(pairs.count("composition_string"), 1u) << script.last_output() << script.last_error();
}

// A plug-in that floods standard output is stopped once it has written more than a readable
// result document; the answer is empty and the host keeps its last outputs.
TEST_P(script_kind_test, OutputPastTheLargestDocumentIsNoAnswer) {
    const std::string extension = u8(GetParam().extension);
    // One endless writer in each language; only the source for the kind's extension is written,
    // under "flood" plus that extension.
    const std::string sources[] = {
        "package Ruvo_plugin;\nsub run_process { print 'x' x 1000 while 1; }\n1;\n",
        "module Ruvo_plugin\n  def self.run_process(request)\n    loop { $stdout.write('x' * 1000) "
        "}\n  end\nend\n",
        "import sys\ndef ruvo_plugin_run_process(request):\n    while True:\n        "
        "sys.stdout.write('x' * 1000)\n",
    };
    const std::string& source = extension == ".pl"   ? sources[0]
                                : extension == ".rb" ? sources[1]
                                                     : sources[2];
    write_text_file(plugins_ / ("flood" + extension), source);
    auto script = script_under_test(GetParam(), plugin_folder(), u16("flood" + extension));

    // Generation 1 and plug-in index 0; the values do not matter since no document is expected.
    const auto [return_type, document] = script.answer_document(make_request(u"x"), 1, 0);

    // Return type 2 is what a run with no answer gives, as NoAnswerGivesReturnTypeTwoAndNoDocument
    // also shows.
    EXPECT_EQ(return_type, 2);
    EXPECT_EQ(document, "");
    // No earlier run set an output, and the flooded text is not kept as the last output, so it
    // stays empty.
    EXPECT_EQ(script.last_output(), "");
}

TEST_P(script_kind_test, NoPreferenceFolderArgumentWithoutThePreferenceFlag) {
    // A document with a name but no preference flag.
    install_echo(GetParam(), "<p><name>Echo plug-in</name></p>");
    auto script = echo(GetParam());

    const auto pairs = script.echoed(make_request(u"x"));

    EXPECT_EQ(pairs.count("composition_string"), 1u) << script.last_output();
    EXPECT_EQ(pairs.count("path"), 0u);
    // Without the flag the preference folder is neither passed nor made.
    EXPECT_FALSE(fs::exists(work_folder(GetParam().family) / "Echo plug-in"));
}

TEST_P(script_kind_test, AnswerDocumentIsExact) {
    install_echo(GetParam());
    auto script = echo(GetParam());

    // The echo plug-in answers "fixed" with a set answer; generation 7 and plug-in index 3 must
    // come back as given.
    const auto [return_type, document] = script.answer_document(make_request(u"fixed"), 7, 3);

    EXPECT_EQ(return_type, 0);
    if (GetParam().family == script_family::direct) {
        // The title, comment and target have "<" and "&" escaped, and the candidate gets index 0
        // as the first and only one.
        EXPECT_EQ(document,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n<itemlist>\n"
                  "\t<item type=\"candidate\">\n"
                  "\t\t<title>a&lt;b</title>\n"
                  "\t\t<comment>c&amp;d</comment>\n"
                  "\t\t<alternative type=\"url_jump_string\">\n"
                  "\t\t\t<target>http://example.com/?q=1&amp;r=2</target>\n"
                  "\t\t\t<alias>go</alias>\n"
                  "\t\t</alternative>\n"
                  "\t\t<info>i</info>\n"
                  "\t\t<plugin_index>3</plugin_index>\n"
                  "\t\t<candidate_index>0</candidate_index>\n"
                  "\t\t<generation_id>7</generation_id>\n"
                  "\t</item>\n"
                  "</itemlist>\n");
    } else {
        EXPECT_EQ(document,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n<contents>\n"
                  "<content><string>&lt;b&gt;fixed&lt;/b&gt;</string><type>XHTML</type>"
                  "</content></contents>\n");
    }
}

TEST_P(script_kind_test, NoAnswerGivesReturnTypeTwoAndNoDocument) {
    install_echo(GetParam());
    auto script = echo(GetParam());

    // The echo plug-in gives no answer for "empty".
    const auto [return_type, document] = script.answer_document(make_request(u"empty"), 1, 1);

    EXPECT_EQ(return_type, 2);
    EXPECT_EQ(document, "");
}

TEST_P(script_kind_test, RunnerErrorTextIsNoAnswerButStaysInTheLastOutput) {
    // Not a plug-in of this language: the runner cannot load it and says so on standard output.
    write_text_file(plugins_ / ("echo" + u8(GetParam().extension)), "this is ( not code\n");
    auto script = echo(GetParam());

    const auto [return_type, document] = script.answer_document(make_request(u"x"), 1, 1);

    EXPECT_EQ(return_type, 2);
    EXPECT_EQ(document, "");
    // The runner's complaint must be on at least one of the two outputs, so a plug-in author can
    // see why nothing came back.
    EXPECT_FALSE(script.last_output().empty() && script.last_error().empty());
}

TEST_P(script_kind_test, TimeOutGivesNoAnswerAndKeepsThePreviousOutputs) {
    install_echo(GetParam());
    auto script = echo(GetParam());
    // The syntax check runs first so the last output begins with "syntax ok"; that text must
    // survive the timed-out run.
    ASSERT_TRUE(script.syntax_check());
    // The echo plug-in waits on "sleep", and the low pass limit ends the run long before the
    // ten-second bound checked below.
    script.set_run_pass_limit(3);

    const auto start = std::chrono::steady_clock::now();
    const auto [return_type, document] = script.answer_document(make_request(u"sleep"), 1, 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(return_type, 2);
    EXPECT_EQ(document, "");
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(script.last_output().rfind("syntax ok", 0), 0u) << script.last_output();
    // TearDown checks that the runner file of the abandoned run is gone.
}

TEST_P(script_kind_test, PreferenceRunsOnlyWithThePreferenceFlag) {
    install_echo(GetParam());
    auto script = echo(GetParam());

    // The echo plug-in's preference entry writes the path it was given to preference.txt in its
    // folder.
    EXPECT_TRUE(script.get().run_preference(42));

    const fs::path folder = work_folder(GetParam().family) / "Echo plug-in";
    EXPECT_EQ(read_text_file(folder / "preference.txt"), "path=" + folder.string() + "/\n")
        << script.last_output() << script.last_error();

    // A document without the preference flag; the call still reports true but makes no folder.
    install_echo(GetParam(), "<p><name>Quiet</name></p>");
    auto quiet = echo(GetParam());
    EXPECT_TRUE(quiet.get().run_preference(42));
    EXPECT_FALSE(fs::exists(work_folder(GetParam().family) / "Quiet"));
}

// The callback tests need the direct family, so this suite runs only the three direct kinds, in
// both modes.
class direct_kind_test : public script_kind_test {};
INSTANTIATE_TEST_SUITE_P(kinds, direct_kind_test,
                         testing::ValuesIn(in_both_modes({KINDS[0], KINDS[1], KINDS[2]})),
                         kind_name);

TEST_P(direct_kind_test, CallbackHandsTheChosenCandidateToThePlugin) {
    install_echo(GetParam());
    auto script = echo(GetParam());
    // run_callback is reached through the concrete direct script class.
    auto& instance = dynamic_cast<ruvo_plugin_instance_script&>(script.get());
    ruvo_plugin_callback callback;
    callback.candidate_string.assign(u"候補 \"1\"");
    callback.composition_string.assign(u"こうほ");
    callback.proxy_name.assign(u"proxy.example");
    callback.proxy_port = 3128;
    callback.proxy_username.assign(u"user");
    callback.proxy_password.assign(u"secret");

    instance.run_callback(instance.alloc_ruvo_plugin_message(0, 0), callback,
                          std::make_shared<direct_quit_flag>());

    const fs::path folder = work_folder(script_family::direct) / "Echo plug-in";
    // The callback fields arrive decoded, one "key=value" line each, with the preference path
    // last.
    EXPECT_EQ(read_text_file(folder / "callback.txt"),
              "candidate_string=候補 \"1\"\ncomposition_string=こうほ\nproxy_name=proxy.example\n"
              "proxy_port=3128\nproxy_username=user\nproxy_password=secret\npath=" +
                  folder.string() + "/\n")
        << script.last_output() << script.last_error();
}

TEST_P(direct_kind_test, CallbackDoesNothingWithoutTheCallbackFlag) {
    // The preference flag is set but the callback flag is not, so the callback must write nothing.
    install_echo(GetParam(), "<p><name>Echo plug-in</name><preference>true</preference></p>");
    auto script = echo(GetParam());
    auto& instance = dynamic_cast<ruvo_plugin_instance_script&>(script.get());
    ruvo_plugin_callback callback;
    callback.candidate_string.assign(u"x");

    instance.run_callback(instance.alloc_ruvo_plugin_message(0, 0), callback,
                          std::make_shared<direct_quit_flag>());

    EXPECT_FALSE(fs::exists(work_folder(script_family::direct) / "Echo plug-in" / "callback.txt"));
    EXPECT_FALSE(instance.is_enable_callback());
}

// ---------------------------------------------------------------------------------------------
// Misuse

TEST_F(script_instance_test, MisuseThrowsTheFaultTexts) {
    // Neither instance has a plug-in file behind it; the calls below are rejected before any
    // plug-in is needed.
    const auto direct = std::make_shared<ruvo_plugin_instance_script>(
        plugin_folder(), u"none.pl", u"perl", u".pl", u"Perl", script_perl_code);
    const auto rt = std::make_shared<ruvo_rtplugin_instance_script>(
        plugin_folder(), u"none.pl", u"perl", u".pl", u"Perl", script_rt_perl_code);
    const ruvo_direct_plugin_request request;
    const auto quit = std::make_shared<direct_quit_flag>();
    const auto script_message = std::make_shared<message_script>();
    const auto rt_message = std::make_shared<message_rt_script>();

    struct misuse {
        const char* what;
        std::function<void()> call;
        std::string text;
    };
    // Each entry point rejects a null message with the "1" text and a message of the other family
    // with the "2" text; the palette calls and request-data setting are rejected in every case.
    const misuse cases[] = {
        {"direct run_processing null", [&] { direct->run_processing(nullptr, request, quit); },
         "ruvo_plugin_instance_script::run_processing() : fault1."},
        {"direct run_processing wrong", [&] { direct->run_processing(rt_message, request, quit); },
         "ruvo_plugin_instance_script::run_processing() : fault2."},
        {"direct receive null", [&] { direct->get_plugin_receive_data(nullptr, 0, 0); },
         "ruvo_plugin_instance_script::get_plugin_receive_data() : fault1."},
        {"direct receive wrong", [&] { direct->get_plugin_receive_data(rt_message, 0, 0); },
         "ruvo_plugin_instance_script::get_plugin_receive_data() : fault2."},
        {"direct request data", [&] { direct->set_plugin_request_data(script_message, request); },
         "ruvo_plugin_instance_script::set_plugin_request_data() : fault."},
        {"direct palette quit", [&] { direct->set_quit_request_for_palette(); },
         "ruvo_plugin_instance_script::set_quit_request_for_palette() : fault."},
        {"direct palette data", [&] { direct->get_plugin_receive_palette_data(script_message); },
         "ruvo_plugin_instance_script::set_plugin_request_data() : fault."},
        {"rt run_processing null", [&] { rt->run_processing(nullptr, request, quit); },
         "ruvo_rtplugin_instance_script::run_processing() : fault1."},
        {"rt run_processing wrong", [&] { rt->run_processing(script_message, request, quit); },
         "ruvo_rtplugin_instance_script::run_processing() : fault2."},
        {"rt receive null", [&] { rt->get_plugin_receive_data(nullptr, 0, 0); },
         "ruvo_rtplugin_instance_script::get_plugin_receive_data() : fault1."},
        {"rt receive wrong", [&] { rt->get_plugin_receive_data(script_message, 0, 0); },
         "ruvo_rtplugin_instance_script::get_plugin_receive_data() : fault2."},
        {"rt request data", [&] { rt->set_plugin_request_data(rt_message, request); },
         "ruvo_rtplugin_instance_script::set_plugin_request_data() : fault."},
        {"rt palette quit", [&] { rt->set_quit_request_for_palette(); },
         "ruvo_rtplugin_instance_script::set_quit_request_for_palette() : fault."},
    };
    for (const auto& test : cases) {
        // The description is printed on failure, so a mismatch names the case that failed.
        EXPECT_EQ(thrown_text(test.call), test.text) << test.what;
    }

    // Time-outs leave nothing in a script's message; the messages are the family's own.
    EXPECT_NO_THROW(direct->set_plugin_error_data(script_message));
    EXPECT_NO_THROW(rt->set_plugin_error_data(rt_message));
    EXPECT_NE(std::dynamic_pointer_cast<message_script>(direct->alloc_ruvo_plugin_message(1, 2)),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<message_rt_script>(rt->alloc_ruvo_plugin_message(1, 2)),
              nullptr);
}

// ---------------------------------------------------------------------------------------------
// Runner files

TEST_F(script_instance_test, RunnerFileIsWrittenDecodedAndRemovedAfterwards) {
    const std::u16string folder = u16(temp_.path().string() + "/");
    const fs::path path = temp_.path() / "runner.pl";
    {
        // The content is URL-decoded when written, "+" becoming a space and "%XX" a byte, and the
        // file exists only while the object does.
        const script_file_access file(folder, u"runner.pl", "print+%22hi%22%3B%0A");
        EXPECT_EQ(file.path(), u16(path.string()));
        EXPECT_EQ(read_text_file(path), "print \"hi\";\n");
    }
    // Leaving the block destroys the object, which removes the file.
    EXPECT_FALSE(fs::exists(path));

    // An identical file is taken over (and removed with the run).
    write_text_file(path, "same");
    { const script_file_access file(folder, u"runner.pl", "same"); }
    EXPECT_FALSE(fs::exists(path));
}

// What a killed host leaves in the work folder is removed by the next process's first run; what
// a living host uses, and whatever is not provably a runner file of this toolkit, stays.
TEST_F(script_instance_test, StaleRunnerFilesOfDeadHostsAreRemoved) {
    const fs::path work = direct_work_folder();
    fs::create_directories(work);
    const std::string perl_runner = utility::url_decode(std::string(script_perl_code));
    const std::string python_runner = utility::url_decode(std::string(script_rt_python_code));
    // Names in the same shape as real runner files, 40 hex digits and an extension, so only
    // content, lock and file type set the cases apart.
    const auto runner_name = [](char digit, const char* extension) {
        return std::string(40, digit) + extension;
    };
    // Two stale runners that must go, a Perl one and an rt Python one, in the direct work folder.
    // The rest stay: one locked, one with changed content, one with another extension, and a
    // symbolic link.
    const fs::path stale_perl = work / runner_name('1', ".pl");
    const fs::path stale_python = work / runner_name('2', ".py");
    const fs::path in_use = work / runner_name('3', ".pl");
    const fs::path other_content = work / runner_name('4', ".pl");
    const fs::path other_name = work / "1111111111111111111111111111111111111111.txt";
    const fs::path link = work / runner_name('5', ".pl");
    write_text_file(stale_perl, perl_runner);
    write_text_file(stale_python, python_runner);
    write_text_file(in_use, perl_runner);
    write_text_file(other_content, perl_runner + "# changed\n");
    write_text_file(other_name, perl_runner);
    fs::create_symlink(in_use, link);
    // A living host holds the lock of its runner file for as long as the run lasts.
    const int held = open(in_use.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    install_echo(KINDS[0]);
    // The syntax check is the run that clears the folder here.
    EXPECT_TRUE(echo(KINDS[0]).syntax_check());

    EXPECT_FALSE(fs::exists(stale_perl));
    EXPECT_FALSE(fs::exists(stale_python));
    EXPECT_TRUE(fs::exists(in_use));
    EXPECT_TRUE(fs::exists(other_content));
    EXPECT_TRUE(fs::exists(other_name));
    EXPECT_TRUE(fs::is_symlink(link));
    close(held);
    // The kept files are removed so TearDown finds nothing but folders.
    for (const fs::path& kept : {in_use, other_content, other_name, link}) {
        fs::remove(kept);
    }
}

// Python runners are kept in a private cache, where Python keeps their compiled form, and the
// file of a run is a stub that loads them; an unusable cache falls back to the whole runner.
TEST_F(script_instance_test, PythonRunnersRunFromThePrivateCache) {
    // The cache lies below the test's XDG_CACHE_HOME.
    const fs::path cache = temp_.path() / "cache" / "ruvo" / "script_runners";
    const fs::path copy = temp_.path() / "run_file_copy";
    // An interpreter that keeps a copy of the run's file before running it.
    const fs::path copying = temp_.path() / "copying-python";
    // The first argument is the run's file, so cp keeps a copy of it before the real interpreter
    // runs.
    write_text_file(copying, "#!/bin/sh\ncp \"$1\" '" + copy.string() + "'\nexec python \"$@\"\n");
    fs::permissions(copying, fs::perms::owner_all);
    // Only the permission bits are compared, without file-type or special bits.
    const auto mode_of = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::all;
    };
    for (const script_kind& kind : {KINDS[2], KINDS[5]}) {
        SCOPED_TRACE(kind.name);
        // Each kind starts from no cache, so exactly one cached runner is expected for it.
        fs::remove_all(cache);
        const std::string runner = utility::url_decode(std::string(kind.runner));
        install_echo(kind);
        auto script = echo(kind, u16(copying.string()));
        EXPECT_EQ(script.echoed(make_request(u"かな"))["composition_string"], "かな");

        // One cached runner named by its hash, private, beside its compiled form.
        ASSERT_EQ(mode_of(cache), fs::perms::owner_all);
        std::vector<fs::path> cached;
        for (const auto& entry : fs::directory_iterator(cache)) {
            if (entry.is_regular_file()) {
                cached.push_back(entry.path());
            }
        }
        ASSERT_EQ(cached.size(), 1u);
        EXPECT_TRUE(
            std::regex_match(cached[0].filename().string(), std::regex("[0-9A-F]{40}\\.py")));
        EXPECT_EQ(read_text_file(cached[0]), runner);
        EXPECT_EQ(mode_of(cached[0]), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(fs::is_empty(cache / "__pycache__"));
        const std::string stub = read_text_file(copy);
        // The run's file is a short stub that names the cached runner by its full path.
        EXPECT_NE(stub, runner);
        EXPECT_NE(stub.find(cached[0].string()), std::string::npos) << stub;

        // A copy that was changed is written again before it is run.
        write_text_file(cached[0], "raise SystemExit('changed')\n");
        EXPECT_EQ(script.echoed(make_request(u"b"))["composition_string"], "b");
        EXPECT_EQ(read_text_file(cached[0]), runner);

        // A stub a killed host left behind is recognised as a runner file and removed.
        const fs::path work = work_folder(kind.family);
        const fs::path stale = work / (std::string(40, '6') + ".py");
        write_text_file(stale, stub);
        const fs::path odd = work / (std::string(40, '7') + ".py");
        write_text_file(odd, stub + "print('more')\n");
        // Called directly with the work folder and a trailing slash. An exact stub counts as a
        // runner file; a stub with extra text does not.
        remove_stale_runner_files(u16(work.string() + "/"));
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_TRUE(fs::exists(odd));
        fs::remove(odd);

        // A cache folder others can enter is not used: the run's file is the whole runner.
        fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        EXPECT_EQ(script.echoed(make_request(u"c"))["composition_string"], "c");
        EXPECT_EQ(read_text_file(copy), runner);
    }
}

TEST_F(script_instance_test, BuiltInRunnersAreWrittenDecodedOnEveryRunAndFromAnyThread) {
    const fs::path runners = temp_.path() / "runners";
    fs::create_directory(runners);
    const std::u16string folder = u16(runners.string() + "/");
    // Threads that write each runner twice at once, from copies of the constants as the
    // instances hold them.
    constexpr std::size_t THREADS = 4;
    std::vector<std::vector<std::string>> written(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                for (const script_kind& kind : KINDS) {
                    // A std::string copy of the constant, as the instances hold their runner.
                    const std::string runner(kind.runner);
                    // The name joins kind, thread and round, such as "rt_ruby_31", so no two
                    // writers ever share a file.
                    const std::string name =
                        std::string(kind.name) + "_" + std::to_string(t) + std::to_string(round);
                    const script_file_access file(folder, u16(name), runner);
                    // The file is read while its object is alive; it is removed at the end of each
                    // iteration.
                    written[t].push_back(read_text_file(runners / name));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < THREADS; ++t) {
        ASSERT_EQ(written[t].size(), 2 * std::size(KINDS));
        for (std::size_t i = 0; i < written[t].size(); ++i) {
            // Within a round the kinds are visited in array order, so entry i belongs to KINDS[i %
            // 6].
            const script_kind& kind = KINDS[i % std::size(KINDS)];
            // EXPECT_TRUE with == keeps a failure from printing both whole runner texts.
            EXPECT_TRUE(written[t][i] == utility::url_decode(std::string(kind.runner)))
                << kind.name << " in thread " << t;
        }
    }
    // Every file was removed with its object.
    EXPECT_TRUE(fs::is_empty(runners));
}

TEST_F(script_instance_test, DifferentFileUnderTheRunnerNameIsLeftAloneAndRefused) {
    const std::u16string folder = u16(temp_.path().string() + "/");
    // A file with different content already sits at the runner's name.
    write_text_file(temp_.path() / "runner.pl", "someone else's");

    EXPECT_EQ(thrown_text([&] { script_file_access file(folder, u"runner.pl", "mine"); }),
              "script_file_access::script_file_access() : fault.");
    // The refused write leaves the other file's content untouched.
    EXPECT_EQ(read_text_file(temp_.path() / "runner.pl"), "someone else's");

    // A regular file used as a folder makes the write itself fail, with its own exception text.
    EXPECT_EQ(
        thrown_text([&] { script_file_access file(folder + u"runner.pl/", u"inner.pl", "mine"); }),
        "utility::write_file() : fault.");
}

// The name a child process draws, through a pipe.
std::string draw_name_in_child(script_family family, const std::u16string& folder) {
    // The child sends its drawn name through a pipe, since a name drawn in the child cannot
    // otherwise reach the parent.
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Drawing happens in the child, so the result shows whether a forked process repeats its
        // parent's sequence.
        const std::string name = u8(get_unique_script_file_name(family, folder, u".pl"));
        const ssize_t written = write(fds[1], name.data(), name.size());
        // _exit ends the child without running atexit handlers or flushing stdio buffers it
        // inherited from the test process.
        _exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    // The parent closes its write end first; otherwise read would never see end of file once the
    // child exits. If fork failed, the read end sees end of file at once and the empty name fails
    // the name check.
    close(fds[1]);
    std::string name;
    char buffer[128];
    for (ssize_t count; (count = read(fds[0], buffer, sizeof buffer)) > 0;) {
        name.append(buffer, static_cast<std::size_t>(count));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child so no zombie is left behind.
    waitpid(pid, &status, 0);
    return name;
}

TEST_F(script_instance_test, ProcessesStartedTogetherDrawDifferentRunnerNames) {
    const std::u16string folder = u16(temp_.path().string() + "/");
    for (const script_family family : {script_family::direct, script_family::rt}) {
        // Two processes that have drawn nothing yet, then one forked after this one drew.
        std::set<std::string> names = {draw_name_in_child(family, folder),
                                       draw_name_in_child(family, folder)};
        // The parent draws between forks, so the third child starts from a generator that has
        // already been used.
        const std::string parent = u8(get_unique_script_file_name(family, folder, u".pl"));
        const std::string child = draw_name_in_child(family, folder);
        const std::string parent_next = u8(get_unique_script_file_name(family, folder, u".pl"));
        names.insert({parent, child, parent_next});

        // Five draws, five distinct names: no process repeats another's name, including a child
        // forked after its parent drew.
        EXPECT_EQ(names.size(), 5u);
        for (const auto& name : names) {
            EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{40}\\.pl"))) << name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Warm interpreters

class warm_interpreter_test : public script_kind_test {
protected:
    // The isolation plug-in of the kind's language, beside a standard preference document.
    script_under_test isolation(const script_kind& kind, std::u16string interpreter = {}) {
        const std::string extension = u8(kind.extension);
        fs::copy_file(FIXTURES / ("isolation" + extension), plugins_ / ("isolation" + extension),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(FIXTURES / "echo.xml", plugins_ / "isolation.xml",
                      fs::copy_options::overwrite_existing);
        return script_under_test(kind, plugin_folder(), u"isolation" + kind.extension,
                                 std::move(interpreter));
    }

    // The isolation plug-in's answer, split at its bars: marker, module, environment, folder,
    // random number.
    static std::vector<std::string> answer(script_under_test& script) {
        const auto message = script.process(make_request(u"x"));
        const auto& candidates = dynamic_cast<message_script&>(*message).get_candidates();
        if (candidates.size() != 1) {
            return {script.last_output() + script.last_error()};
        }
        std::vector<std::string> words;
        std::istringstream text(u8(candidates.front().title));
        for (std::string word; std::getline(text, word, '|');) {
            words.push_back(word);
        }
        return words;
    }

    // An interpreter of the kind's language started through a script of its own, so that a
    // test can change it on disk.
    std::u16string wrapped_interpreter(const script_kind& kind, const std::string& note) const {
        const fs::path wrapper = temp_.path() / ("wrapped-" + u8(kind.interpreter));
        write_text_file(wrapper,
                        "#!/bin/sh\n# " + note + "\nexec " + u8(kind.interpreter) + " \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        return u16(wrapper.string());
    }
};

INSTANTIATE_TEST_SUITE_P(kinds, warm_interpreter_test,
                         testing::ValuesIn(in_both_modes({KINDS[0], KINDS[1], KINDS[2]})),
                         kind_name);

// Whatever a call leaves in its interpreter (globals, modules, working folder, environment,
// random state) never reaches the next call, warm or not.
TEST_P(warm_interpreter_test, CallsShareNothing) {
    auto script = isolation(GetParam());
    // No server exists before the first call.
    EXPECT_TRUE(warm_interpreter::server_pids_for_testing().empty());  // started lazily
    const std::vector<std::string> first = answer(script);
    const std::vector<std::string> second = answer(script);
    // The expected working folder is the direct work folder with symbolic links resolved.
    const std::string folder = fs::canonical(direct_work_folder()).string();
    for (const auto& words : {first, second}) {
        ASSERT_EQ(words.size(), 5u) << words.front();
        // The first three answers are "no", meaning the plug-in found nothing an earlier call
        // could have left.
        EXPECT_EQ(words[0], "no");
        EXPECT_EQ(words[1], "no");
        EXPECT_EQ(words[2], "no");
        EXPECT_EQ(words[3], folder);
    }
    // The fifth word differs between calls, so random state is not carried over either.
    EXPECT_NE(first[4], second[4]);
    // All calls share one server in warm mode; otherwise none is started.
    EXPECT_EQ(warm_interpreter::server_pids_for_testing().size(), GetParam().warm ? 1u : 0u);
}

// What a plug-in leaves for its interpreter's exit (a file written but never closed, an exit
// handler) is done before the call ends, warm or not.
TEST_P(warm_interpreter_test, WorkLeftForTheExitIsDone) {
    const std::string extension = u8(GetParam().extension);
    fs::copy_file(FIXTURES / ("exit_work" + extension), plugins_ / ("exit_work" + extension),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(FIXTURES / "echo.xml", plugins_ / "exit_work.xml",
                  fs::copy_options::overwrite_existing);
    script_under_test script(GetParam(), plugin_folder(), u"exit_work" + GetParam().extension);
    const auto message = script.process(make_request(u"x"));
    const auto& candidates = dynamic_cast<message_script&>(*message).get_candidates();
    EXPECT_EQ(candidates.size(), 1u) << script.last_output() << script.last_error();
    const fs::path folder = direct_work_folder();
    // Both files must be complete when the call returns, not only after the interpreter ends.
    EXPECT_EQ(read_text_file(folder / "left_open.txt"), "written, never closed");
    EXPECT_EQ(read_text_file(folder / "exit_handler.txt"), "ran");
    // Removed so TearDown does not count them as leftovers.
    for (const char* left : {"left_open.txt", "exit_handler.txt"}) {
        fs::remove(folder / left);
    }
}

// The first call of a server does not wait for it: it starts an interpreter of its own while the
// server comes up, and the calls after are served warm.
TEST_P(warm_interpreter_test, FirstCallDoesNotWaitForItsServer) {
    if (!GetParam().warm) {
        GTEST_SKIP() << "no server without the warm interpreter";
    }
    // The first call must not wait, which is the behaviour under test here.
    warm_interpreter::set_wait_for_start_for_testing(false);
    install_echo(GetParam());
    auto script = echo(GetParam());
    const auto first = script.echoed(make_request(u"cmdline"));
    ASSERT_EQ(first.count("cmdline"), 1u) << script.last_output() << script.last_error();
    // The first call's command line still names the call, so it ran in an interpreter of its own.
    EXPECT_NE(first.at("cmdline").find("run_process"), std::string::npos) << first.at("cmdline");
    ASSERT_EQ(warm_interpreter::server_pids_for_testing().size(), 1u);  // up by now
    const auto later = script.echoed(make_request(u"cmdline"));
    ASSERT_EQ(later.count("cmdline"), 1u) << script.last_output() << script.last_error();
    // A later call runs below the server, whose command line carries "--serve".
    EXPECT_NE(later.at("cmdline").find("--serve"), std::string::npos) << later.at("cmdline");
}

// A server killed between calls is noticed: the call still answers, through a new server.
TEST_P(warm_interpreter_test, KilledServerIsReplaced) {
    if (!GetParam().warm) {
        GTEST_SKIP() << "no server without the warm interpreter";
    }
    auto script = isolation(GetParam());
    ASSERT_EQ(answer(script).size(), 5u);
    const std::vector<int> before = warm_interpreter::server_pids_for_testing();
    ASSERT_EQ(before.size(), 1u);
    // SIGKILL cannot be caught, so the server dies without any chance to tell the host.
    ASSERT_EQ(kill(before.front(), SIGKILL), 0);
    EXPECT_EQ(answer(script).size(), 5u);
    const std::vector<int> after = warm_interpreter::server_pids_for_testing();
    ASSERT_EQ(after.size(), 1u);
    // A different process ID shows that a new server took over.
    EXPECT_NE(after.front(), before.front());
}

// An upgraded interpreter gets a new server; an unchanged one keeps its server.
TEST_P(warm_interpreter_test, ChangedInterpreterGetsANewServer) {
    if (!GetParam().warm) {
        GTEST_SKIP() << "no server without the warm interpreter";
    }
    // Two calls with the first wrapper bring up one server and use it.
    auto script = isolation(GetParam(), wrapped_interpreter(GetParam(), "first"));
    ASSERT_EQ(answer(script).size(), 5u);
    ASSERT_EQ(answer(script).size(), 5u);
    const std::vector<int> first = warm_interpreter::server_pids_for_testing();
    ASSERT_EQ(first.size(), 1u);
    // Rewrites the same wrapper path with a longer note, so the interpreter file changes on disk.
    wrapped_interpreter(GetParam(), "second, a little longer");
    ASSERT_EQ(answer(script).size(), 5u);
    const std::vector<int> second = warm_interpreter::server_pids_for_testing();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second.front(), first.front());
    // kill with signal 0 only checks for the process; failure means the old server is gone.
    EXPECT_NE(kill(first.front(), 0), 0) << "the old server still runs";
}

// An idle server ends by itself (here after 200 ms instead of 10 minutes), and the next call
// starts another.
TEST_P(warm_interpreter_test, IdleServerEnds) {
    if (!GetParam().warm) {
        GTEST_SKIP() << "no server without the warm interpreter";
    }
    // A short idle limit so the test need not wait out the default.
    warm_interpreter::set_idle_limit_for_testing(std::chrono::milliseconds(200));
    auto script = isolation(GetParam());
    ASSERT_EQ(answer(script).size(), 5u);
    const std::vector<int> started = warm_interpreter::server_pids_for_testing();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(
        ruvo_test::eventually([] { return warm_interpreter::server_pids_for_testing().empty(); }));
    EXPECT_TRUE(ruvo_test::eventually([&] { return kill(started.front(), 0) != 0; }))
        << "the idle server still runs";
    EXPECT_EQ(answer(script).size(), 5u);
    EXPECT_EQ(warm_interpreter::server_pids_for_testing().size(), 1u);
    // The limit is process-wide and TearDown does not reset it, so the default is restored here.
    warm_interpreter::set_idle_limit_for_testing(warm_interpreter::DEFAULT_IDLE_LIMIT);
}

// An interpreter that cannot serve (it refuses --serve) sends calls the old way.
TEST_P(warm_interpreter_test, InterpreterThatCannotServeAnswersTheOldWay) {
    const fs::path refusing = temp_.path() / ("refusing-" + u8(GetParam().interpreter));
    // The wrapper exits with an error when its second argument is "--serve" and otherwise runs the
    // real interpreter unchanged.
    write_text_file(refusing, "#!/bin/sh\n[ \"$2\" = --serve ] && exit 1\nexec " +
                                  u8(GetParam().interpreter) + " \"$@\"\n");
    fs::permissions(refusing, fs::perms::owner_all);
    auto script = isolation(GetParam(), u16(refusing.string()));
    EXPECT_EQ(answer(script).size(), 5u);
    EXPECT_EQ(answer(script).size(), 5u);
    // The refused start leaves no server behind, while both calls still answer.
    EXPECT_TRUE(warm_interpreter::server_pids_for_testing().empty());
}

// Threads of one host calling at once each get their own answer, from the one server.
TEST_P(warm_interpreter_test, ThreadsCallingAtOnceAreEachAnswered) {
    install_echo(GetParam());
    constexpr int THREADS = 4;
    constexpr int CALLS = 3;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock.
    std::vector<int> right(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Each thread builds its own instance, so the threads share only the host's server.
            auto script = echo(GetParam());
            for (int call = 0; call < CALLS; ++call) {
                // A text unique to thread and call, such as "t2c1", so an answer meant for another
                // call cannot match.
                const std::string text = "t" + std::to_string(t) + "c" + std::to_string(call);
                const auto pairs = script.echoed(make_request(u16(text)));
                const auto found = pairs.find("composition_string");
                right[static_cast<std::size_t>(t)] +=
                    found != pairs.end() && found->second == text ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(right[static_cast<std::size_t>(t)], CALLS) << "thread " << t;
    }
    // All threads' calls go through a single server in warm mode; none is started otherwise.
    EXPECT_EQ(warm_interpreter::server_pids_for_testing().size(), GetParam().warm ? 1u : 0u);
}

}  // namespace
