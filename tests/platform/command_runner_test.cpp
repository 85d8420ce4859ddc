/*
 * Tests run_command, which runs a shell command or an argument vector in a working folder, feeds
 * it optional input, and collects standard output and standard error as bytes together with a
 * result code. The helpers run and run_vector seed both vectors with '?', so a test can tell an
 * untouched vector from a written one, and they time each call. Parameterized suites check exact
 * output bytes, timeouts that must end the whole process group, and output limits. Other tests
 * cover the pump callback, threads, and runs inside a helper process started with posix_spawn. A
 * global subreaper environment makes this process adopt orphaned commands, so expect_group_gone
 * can show that nothing was left running or unreaped.
 */
#include "ruvo/platform/command_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/platform/string_encode.hpp"
#include "test_support.hpp"

// Passed to posix_spawn so that the helper inherits this process's environment.
extern char** environ;

namespace {

using ruvo_test::u16;
using ruvo_test::u8;

namespace fs = std::filesystem;
namespace utility = ruvo_plugin::utility;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string text(const std::vector<char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// What run_command hands back for a stream that carried `bytes`.
std::string received(const std::string& bytes) {
    // Non-empty output comes back with one NUL appended ("abc" arrives as the 4 bytes "abc\0");
    // empty output stays empty.
    return bytes.empty() ? bytes : bytes + std::string(1, '\0');
}

// Orphans of the commands come to this process, so the runner can reap them and the tests can
// tell "gone" from "left as a zombie of an init that does not reap".
class subreaper : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};
// Registration happens during static initialization, so gtest runs SetUp before any test; gtest
// owns the environment object.
const auto* const subreaper_environment = ::testing::AddGlobalTestEnvironment(new subreaper);

struct run_result {
    int code;
    std::string out;
    std::string err;
    milliseconds elapsed;
};

// An empty folder means the current folder. With no input, the command's standard input is closed
// at once. `limit` turns the time limit on, over `passes` passes.
run_result run(const std::string& command, const std::string& folder = "",
               const std::optional<std::string>& input = std::nullopt, bool limit = true,
               int passes = utility::RUVO_PLUGIN_RUN_COMMAND_PASS_LIMIT) {
    // Sentinels show whether the vectors were written.
    std::vector<char> out{'?'};
    std::vector<char> err{'?'};
    const auto start = steady_clock::now();
    const int code =
        utility::run_command(u16(command), u16(folder), out, err, limit, input, passes);
    return {code, text(out), text(err),
            std::chrono::duration_cast<milliseconds>(steady_clock::now() - start)};
}

// ESRCH from kill(-group, 0) shows that no process is left in the group. ECHILD from waitpid shows
// that no child of this process in the group is left as a zombie; through the subreaper, orphans
// count as such children.
void expect_group_gone(pid_t group) {
    ASSERT_GT(group, 0);
    // errno is cleared first so that a stale value cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(kill(-group, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "process group " << group << " still has members";
    errno = 0;
    EXPECT_EQ(waitpid(-group, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "an unreaped child is left in group " << group;
}

struct output_case {
    const char* name;
    const char* command;
    std::string out;
    std::string err;
};

class run_command_output : public ::testing::TestWithParam<output_case> {};

TEST_P(run_command_output, gives_the_exact_bytes) {
    const output_case& c = GetParam();
    const run_result result = run(c.command);
    EXPECT_EQ(result.code, utility::RUVO_PLUGIN_RUN_COMMAND_OK);
    EXPECT_EQ(result.out, received(c.out));
    EXPECT_EQ(result.err, received(c.err));
}

// killed_by_signal still gives the OK code and keeps what was written before the kill. In
// input_closed_at_once, cat sees end of file at once because no input is given.
INSTANTIATE_TEST_SUITE_P(
    cases, run_command_output,
    ::testing::Values(
        output_case{"nothing", "true", "", ""}, output_case{"abc", "printf abc", "abc", ""},
        output_case{"both_streams", "printf out; printf err >&2", "out", "err"},
        output_case{"invalid_utf8_and_nul", R"(printf '\377\376\000a\000\200')",
                    std::string("\xff\xfe\0a\0\x80", 6), ""},
        output_case{"quotes_and_spaces", R"(printf '%s|' 'it'\''s' "a  b" '$HOME' "\`x\`")",
                    "it's|a  b|$HOME|`x`|", ""},
        output_case{"expansion_and_backquotes", R"(v='a b'; echo "$v" `echo inner`)", "a b inner\n",
                    ""},
        output_case{"non_ascii", "printf '%s' \"日本語 テスト\"", "日本語 テスト", ""},
        output_case{"pipes_and_redirections", "echo one two | tr ' ' '\\n' | sort -r 2>&1",
                    "two\none\n", ""},
        output_case{"killed_by_signal", "printf partial; kill -KILL $$", "partial", ""},
        output_case{"input_closed_at_once", "cat; echo end", "end\n", ""}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(run_command, floods_of_both_streams_arrive_whole) {
    // Far more than a pipe buffer on each stream, written at the same time.
    const run_result result = run("seq 1 200000 & seq 1 150000 >&2; wait");
    std::string out;
    for (int i = 1; i <= 200000; ++i) {
        out += std::to_string(i) + "\n";
    }
    std::string err;
    for (int i = 1; i <= 150000; ++i) {
        err += std::to_string(i) + "\n";
    }
    // EXPECT_TRUE on == keeps a failure from printing megabytes of output.
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.out == received(out)) << "standard output differs";
    EXPECT_TRUE(result.err == received(err)) << "standard error differs";
}

TEST(run_command, input_block_reaches_standard_input) {
    // The length is given explicitly so that the embedded NUL does not end the block.
    const std::string block("pass\0word\n\xff", 11);
    EXPECT_EQ(run("cat", "", block).out, received(block));

    // Larger than a pipe buffer while the command also writes: no deadlock.
    const std::string big(1 << 20, 'x');
    const run_result copied = run("cat", "", big);
    EXPECT_EQ(copied.code, 0);
    EXPECT_TRUE(copied.out == received(big));

    // A command that never reads its input does not bring the caller down with SIGPIPE.
    const run_result ignored = run("exit 0", "", std::string(4 << 20, 'y'));
    EXPECT_EQ(ignored.code, 0);
    EXPECT_EQ(ignored.out, "");
}

TEST(run_command, working_folder) {
    ruvo_test::temp_folder temp;
    // A non-ASCII name with a space and "$x" must reach the command unchanged and unexpanded.
    const fs::path folder = temp / "作業 フォルダ $x";
    fs::create_directory(folder);
    EXPECT_EQ(run("pwd", folder.string()).out, received(folder.string() + "\n"));
    // An empty folder runs the command in this process's current folder.
    EXPECT_EQ(run("pwd").out, received(fs::current_path().string() + "\n"));

    const run_result missing = run("pwd", (temp / "missing").string());
    EXPECT_EQ(missing.code, utility::RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED);
    EXPECT_EQ(missing.out, "?");  // untouched
}

TEST(run_command, shell_errors_are_output) {
    const run_result result = run("/nonexistent/command");
    // The result code is 0 although the shell could not find the command, so the code reports
    // whether the run completed, not the command's exit status.
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("/nonexistent/command"), std::string::npos);
}

TEST(run_command, text_without_utf8_form_is_not_run) {
    std::vector<char> out;
    std::vector<char> err;
    // A lone surrogate has no UTF-8 form; in either the command or the folder it gives 1 and
    // nothing runs.
    EXPECT_EQ(utility::run_command(std::u16string(1, u'\xD800'), u"", out, err, true), 1);
    EXPECT_EQ(utility::run_command(u"true", std::u16string(1, u'\xDC00'), out, err, true), 1);
}

// Commands that do not finish by themselves; each writes the process group id (its shell's
// pid) to a file first, since the output of a timed-out run is discarded.
struct timeout_case {
    const char* name;
    const char* command;
};

class run_command_timeout : public ::testing::TestWithParam<timeout_case> {};

TEST_P(run_command_timeout, ends_the_whole_group_within_the_limit) {
    ruvo_test::temp_folder temp;
    const std::string command = std::string("echo $$ > group; ") + GetParam().command;
    // Three passes with the time limit on; the test expects the timeout to take at least 300 ms
    // and well under 5 s.
    const run_result result = run(command, temp.path().string(), std::nullopt, true, 3);
    EXPECT_EQ(result.code, utility::RUVO_PLUGIN_RUN_COMMAND_TIMEOUT);
    // Output of a timed-out run is discarded, so the '?' seeds remain.
    EXPECT_EQ(result.out, "?");
    EXPECT_EQ(result.err, "?");
    EXPECT_GE(result.elapsed, milliseconds(300));
    EXPECT_LT(result.elapsed, milliseconds(5000));
    expect_group_gone(std::stoi(ruvo_test::read_text_file(temp / "group")));
}

// In never_closes_output, the background sleep keeps the pipes open after the shell ends. In
// ignores_sigterm, the shell and its sleep ignore SIGTERM, so ending them takes more than that
// signal. nested_shells puts grandchildren in the group, and writes_forever keeps the pipes busy
// until the end.
INSTANTIATE_TEST_SUITE_P(
    cases, run_command_timeout,
    ::testing::Values(timeout_case{"hangs", "echo started; sleep 60"},
                      timeout_case{"never_closes_output", "sleep 60 & echo started"},
                      timeout_case{"ignores_sigterm", "trap '' TERM; sleep 60"},
                      timeout_case{"nested_shells", "sh -c 'sh -c \"sleep 60\"; :'; :"},
                      timeout_case{"writes_forever", "while :; do echo x; done"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// With both outputs closed but the shell still alive, the run counts as complete, with code 0 and
// its output kept, and the lingering shell must still be ended along with its group.
TEST(run_command, shell_that_lingers_after_closing_its_outputs_keeps_its_output) {
    ruvo_test::temp_folder temp;
    const run_result result = run("echo $$ > group; echo done; exec >&- 2>&-; sleep 60",
                                  temp.path().string(), std::nullopt, true, 3);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, received("done\n"));
    EXPECT_LT(result.elapsed, milliseconds(5000));
    expect_group_gone(std::stoi(ruvo_test::read_text_file(temp / "group")));
}

TEST(run_command, without_the_limit_a_slow_command_completes) {
    // The time limit is off and there is only one pass, yet a 300 ms command must finish normally.
    const run_result result = run("sleep 0.3; echo late", "", std::nullopt, false, 1);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, received("late\n"));
}

TEST(run_command, pump_turns_on_the_calling_thread_while_waiting) {
    const std::thread::id caller = std::this_thread::get_id();
    int calls = 0;
    bool other_thread = false;
    // set_run_command_pump returns the previous pump so that it can be restored afterwards.
    const utility::run_command_pump previous = utility::set_run_command_pump([&] {
        ++calls;
        other_thread = other_thread || std::this_thread::get_id() != caller;
    });
    const run_result result = run("sleep 0.3; echo ok");
    utility::set_run_command_pump(previous);
    EXPECT_EQ(result.out, received("ok\n"));
    EXPECT_GE(calls, 10);  // about every 10 ms over 300 ms
    EXPECT_FALSE(other_thread);

    // Another thread has no pump of its own.
    std::thread([&] {
        const int before = calls;
        run("sleep 0.1");
        EXPECT_EQ(calls, before);
    }).join();
}

TEST(run_command, exception_from_the_pump_leaves_nothing_running) {
    ruvo_test::temp_folder temp;
    const fs::path group_file = temp / "group";
    // The pump throws once the shell has written its group id, so the exception arrives while the
    // command is running.
    const utility::run_command_pump previous = utility::set_run_command_pump([&] {
        if (fs::exists(group_file) && fs::file_size(group_file) > 0) {
            throw std::runtime_error("pump");
        }
    });
    EXPECT_THROW(run("echo $$ > group; sleep 60", temp.path().string()), std::runtime_error);
    utility::set_run_command_pump(previous);
    // Even though the exception left run_command early, the group must be ended and reaped.
    expect_group_gone(std::stoi(ruvo_test::read_text_file(group_file)));
}

// Runs the helper program with `arguments`; its pid.
pid_t start_helper(const std::vector<std::string>& arguments) {
    // RUVO_COMMAND_RUNNER_HOST is the helper's path, used both as argv[0] and as the program that
    // is spawned.
    std::vector<std::string> words = {RUVO_COMMAND_RUNNER_HOST};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno, so any non-zero value is a
    // failure.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

TEST(run_command, completes_where_the_kernel_cannot_watch_the_shell) {
    // In a process of its own, so that the system-call filter stays there.
    const pid_t helper = start_helper({"no-pidfd"});
    ASSERT_GT(helper, 0);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 10 means the helper could not install its system-call filter here, so the test is
    // skipped rather than failed.
    if (WEXITSTATUS(status) == 10) {
        GTEST_SKIP() << "no system call filter here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: completed run wrong, 12: lingering shell wrong";
}

TEST(run_command, command_dies_with_the_host_process_not_with_a_thread) {
    ruvo_test::temp_folder temp;
    // The host starts the command from a worker thread after its main thread, which used the
    // runner first, has ended.
    const pid_t host = start_helper({"host", temp.path().string()});
    ASSERT_GT(host, 0);
    const fs::path pid_file = temp / "pid";
    ASSERT_TRUE(ruvo_test::eventually([&] { return fs::exists(pid_file); }));
    const pid_t command = std::stoi(ruvo_test::read_text_file(pid_file));
    // The pause gives the host's ended main thread time to take the command with it, if it wrongly
    // would.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(kill(command, 0), 0) << "the command ended while its host lived";

    ASSERT_EQ(kill(host, SIGKILL), 0);
    ASSERT_EQ(waitpid(host, nullptr, 0), host);
    // The command, an orphan that came to this subreaper, is reaped here once it ended.
    const bool gone = ruvo_test::eventually(
        [command] { return waitpid(command, nullptr, WNOHANG) == command; }, milliseconds(5000));
    // If the command survived, it is killed and reaped so that the test leaves nothing running.
    if (!gone) {
        kill(command, SIGKILL);
        waitpid(command, nullptr, 0);
    }
    EXPECT_TRUE(gone) << "the command outlived its host";
}

// --- argument vectors and output limits -------------------------------------------------------

run_result run_vector(const std::vector<std::string>& arguments,
                      const utility::run_command_options& options = {},
                      const std::string& folder = "") {
    std::vector<char> out{'?'};
    std::vector<char> err{'?'};
    const auto start = steady_clock::now();
    const int code = utility::run_command(arguments, u16(folder), out, err, options);
    return {code, text(out), text(err),
            std::chrono::duration_cast<milliseconds>(steady_clock::now() - start)};
}

TEST(run_command, argument_vector_reaches_the_program_without_a_shell) {
    // Words a shell would expand or split arrive unchanged, one argument each.
    const run_result words =
        run_vector({"/usr/bin/printf", "%s|", "$HOME", "a  b", "`x`", "'q\"", "*", ""});
    EXPECT_EQ(words.code, 0);
    EXPECT_EQ(words.out, received("$HOME|a  b|`x`|'q\"|*||"));

    utility::run_command_options with_input;
    with_input.input = std::string("line\n");
    // Input is given through the options rather than as a separate argument.
    EXPECT_EQ(run_vector({"/bin/cat"}, with_input).out, received("line\n"));

    ruvo_test::temp_folder temp;
    EXPECT_EQ(run_vector({"/bin/pwd"}, {}, temp.path().string()).out,
              received(temp.path().string() + "\n"));
}

TEST(run_command, argument_vector_that_cannot_start_runs_nothing) {
    ruvo_test::temp_folder temp;
    ruvo_test::write_text_file(temp / "not_executable", "#!/bin/sh\necho ran\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"sh", "-c", "echo ran"},    // no search on PATH
        {"./sh", "-c", "echo ran"},  // nor relative to any folder
        {"/nonexistent/program"},
        {(temp / "not_executable").string()},
        {"/bin/echo", std::string("a\0b", 3)},  // would reach the program cut short
    };
    // Every case is run in the temp folder, where "./sh" and the non-executable script would
    // otherwise resolve.
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.empty() ? "(empty)" : arguments.front());
        const run_result result = run_vector(arguments, {}, temp.path().string());
        EXPECT_EQ(result.code, utility::RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED);
        EXPECT_EQ(result.out, "?");
        EXPECT_EQ(result.err, "?");
    }
}

struct limit_case {
    const char* name;
    const char* script;  // writes its group id to "group" first
    std::size_t output_limit;
    std::size_t error_limit;
    int code;
    std::string out;
};

class run_command_limits : public ::testing::TestWithParam<limit_case> {};

TEST_P(run_command_limits, keep_at_most_the_limit_and_stop_a_flood) {
    ruvo_test::temp_folder temp;
    utility::run_command_options options;
    options.output_limit = GetParam().output_limit;
    options.error_limit = GetParam().error_limit;
    // Without the time limit too: a flood must not grow the host while nothing else stops it.
    const run_result result =
        run_vector({"/bin/sh", "-c", std::string("echo $$ > group; ") + GetParam().script}, options,
                   temp.path().string());
    // "output_at_its_limit" shows that the appended NUL does not count: 5 bytes with a limit of 5
    // come back as "12345\0".
    EXPECT_EQ(result.code, GetParam().code);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_LT(result.elapsed, milliseconds(10000));
    expect_group_gone(std::stoi(ruvo_test::read_text_file(temp / "group")));
}

// Any stream past its limit fails the whole run and discards both streams; in error_past_its_limit
// the "ok" on standard output is lost too. The endless cases never stop by themselves, so only the
// limit ends them.
INSTANTIATE_TEST_SUITE_P(
    cases, run_command_limits,
    ::testing::Values(limit_case{"output_at_its_limit", "printf 12345", 5, 5, 0, received("12345")},
                      limit_case{"output_past_its_limit", "printf 123456", 5, 5,
                                 utility::RUVO_PLUGIN_RUN_COMMAND_OUTPUT_LIMIT, "?"},
                      limit_case{"error_past_its_limit", "printf ok; printf 123456 >&2", 5, 5,
                                 utility::RUVO_PLUGIN_RUN_COMMAND_OUTPUT_LIMIT, "?"},
                      limit_case{"endless_output", "yes", 1 << 20, 1 << 20,
                                 utility::RUVO_PLUGIN_RUN_COMMAND_OUTPUT_LIMIT, "?"},
                      limit_case{"endless_error_from_a_child", "sh -c 'yes >&2'; :", 1 << 20,
                                 1 << 20, utility::RUVO_PLUGIN_RUN_COMMAND_OUTPUT_LIMIT, "?"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(run_command, threads_run_commands_independently) {
    constexpr std::size_t THREADS = 6;
    std::vector<std::string> outputs(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < THREADS; ++i) {
        threads.emplace_back([&outputs, i] {
            // Each thread sends 200,000 bytes of its own letter, so output that reached the wrong
            // caller or was mixed up would show.
            outputs[i] = run("cat", "", std::string(200000, static_cast<char>('a' + i))).out;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < THREADS; ++i) {
        EXPECT_TRUE(outputs[i] == received(std::string(200000, static_cast<char>('a' + i))))
            << "thread " << i;
    }
}

}  // namespace
