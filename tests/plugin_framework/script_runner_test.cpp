// Runs the six runner scripts the way the framework starts them: the runner copied into a work
// folder under a hashed name, the interpreter with the runner's relative name, the plug-in and
// the method as arguments, and the request fields as URL-encoded lines on standard input.
// Plug-ins are the small fixtures of each language.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script_runner_support.hpp"
#include "test_support.hpp"

namespace {

using ruvo_test::all_runners;
using ruvo_test::runner_family;
using ruvo_test::runner_kind;
using ruvo_test::test_url_encode;
namespace fs = std::filesystem;

// Every document the runners print begins with this declaration, and the document builders below
// prepend it.
const std::string xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
const std::string fixture_dir = RUVO_RUNNER_FIXTURE_DIR;

// Collects what one runner process leaves behind: its standard output, its standard error and its
// exit code.
struct run_output {
    std::string out;
    std::string err;
    // Stays -1 when the process did not exit normally, because run_runner sets it to -1 whenever
    // WIFEXITED is false.
    int status = -1;
};

// Builds the long inputs of the limit cases. A count of zero or less gives an empty string.
std::string repeat(std::string_view text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// Code points of UTF-8 text.
int character_count(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each sequence counts
    // once. For example, "漢a" has four bytes and counts as 2.
    int count = 0;
    for (const char unit : text) {
        const auto byte = static_cast<unsigned char>(unit);
        count += (byte & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// For example, stem "plugin" with the Ruby runner gives fixture_dir + "/plugin.rb".
std::string fixture(const runner_kind& runner, const std::string& stem) {
    return fixture_dir + "/" + stem + runner.extension;
}

// Runs the runner with the given arguments, as the framework hands them over: the plug-in
// (URL-encoded) and the method (as it is) on the command line, every further argument
// URL-encoded on a line of standard input.
run_output run_runner(const runner_kind& runner, const std::vector<std::string>& arguments) {
    // Each run gets a fresh folder, so the stdin, stdout and stderr files of one run never mix
    // with those of another.
    ruvo_test::temp_folder work;
    // The copy takes a 40-character name ("A1" twenty times) plus the extension, and the
    // interpreter is given only that relative name.
    const std::string runner_name = repeat("A1", 20) + runner.extension;
    fs::copy_file(ruvo_test::runner_source_path(runner), work / runner_name);

    // The name is double-quoted because the whole command is later wrapped in single quotes for sh
    // -c.
    std::string command = std::string(runner.interpreter) + " \"" + runner_name + "\"";
    std::string input;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Only the first two arguments go on the command line: the plug-in path URL-encoded, and
        // the method exactly as given, so a misspelt or empty method reaches the runner unchanged.
        if (i < 2) {
            command += " \"" + (i == 1 ? arguments[i] : test_url_encode(arguments[i])) + "\"";
        } else {
            // test_url_encode keeps only "-", "." and "_", so letters, newlines and quotes all
            // become "%XX". Each value therefore takes exactly one line, and an empty value still
            // takes an empty line.
            input += test_url_encode(arguments[i]) + "\n";
        }
    }
    // Written even when there is no input, because the "<stdin" redirect below needs the file to
    // exist.
    ruvo_test::write_text_file(work / "stdin", input);
    // The command runs inside the work folder so the relative runner name resolves. Encoded
    // arguments hold only "%", hex digits, "-", ".", "_" and "+", so they cannot end the
    // single-quoted script.
    const std::string shell =
        "cd '" + work.path().string() + "' && /bin/sh -c '" + command + "' <stdin >stdout 2>stderr";
    const int status = std::system(shell.c_str());

    run_output output;
    // A run ended by a signal is recorded as -1 rather than being read as an exit code.
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output.out = ruvo_test::read_text_file(work / "stdout");
    output.err = ruvo_test::read_text_file(work / "stderr");
    return output;
}

// The eight fixed arguments give the runner six request lines on standard input. A path adds a
// seventh line, the only other count run_process accepts.
std::vector<std::string> process_arguments(const std::string& plugin,
                                           const std::string& composition,
                                           const std::optional<std::string>& path) {
    std::vector<std::string> arguments = {plugin,          "run_process", composition, "reading",
                                          "proxy.example", "8080",        "user",      ""};
    if (path) {
        arguments.push_back(*path);
    }
    return arguments;
}

// A folder for the plug-in's files, named with a space and non-ASCII characters; the runners
// hand it to the plug-in with a trailing "/".
struct plugin_folder {
    ruvo_test::temp_folder base;
    // Members are initialised in declaration order, so base already exists when the folder is
    // placed under it; the constructor then creates the folder.
    fs::path path = base / "設定 folder";
    plugin_folder() { fs::create_directory(path); }
    // Expected texts that echo the folder must use text(), because the trailing "/" is part of
    // what the plug-in receives.
    std::string text() const { return path.string() + "/"; }
};

// --- candidate documents -------------------------------------------------------------------

std::string itemlist(const std::string& items) {
    // Direct runners print this layout: the declaration, a blank line, tab-indented items, then
    // the closing tag. An empty items string gives "<itemlist>\n</itemlist>\n".
    return xml_declaration + "\n\n<itemlist>\n" + items + "</itemlist>\n";
}

// With no lines, the item holds only its title.
std::string item(const std::string& title, const std::string& lines = "") {
    return "\t<item type=\"script_candidate\">\n\t\t<title>" + title + "</title>\n" + lines +
           "\t</item>\n";
}

std::string comment(const std::string& text) {
    return "\t\t<comment>" + text + "</comment>\n";
}

// Neither type nor text is escaped here, so callers pass text already escaped the way the runner
// writes it.
std::string alternative(const std::string& type, const std::string& text) {
    return "\t\t<alternative type=\"" + type + "\">" + text + "</alternative>\n";
}

std::string alias(const std::string& text) {
    return "\t\t<alternative_alias>" + text + "</alternative_alias>\n";
}

std::string info(const std::string& text) {
    return "\t\t<info>" + text + "</info>\n";
}

// The escaped XHTML document a plain comment becomes; title and body as they appear in it.
std::string comment_document(const std::string& title, const std::string& body) {
    return "&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot; ?&gt;&lt;html "
           "xmlns=&quot;http://www.w3.org/1999/xhtml&quot;&gt;&lt;head&gt;&lt;meta "
           "http-equiv=&quot;Content-Type&quot; content=&quot;text/html; charset=UTF-8&quot; "
           "/&gt;&lt;/head&gt;&lt;body&gt;&lt;h2&gt;" +
           title + "&lt;/h2&gt;" + body + "&lt;/body&gt;&lt;/html&gt;";
}

// One expected document for all three direct runners; expected_perl is consulted only when it is
// non-empty.
struct candidate_case {
    const char* name;
    std::string result_json;
    std::string expected;
    std::string expected_perl;  // when Perl's document differs
};

std::vector<candidate_case> candidate_cases() {
    std::vector<candidate_case> cases;

    // The JSON "\\n" is a line break, which the plain comment turns into "<br />" inside the
    // escaped document. The second entry has both comment kinds, and only comment_xhtml appears,
    // escaped once and not wrapped.
    cases.push_back(
        {"markup_is_escaped_and_a_plain_comment_becomes_an_escaped_xhtml_document",
         R"({"candidate": [
              {"hyoki": "A&B<\"x\">'", "comment": "first\\nsecond & <b>",
               "alternative_type": "definite_string", "alternative": "go <now>",
               "alternative_alias": "alias", "info": "i&"},
              {"hyoki": "x", "comment": "ignored", "comment_xhtml": "<p>a</p>"}]})",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "\n"
         "<itemlist>\n"
         "\t<item type=\"script_candidate\">\n"
         "\t\t<title>A&amp;B&lt;&quot;x&quot;&gt;&apos;</title>\n"
         "\t\t<comment>&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot; ?&gt;"
         "&lt;html xmlns=&quot;http://www.w3.org/1999/xhtml&quot;&gt;&lt;head&gt;"
         "&lt;meta http-equiv=&quot;Content-Type&quot; content=&quot;text/html; "
         "charset=UTF-8&quot; /&gt;&lt;/head&gt;&lt;body&gt;"
         "&lt;h2&gt;A&amp;amp;B&amp;lt;&amp;quot;x&amp;quot;&amp;gt;&amp;apos;&lt;/h2&gt;"
         "first&lt;br /&gt;second &amp;amp; &amp;lt;b&amp;gt;&lt;/body&gt;&lt;/html&gt;"
         "</comment>\n"
         "\t\t<alternative type=\"definite_string\">go &lt;now&gt;</alternative>\n"
         "\t\t<alternative_alias>alias</alternative_alias>\n"
         "\t\t<info>i&amp;</info>\n"
         "\t</item>\n"
         "\t<item type=\"script_candidate\">\n"
         "\t\t<title>x</title>\n"
         "\t\t<comment>&lt;p&gt;a&lt;/p&gt;</comment>\n"
         "\t</item>\n"
         "</itemlist>\n",
         ""});

    // Title, definite_string, info, alias and plain comment turn tab, LF, CR, U+0001 and U+007F
    // into spaces. comment_xhtml and url_jump_string keep tab, LF and CR and replace only the
    // other two.
    cases.push_back(
        {"control_characters_follow_the_strict_or_lenient_rule",
         R"({"candidate": [
              {"hyoki": "a\tb\nc\rd\u0001e\u007f", "comment_xhtml": "a\tb\nc\rd\u0001e\u007f",
               "alternative_type": "definite_string", "alternative": "p\tq\u0001",
               "info": "i\tj"},
              {"hyoki": "y", "alternative_type": "url_jump_string", "alternative": "p\tq\u0001",
               "alternative_alias": "al\tias"},
              {"hyoki": "z", "comment": "c\td\u0001"}]})",
         itemlist(item("a b c d e ", comment("a\tb\nc\rd e ") +
                                         alternative("definite_string", "p q ") + info("i j")) +
                  item("y", alternative("url_jump_string", "p\tq ") + alias("al ias")) +
                  item("z", comment(comment_document("z", "c d ")))),
         ""});

    // Perl keeps all 150 characters of the alias while the other runners cut it to 100, which is
    // why this case carries a separate Perl document.
    const std::string alias_150 = std::string(150, 's');
    // Each value is one unit past its limit or, for jump512 and jump513, right at the boundary.
    // Items follow the JSON order.
    const std::string limits_json =
        R"({"candidate": [{"hyoki": ")" + repeat("漢", 101) + R"("}, {"hyoki": ")" +
        repeat("😀", 101) + R"("}, {"hyoki": ")" + std::string(101, '&') +
        R"("}, {"hyoki": "info", "info": ")" + std::string(70, 'i') +
        R"("}, {"hyoki": "xhtml", "comment_xhtml": ")" + std::string(10241, 'c') +
        R"("}, {"hyoki": "comment", "comment": ")" + std::string(1025, 'd') +
        R"("}, {"hyoki": "definite", "alternative_type": "definite_string", "alternative": ")" +
        std::string(600, 'a') +
        R"("}, {"hyoki": "jump512", "alternative_type": "url_jump_string", "alternative": ")" +
        std::string(512, 'u') +
        R"("}, {"hyoki": "jump513", "alternative_type": "url_jump_string", "alternative": ")" +
        std::string(513, 'u') + R"("}, {"hyoki": "alias", "alternative_alias": ")" + alias_150 +
        R"("}]})";
    // Titles are cut to 100 code points whatever their byte length, and "&" is cut before
    // escaping: 100 of them become 500 bytes. Other limits: info 64, comment_xhtml 10240, comment
    // 1024 before wrapping, definite 512. A url_jump_string over 512 is dropped whole.
    const std::string limits_common =
        item(repeat("漢", 100)) + item(repeat("😀", 100)) + item(repeat("&amp;", 100)) +
        item("info", info(std::string(64, 'i'))) + item("xhtml", comment(std::string(10240, 'c'))) +
        item("comment", comment(comment_document("comment", std::string(1024, 'd')))) +
        item("definite", alternative("definite_string", std::string(512, 'a'))) +
        item("jump512", alternative("url_jump_string", std::string(512, 'u'))) + item("jump513");
    cases.push_back({"limits_count_code_points_before_escaping", limits_json,
                     itemlist(limits_common + item("alias", alias(std::string(100, 's')))),
                     itemlist(limits_common + item("alias", alias(alias_150)))});

    // The first seven entries (string, number, list, null, empty object, empty title, null title)
    // produce no item but still count. Reading stops after 100 entries, so only c7 to c99 appear:
    // 93 items.
    std::string many_json = R"({"candidate": ["text", 5, ["list"], null, {}, {"hyoki": ""},
                                               {"hyoki": null})";
    std::string many_items;
    for (int i = 7; i < 150; ++i) {
        many_json += R"(, {"hyoki": "c)" + std::to_string(i) + R"("})";
        if (i < 100) {
            many_items += item("c" + std::to_string(i));
        }
    }
    many_json += "]}";
    cases.push_back({"only_the_first_hundred_entries_are_read_and_bad_ones_are_skipped", many_json,
                     itemlist(many_items), ""});

    // An alternative is written only for definite_string and url_jump_string, and only when its
    // text is non-empty. Alias and info need no type, and a numeric title 42 is written as "42".
    cases.push_back(
        {"an_alternative_is_written_for_the_two_text_types_only",
         R"({"candidate": [
              {"hyoki": "r", "alternative_type": "research_function", "alternative": "text"},
              {"hyoki": "e", "alternative_type": "", "alternative": "text"},
              {"hyoki": "d", "alternative_type": "definite_string", "alternative": ""},
              {"hyoki": "u", "alternative_type": "url_jump_string",
               "alternative": "http://example.com/?a=1&b=2"},
              {"hyoki": "a", "alternative_alias": "only alias", "info": "only info"},
              {"hyoki": 42}]})",
         itemlist(item("r") + item("e") + item("d") +
                  item("u", alternative("url_jump_string", "http://example.com/?a=1&amp;b=2")) +
                  item("a", alias("only alias") + info("only info")) + item("42")),
         ""});

    // A missing candidate key, a string, an object, or a result that is a JSON array all give an
    // empty itemlist with exit code 0.
    for (const char* json :
         {"{}", R"({"candidate": "x"})", R"({"candidate": {"hyoki": "a"}})", "[]"}) {
        cases.push_back(
            {"a_result_without_a_candidate_list_gives_an_empty_list", json, itemlist(""), ""});
    }
    return cases;
}

class direct_document_test : public testing::TestWithParam<runner_kind> {};

TEST_P(direct_document_test, prints_the_candidate_document_byte_for_byte) {
    const runner_kind& runner = GetParam();
    for (const candidate_case& c : candidate_cases()) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.result_json.substr(0, 200));
        // A new folder per case keeps one case's result.json from surviving into the next.
        plugin_folder folder;
        // The case's JSON goes into the folder that is passed as the ninth argument.
        ruvo_test::write_text_file(folder.path / "result.json", c.result_json);

        const run_output output =
            run_runner(runner, process_arguments(fixture(runner, "plugin"), "x", folder.text()));

        // The Perl runner is recognised by its interpreter, so expected_perl never applies to Ruby
        // or Python.
        const bool perl = std::string(runner.interpreter) == "perl";
        EXPECT_EQ(output.out, perl && !c.expected_perl.empty() ? c.expected_perl : c.expected);
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(output.status, 0);
    }
}

// Each language's other string forms: Perl byte strings of a plug-in without "use utf8", Ruby
// binary and Shift_JIS strings under symbol keys, Python bytes. Limits still count characters.
TEST_P(direct_document_test, texts_in_other_forms_are_read_as_characters) {
    const runner_kind& runner = GetParam();
    const run_output output =
        run_runner(runner, process_arguments(fixture(runner, "native"), "x", std::nullopt));
    // The native fixtures' texts must still be cut at 100 characters, not bytes, and their markup
    // escaped once.
    EXPECT_EQ(output.out,
              itemlist(item(repeat("漢", 100)) + item("かな", comment("&lt;b&gt;太字&lt;/b&gt;"))));
    EXPECT_EQ(output.err, "");
}

// Covers only the three direct runners (indexes 0 to 2). Test names come from runner_kind::name,
// not from the byte dump.
INSTANTIATE_TEST_SUITE_P(runners, direct_document_test,
                         testing::Values(all_runners[0], all_runners[1], all_runners[2]),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// --- content documents ---------------------------------------------------------------------

// The three languages frame the content differently; the host reads every form.
std::string perl_content(const std::optional<std::string>& content) {
    // Perl frame: item unindented, content on its own tab-indented line. Without content the
    // element is left out.
    return xml_declaration + "\n\n<item type=\"script_content\">\n" +
           (content ? "\t<content>" + *content + "</content>\n" : "") + "</item>\n";
}

// Ruby frame: item indented one tab, content two tabs, closing tag one tab.
std::string ruby_content(const std::optional<std::string>& content) {
    return xml_declaration + "\n\n\t<item type=\"script_content\">\n" +
           (content ? "\t\t<content>" + *content + "</content>\n" : "") + "\t</item>\n";
}

// Python frame: the content element has no indent and no line break after it, and the closing item
// tag follows at once.
std::string python_content(const std::optional<std::string>& content) {
    return xml_declaration + "\n\n\t<item type=\"script_content\">\n" +
           (content ? "<content>" + *content + "</content>" : "") + "</item>\n";
}

struct content_case {
    const char* name;
    std::string result_json;
    std::string perl;
    std::string ruby;
    std::string python;
};

std::vector<content_case> content_cases() {
    // The expected markup is escaped exactly once: "<p>a&b</p>" in the JSON.
    const std::string markup = "&lt;p&gt;a&amp;b&lt;/p&gt;";
    const std::string long_content = repeat("字", 10240);
    // Perl and Ruby keep tab, LF and CR and turn U+0001 into a space, while Python turns all four
    // into spaces. Missing or null content gives no element or an empty one, depending on the
    // language, as each case lists.
    return {
        {"markup_is_escaped_and_only_python_replaces_line_breaks",
         R"({"content_xhtml": "<p>a&b</p>\n\t\r\u0001'\""})",
         perl_content(markup + "\n\t\r &apos;&quot;"), ruby_content(markup + "\n\t\r &apos;&quot;"),
         python_content(markup + "    &apos;&quot;")},
        {"content_is_cut_to_10240_characters", R"({"content_xhtml": ")" + long_content + R"(字"})",
         perl_content(long_content), ruby_content(long_content), python_content(long_content)},
        {"a_dictionary_without_content", R"({"other": "x"})", perl_content(std::nullopt),
         ruby_content(""), python_content(std::nullopt)},
        {"a_null_content", R"({"content_xhtml": null})", perl_content(std::nullopt),
         ruby_content(""), python_content("")},
        {"a_result_that_is_not_a_dictionary", "[]", perl_content(std::nullopt),
         ruby_content(std::nullopt), python_content(std::nullopt)},
    };
}

// Any interpreter other than perl or ruby selects the Python text. The result refers to one of the
// arguments, so it is used within the caller's expression.
const std::string& for_language(const runner_kind& runner, const std::string& perl,
                                const std::string& ruby, const std::string& python) {
    const std::string interpreter = runner.interpreter;
    return interpreter == "perl" ? perl : interpreter == "ruby" ? ruby : python;
}

class rt_document_test : public testing::TestWithParam<runner_kind> {};

TEST_P(rt_document_test, prints_the_content_document_byte_for_byte) {
    const runner_kind& runner = GetParam();
    // Each case gets its own folder and result.json, as in the direct test.
    for (const content_case& c : content_cases()) {
        SCOPED_TRACE(c.name);
        plugin_folder folder;
        ruvo_test::write_text_file(folder.path / "result.json", c.result_json);

        const run_output output =
            run_runner(runner, process_arguments(fixture(runner, "plugin"), "x", folder.text()));

        EXPECT_EQ(output.out, for_language(runner, c.perl, c.ruby, c.python));
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(output.status, 0);
    }
}

TEST_P(rt_document_test, texts_in_other_forms_are_read_as_characters) {
    const runner_kind& runner = GetParam();
    const run_output output =
        run_runner(runner, process_arguments(fixture(runner, "native"), "x", std::nullopt));
    // The native rt fixtures must yield content cut to exactly 10240 characters.
    const std::string content = repeat("字", 10240);
    EXPECT_EQ(output.out, for_language(runner, perl_content(content), ruby_content(content),
                                       python_content(content)));
    EXPECT_EQ(output.err, "");
}

// Covers only the three rt runners (indexes 3 to 5).
INSTANTIATE_TEST_SUITE_P(runners, rt_document_test,
                         testing::Values(all_runners[3], all_runners[4], all_runners[5]),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// --- protocol, for all six runners ---------------------------------------------------------

class runner_protocol_test : public testing::TestWithParam<runner_kind> {};

TEST_P(runner_protocol_test, reports_bad_calls_on_standard_output) {
    const runner_kind& runner = GetParam();
    const std::string plugin = fixture(runner, "plugin");
    struct bad_call {
        std::vector<std::string> arguments;
        std::string expected;
    };
    // Beyond the method, arguments travel as stdin lines, so the run_process rows send five and
    // eight request lines against the accepted six or seven. The method "run_proces" is one letter
    // short and must not match.
    const bad_call calls[] = {
        {{}, "error : argument error.\n"},
        {{plugin}, "error : argument error.\n"},
        {{plugin, "run_proces"}, "error : plugin method load error.\n"},
        {{plugin, ""}, "error : plugin method load error.\n"},
        {{plugin, "run_process", "c", "r", "n", "80", "u"},
         "error : run_process() argument error.\n"},
        {{plugin, "run_process", "c", "r", "n", "80", "u", "", "/tmp/", "extra"},
         "error : run_process() argument error.\n"},
        {{plugin, "run_preference"}, "error : run_preference() argument error.\n"},
        {{plugin, "run_preference", "/tmp/", "extra"},
         "error : run_preference() argument error.\n"},
        {{plugin, "run_callback", "k", "c", "n", "80", "u"},
         "error : run_callback() argument error.\n"},
    };
    for (const bad_call& call : calls) {
        SCOPED_TRACE(call.expected);
        // Calls that share a message are told apart by their argument count.
        SCOPED_TRACE(call.arguments.size());
        const run_output output = run_runner(runner, call.arguments);
        EXPECT_EQ(output.out, call.expected);
        EXPECT_EQ(output.err, "");
        // Every bad call must exit with 1 and write its message to standard output, not to
        // standard error.
        EXPECT_EQ(output.status, 1);
    }
}

TEST_P(runner_protocol_test, syntax_check_answers_without_loading_the_plugin) {
    const runner_kind& runner = GetParam();
    // A missing and a broken plug-in both get "syntax ok", which shows syntax_check answers before
    // the plug-in is opened.
    for (const std::string& plugin : {fixture(runner, "missing"), fixture(runner, "broken")}) {
        SCOPED_TRACE(plugin);
        const run_output output = run_runner(runner, {plugin, "syntax_check"});
        EXPECT_EQ(output.out, "syntax ok\n");
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(output.status, 0);
    }
}

// The echoing fixture answers with every request entry: as candidates (title = key, comment =
// value, info = the value's length in characters) and as one content text.
struct echo_entry {
    std::string key;
    std::string written;  // the value as the document holds it
    int length;           // in characters, as the plug-in saw it
};

// Direct runners get one item per entry, with the comment left out when the value is empty and
// info always present. rt runners get "key=value" pairs joined by "|": {"a","x"},{"b",""} gives
// "a=x|b=".
std::string echo_document(const runner_kind& runner, const std::vector<echo_entry>& entries) {
    if (runner.family == runner_family::direct) {
        std::string items;
        for (const echo_entry& e : entries) {
            items += item(e.key, (e.written.empty() ? "" : comment(e.written)) +
                                     info(std::to_string(e.length)));
        }
        return itemlist(items);
    }
    std::string content;
    for (const echo_entry& e : entries) {
        content += (content.empty() ? "" : "|") + e.key + "=" + e.written;
    }
    return for_language(runner, perl_content(content), ruby_content(content),
                        python_content(content));
}

TEST_P(runner_protocol_test, run_process_hands_the_decoded_request_to_the_plugin) {
    const runner_kind& runner = GetParam();
    const std::string plugin = fixture(runner, "plugin");
    // Quotation marks, a plus sign, a percent sign, and a byte that is not UTF-8.
    const std::vector<std::string> arguments = {plugin,
                                                "run_process",
                                                "漢字 \"q\" +&%",
                                                "\xFF"
                                                "a",
                                                "proxy.example",
                                                "8080",
                                                "user name",
                                                ""};
    // The ten characters are 漢, 字, space, quote, q, quote, space, "+", "&" and "%". Only the
    // quotes and "&" are escaped, and "+" and "%" survive URL decoding literally.
    const echo_entry composition{"composition_string", "漢字 &quot;q&quot; +&amp;%", 10};
    // The byte that is not UTF-8 reaches the plug-in as one replacement character followed by "a",
    // so the length is 2.
    const echo_entry reading{"reading_string",
                             "\xEF\xBF\xBD"
                             "a",
                             2};
    const echo_entry proxy_name{"proxy_name", "proxy.example", 13};
    const echo_entry user{"proxy_username", "user name", 9};
    // The plug-in answers the parsed port 8080 plus one. Both expected documents list this entry
    // last, after the password and after the path.
    const echo_entry port{"proxy_port+1", "8081", 4};

    std::vector<std::string> with_password_arguments = arguments;
    with_password_arguments[7] = "p@ss wörd+%";
    // The password has 11 characters because "ö" counts once, and its "+" and "%" must arrive
    // unchanged.
    const run_output with_password = run_runner(runner, with_password_arguments);
    EXPECT_EQ(
        with_password.out,
        echo_document(
            runner,
            {composition, reading, proxy_name, user, {"proxy_password", "p@ss wörd+%", 11}, port}));
    EXPECT_EQ(with_password.err, "");

    // With the ninth argument and an empty password.
    plugin_folder folder;
    std::vector<std::string> with_path_arguments = arguments;
    // The ninth argument becomes a seventh stdin line. Its length comes from character_count
    // because the folder name holds non-ASCII characters.
    with_path_arguments.push_back(folder.text());
    const run_output with_path = run_runner(runner, with_path_arguments);
    EXPECT_EQ(with_path.out,
              echo_document(runner, {composition,
                                     reading,
                                     proxy_name,
                                     user,
                                     {"proxy_password", "", 0},
                                     {"path", folder.text(), character_count(folder.text())},
                                     port}));
    EXPECT_EQ(with_path.err, "");
}

// Each malformed piece of a text becomes one U+FFFD and the characters after it arrive intact;
// the three languages agree on these pieces.
TEST_P(runner_protocol_test, malformed_text_keeps_the_characters_that_follow) {
    const runner_kind& runner = GetParam();
    struct malformed_case {
        std::string sent;
        std::string written;
        int length;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    // Malformed inputs: a cut-off sequence gives one replacement, so "\xE2\x82" then "a" has
    // length 2. Each byte that cannot start a sequence gives its own replacement, so "\xFF\xFE"
    // gives two.
    const malformed_case cases[] = {
        {"\x80€", replacement + "€", 2},
        {"\xE2\x82"
         "a",
         replacement + "a", 2},
        {"\xDE\xA5\x82\xF1\xB8\x9B\xB3", "\xDE\xA5" + replacement + "\xF1\xB8\x9B\xB3", 3},
        {"😀\xF0\x9F\x98", "😀" + replacement, 2},
        {"\xFF\xFE", replacement + replacement, 2},
    };
    for (const malformed_case& c : cases) {
        SCOPED_TRACE(c.written);
        const run_output output =
            run_runner(runner, process_arguments(fixture(runner, "plugin"), c.sent, std::nullopt));
        // Only the composition varies; every other field keeps its process_arguments default.
        EXPECT_EQ(output.out, echo_document(runner, {{"composition_string", c.written, c.length},
                                                     {"reading_string", "reading", 7},
                                                     {"proxy_name", "proxy.example", 13},
                                                     {"proxy_username", "user", 4},
                                                     {"proxy_password", "", 0},
                                                     {"proxy_port+1", "8081", 4}}));
        EXPECT_EQ(output.err, "");
    }
}

// The proxy port is the whole number its text starts with, after white space; 0 when there is
// none. The plug-in answers the port plus one.
TEST_P(runner_protocol_test, proxy_port_is_the_whole_number_the_text_starts_with) {
    const runner_kind& runner = GetParam();
    // Leading white space is skipped and one sign is allowed. Reading stops at the first
    // non-digit, so "12abc" gives 12 and "1.9" gives 1. Text with no digits gives 0, which the
    // plug-in answers as 1.
    const std::pair<std::string, std::string> cases[] = {
        {"8080", "8081"}, {" 42", "43"}, {"+7", "8"},  {"-3", "-2"},
        {"12abc", "13"},  {"1.9", "2"},  {"abc", "1"}, {"", "1"},
    };
    for (const auto& [sent, answered] : cases) {
        SCOPED_TRACE(sent);
        std::vector<std::string> arguments =
            process_arguments(fixture(runner, "plugin"), "c", std::nullopt);
        arguments[5] = sent;
        const run_output output = run_runner(runner, arguments);
        EXPECT_EQ(
            output.out,
            echo_document(runner, {{"composition_string", "c", 1},
                                   {"reading_string", "reading", 7},
                                   {"proxy_name", "proxy.example", 13},
                                   {"proxy_username", "user", 4},
                                   {"proxy_password", "", 0},
                                   {"proxy_port+1", answered, static_cast<int>(answered.size())}}));
        EXPECT_EQ(output.err, "");
    }
}

TEST_P(runner_protocol_test, run_preference_and_run_callback_call_the_plugin_and_print_nothing) {
    const runner_kind& runner = GetParam();
    const std::string plugin = fixture(runner, "plugin");
    plugin_folder folder;

    // run_preference takes only the folder path and prints nothing. The plug-in's effect is
    // checked through the file it writes into that folder.
    const run_output preference = run_runner(runner, {plugin, "run_preference", folder.text()});
    EXPECT_EQ(preference.out, "");
    EXPECT_EQ(preference.err, "");
    EXPECT_EQ(ruvo_test::read_text_file(folder.path / "preference.txt"),
              "path=" + folder.text() + "\n");

    // run_callback takes seven fields, with the candidate first. The written file lists path
    // before the port, and port 3128 is answered as 3129.
    const run_output callback = run_runner(runner, {plugin, "run_callback", "候補", "かな", "proxy",
                                                    "3128", "user", "secret", folder.text()});
    EXPECT_EQ(callback.out, "");
    EXPECT_EQ(callback.err, "");
    EXPECT_EQ(ruvo_test::read_text_file(folder.path / "callback.txt"),
              "candidate_string=候補\ncomposition_string=かな\nproxy_name=proxy\n"
              "proxy_username=user\nproxy_password=secret\npath=" +
                  folder.text() + "\nproxy_port+1=3129\n");
}

// What a failing plug-in leaves: an error text the runner printed, or the interpreter's own
// message on standard error and no output at all.
struct failure_expectation {
    std::string out;
    std::string err_part;  // empty: standard error stays empty
};

struct failure_case {
    const char* name;
    const char* stem;
    const char* composition;
    std::optional<failure_expectation> perl, ruby, python;  // nullopt: not run
};

TEST_P(runner_protocol_test, failing_plugins_leave_no_document) {
    const runner_kind& runner = GetParam();
    // For Perl and Ruby, a load failure prints the runner's message on standard output, and
    // standard error still names the plug-in.
    const failure_expectation load_error{"error : plugin module load error.\n", "broken"};
    // Python load failures print nothing on standard output and leave only the interpreter's error
    // on standard error. The not_callable case runs only for Python.
    const failure_case cases[] = {
        {"a_plugin_that_does_not_compile", "broken", "x", load_error, load_error,
         failure_expectation{"", "SyntaxError"}},
        {"a_missing_plugin", "missing", "x",
         failure_expectation{"error : plugin module load error.\n", "missing.pl"},
         failure_expectation{"error : plugin module load error.\n", "missing.rb"},
         failure_expectation{"", "FileNotFoundError"}},
        {"a_plugin_without_the_entry_point", "no_entry", "x",
         failure_expectation{"error : plugin method [run_process] not found.\n", ""},
         failure_expectation{"", "run_process"}, failure_expectation{"", "AttributeError"}},
        {"an_entry_point_that_is_not_a_function", "not_callable", "x", std::nullopt, std::nullopt,
         failure_expectation{"error : plugin module load error2.\n", ""}},
        {"a_plugin_that_fails_while_running", "plugin", "die",
         failure_expectation{"", "plug-in failure"}, failure_expectation{"", "plug-in failure"},
         failure_expectation{"", "plug-in failure"}},
    };
    for (const failure_case& c : cases) {
        // The expectation is chosen by interpreter, and a nullopt entry skips the case for that
        // language.
        const auto& expectation = std::string(runner.interpreter) == "perl"   ? c.perl
                                  : std::string(runner.interpreter) == "ruby" ? c.ruby
                                                                              : c.python;
        if (!expectation) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const run_output output = run_runner(
            runner, process_arguments(fixture(runner, c.stem), c.composition, std::nullopt));
        EXPECT_EQ(output.out, expectation->out);
        if (expectation->err_part.empty()) {
            EXPECT_EQ(output.err, "");
        } else {
            // Interpreter messages vary, so only a fragment is required; the full standard error
            // is shown on mismatch.
            EXPECT_NE(output.err.find(expectation->err_part), std::string::npos) << output.err;
        }
        // Any non-zero status is accepted, because interpreter failures do not share the runners'
        // exit code 1.
        EXPECT_NE(output.status, 0);
    }
}

// The runner source as it will be embedded is accepted by its own interpreter, without
// warnings. The Perl runners load neither strict nor warnings (a plain call would pay for them),
// so both are checked here, on the code after __DATA__ too: that is compiled only when a call
// needs it.
TEST_P(runner_protocol_test, passes_the_interpreter_syntax_check) {
    const runner_kind& runner = GetParam();
    ruvo_test::temp_folder work;
    // The copy keeps the runner's own file name, so Perl's "syntax OK" line names that path.
    const fs::path copy = work / runner.source;
    fs::copy_file(ruvo_test::runner_source_path(runner), copy);
    const std::string interpreter = runner.interpreter;
    // Each interpreter's compile-only mode is used: perl -c with strict forced on and -w, ruby
    // -wc, and Python's py_compile, which is silent on success.
    const std::string check = interpreter == "perl"   ? "perl -Mstrict -wc"
                              : interpreter == "ruby" ? "ruby -wc"
                                                      : "python -m py_compile";
    std::vector<std::pair<fs::path, std::string>> checked = {{copy, check}};
    if (interpreter == "perl") {
        // The same text with the code after __DATA__ inline; DATA is then named only once.
        std::string source = ruvo_test::read_text_file(copy);
        // The Perl runners must contain "__DATA__" on its own line; without it the inline check
        // cannot be built and the test stops.
        const auto data = source.find("\n__DATA__\n");
        ASSERT_NE(data, std::string::npos);
        // Removes only the marker line and keeps the newline before it, so the code after it
        // becomes part of the compiled text.
        source.erase(data + 1, std::string("__DATA__\n").size());
        checked.emplace_back(work / ("inline_" + std::string(runner.source)),
                             "perl -Mstrict -Mwarnings -M-warnings=once -c");
        ruvo_test::write_text_file(checked.back().first, source);
    }
    for (const auto& [file, command] : checked) {
        SCOPED_TRACE(file.filename().string());
        const std::string shell = "cd '" + work.path().string() + "' && " + command + " '" +
                                  file.string() + "' >stdout 2>stderr";
        const int status = std::system(shell.c_str());
        // A check killed by a signal fails at once instead of reporting a meaningless exit code.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string out = ruvo_test::read_text_file(work / "stdout");
        const std::string err = ruvo_test::read_text_file(work / "stderr");
        if (interpreter == "perl") {
            // perl -c writes its "syntax OK" line to standard error, so any warning would make
            // this comparison fail.
            EXPECT_EQ(err, file.string() + " syntax OK\n");
        } else if (interpreter == "ruby") {
            EXPECT_EQ(out, "Syntax OK\n");
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(out + err, "");
        }
    }
}

// The protocol tests run for all six runners.
INSTANTIATE_TEST_SUITE_P(runners, runner_protocol_test, testing::ValuesIn(all_runners),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
