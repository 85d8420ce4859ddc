// ruvo-defaults, run as a separate program against the same preference folders.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ruvo/manager_prefs/manager_preference_access.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ruvo_plugin;

struct run_result {
    int status;
    std::string output;
};

// Builds a shell command from RUVO_DEFAULTS_PROGRAM with each argument wrapped in single quotes,
// so spaces and double quotes in values such as u"辞書 \"quoted\"" reach the child as one argument
// each.
run_result run_defaults(const std::vector<std::string>& args) {
    std::string command = RUVO_DEFAULTS_PROGRAM;
    for (const auto& arg : args) {
        command += " '" + arg + "'";
    }
    // Stderr goes to /dev/null, so the output the tests compare holds only what the program
    // printed to stdout.
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return {-1, ""};
    }
    std::string output;
    char buffer[4096];
    // fread returns 0 at end of stream, and reading in 4096-byte chunks keeps output of any
    // length.
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, got);
    }
    const int status = pclose(pipe);
    // pclose gives a wait status: a normal exit yields its exit code, while a child ended by a
    // signal yields -1, as does a failed popen above.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Each test gets a fresh temporary folder with XDG_CONFIG_HOME and RUVO_SYSTEM_ROOT pointing
// inside it; the child started by popen inherits this environment, so both processes see the same
// folders. temp must stay declared first, because members are built in declaration order and the
// two scoped_env members take their paths from it.
class RuvoDefaultsTest : public ::testing::Test {
protected:
    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env config{"XDG_CONFIG_HOME", (temp / "config").string()};
    ruvo_test::scoped_env system_root{"RUVO_SYSTEM_ROOT", (temp / "system").string()};
};

TEST_F(RuvoDefaultsTest, ReadsBackWhatTheAccessClassWrote) {
    direct_manager_preference_access access;
    direct_manager_preference_data data;
    data.set_automatically_displayed_candidate(false);
    data.set_key_plugin_candidate_change(0x1001);
    data.set_key_plugin_name(2, u"辞書 \"quoted\"");
    access.save_manager_preference(std::make_shared<direct_manager_preference_data>(data));

    const char* domain = "com.tessaly.ruvo30.PluginManager";
    // 0x1001 was written, and the program prints it in decimal as 4097.
    EXPECT_EQ(run_defaults({"read", domain, "key_plugin_candidate_change"}).output, "4097\n");
    EXPECT_EQ(run_defaults({"read", domain, "key_2_plugin_name"}).output, "辞書 \"quoted\"\n");
    // A whole-domain read prints one four-space-indented "key = value;" line per key, with
    // booleans as false/true and strings quoted, their inner double quotes escaped with a
    // backslash.
    const run_result whole = run_defaults({"read", domain});
    EXPECT_EQ(whole.status, 0);
    EXPECT_NE(whole.output.find("    automatically_displayed_candidate = false;\n"),
              std::string::npos)
        << whole.output;
    EXPECT_NE(whole.output.find("    key_2_plugin_name = \"辞書 \\\"quoted\\\"\";\n"),
              std::string::npos)
        << whole.output;
    // key_1_plugin_name was never set, yet it is read back as an empty string, so the save stores
    // that slot too.
    EXPECT_NE(whole.output.find("    key_1_plugin_name = \"\";\n"), std::string::npos);
}

TEST_F(RuvoDefaultsTest, TheAccessClassReadsWhatItWrote) {
    const char* domain = "com.tessaly.ruvo30.PluginManager";
    // 8289 is 0x2061, which the access class is expected to read back below.
    ASSERT_EQ(run_defaults({"write", domain, "key_plugin_candidate_change", "-int", "8289"}).status,
              0);
    ASSERT_EQ(
        run_defaults({"write", domain, "automatically_displayed_candidate", "-bool", "NO"}).status,
        0);
    direct_manager_preference_access access;
    auto record =
        std::dynamic_pointer_cast<direct_manager_preference_data>(access.read_manager_preference());
    EXPECT_EQ(record->get_key_plugin_candidate_change(), 0x2061u);
    EXPECT_FALSE(record->is_automatically_displayed_candidate());
}

// The cases run in order and share com.example.d, so later rows depend on earlier ones: the -int
// -7 write replaces -2.5, so the whole-domain read shows only k = -7, and a second delete of the
// domain gives 1. Usage errors give 2, a missing key or domain or the domain "a/b" gives 1, and
// success gives 0.
TEST_F(RuvoDefaultsTest, CommandsAnswerWithTheirExitStatus) {
    struct command_case {
        std::vector<std::string> args;
        int status;
        std::string output;  // checked when not "*"
    };
    // --system is accepted both before and after the command name, and a value written with it is
    // not visible without it.
    const command_case cases[] = {
        {{}, 2, "*"},
        {{"--help"}, 0, "*"},
        {{"frobnicate", "d"}, 2, ""},
        {{"read"}, 2, ""},
        {{"read", "com.example.d"}, 1, ""},
        {{"write", "com.example.d", "k", "-int", "12x"}, 2, ""},
        {{"write", "com.example.d", "k", "-bool", "maybe"}, 2, ""},
        {{"write", "com.example.d", "k", "-date", "x"}, 2, ""},
        {{"write", "com.example.d", "k", "-string"}, 2, ""},
        {{"write", "com.example.d", "k", "-float", "-2.5"}, 0, ""},
        {{"read", "com.example.d", "k"}, 0, "-2.5\n"},
        {{"write", "com.example.d", "k", "-int", "-7"}, 0, ""},
        {{"read", "com.example.d", "missing"}, 1, ""},
        {{"read", "com.example.d"}, 0, "{\n    k = -7;\n}\n"},
        {{"write", "a/b", "k", "-string", "v"}, 1, ""},
        {{"delete", "com.example.d", "missing"}, 1, ""},
        {{"delete", "com.example.d", "k"}, 0, ""},
        {{"delete", "com.example.d"}, 0, ""},
        {{"delete", "com.example.d"}, 1, ""},
        {{"--system", "write", "com.example.s", "on", "-bool", "true"}, 0, ""},
        {{"read", "--system", "com.example.s", "on"}, 0, "true\n"},
        {{"read", "com.example.s", "on"}, 1, ""},
        {{"--bogus", "read", "com.example.s"}, 2, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) {
            shown += arg + " ";
        }
        SCOPED_TRACE(shown);
        const run_result result = run_defaults(c.args);
        EXPECT_EQ(result.status, c.status);
        if (c.output != "*") {
            EXPECT_EQ(result.output, c.output);
        }
    }
    // The --system write is also checked in-process through preference_store in system scope, and
    // on disk as a plist named after the domain under the system root's Library/Preferences.
    preference_store store;
    EXPECT_TRUE(store.copy_value("on", "com.example.s", preference_scope::system)->as_bool());
    EXPECT_TRUE(fs::exists(temp / "system" / "Library" / "Preferences" / "com.example.s.plist"));
}

}  // namespace
