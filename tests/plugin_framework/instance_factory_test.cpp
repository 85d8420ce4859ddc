// The instance factory's script kinds: which kind a file becomes, the texts of refused
// attempts, the syntax check that runs once per language and family in a process, and the file
// that keeps successful checks for later processes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/rt_instance_script.hpp"
#include "test_support.hpp"

namespace {

using ruvo_test::u16;
using ruvo_test::u8;

namespace fs = std::filesystem;
using namespace ruvo_plugin;
using ruvo_test::read_text_file;
using ruvo_test::write_text_file;

const fs::path FIXTURES = RUVO_INSTANCE_FIXTURE_DIR;
// The factory's refusal texts must equal the file name followed by one of these suffixes, code
// unit for code unit, so a change to either string here or in the factory breaks the comparisons
// below.
const std::u16string NOT_FOUND = u" : [SCRIPT] ファイルが見つかりませんでした";
const std::u16string SYNTAX_ERROR =
    u" : [SCRIPT] スクリプトファイルのプラグインの文法チェックに失敗しました";

// The full path of a program found on PATH, so that fakes placed first on PATH can call it.
std::string find_program(const std::string& name) {
    // PATH is split on ':' and the first folder holding an executable `name` wins, as access(X_OK)
    // reports it; if none does, the bare name is returned. Fakes need this full path, because a
    // bare `exec perl` would find the fake again.
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    // `<=` also visits an empty last segment. An empty PATH gives one pass with an empty folder,
    // which yields the relative path `name`. For "/a:/b" the loop reads "/a", then "/b" (end 5,
    // start 6), and stops.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        start = end + 1;
    }
    return name;
}

// Each test gets its own temporary tree with plugins/ and bin/. XDG_DATA_HOME and XDG_CACHE_HOME
// point into that tree. The process-wide memory of syntax checks is cleared before and after each
// test, so one test's checks cannot hide or supply another's.
class instance_factory_test : public testing::Test {
protected:
    void SetUp() override {
        // The check results outlive a factory, as SyntaxCheckRunsOncePerKind shows with a second
        // factory. Without clearing them, an earlier test's perl check would suppress the checks
        // that later tests count.
        instance_factory_detail::forget_syntax_checks_for_testing();
        fs::create_directories(plugins_);
        fs::create_directories(bin_);
    }
    void TearDown() override { instance_factory_detail::forget_syntax_checks_for_testing(); }

    // The trailing "/" is part of the folder argument the factory receives next to the file name.
    std::u16string folder() const { return u16(plugins_.string() + "/"); }

    void install(const std::string& file_name, const std::string& fixture) {
        // copy_file with default options throws when the target exists, so each file name can be
        // installed only once per test.
        fs::copy_file(FIXTURES / fixture, plugins_ / file_name);
    }

    // A program named `name` first on PATH that runs `body` (a shell script).
    void put_first_on_path(const std::string& name, const std::string& body) {
        write_text_file(bin_ / name, "#!/bin/sh\n" + body);
        fs::permissions(bin_ / name, fs::perms::owner_all);
        // emplace replaces any earlier override held in path_. The new PATH is always built from
        // original_path_, so repeated calls do not stack folders.
        path_.emplace("PATH", bin_.string() + ":" + original_path_);
    }

    ruvo_test::temp_folder temp_;
    // Members are built in declaration order: temp_ exists before these scoped_env members and the
    // paths below use it.
    ruvo_test::scoped_env data_home_{"XDG_DATA_HOME", temp_.path().string()};
    // Python runs keep their runner in the user's cache.
    ruvo_test::scoped_env cache_home_{"XDG_CACHE_HOME", (temp_.path() / "cache").string()};
    fs::path plugins_ = temp_.path() / "plugins";
    fs::path bin_ = temp_.path() / "bin";
    // Read while constructing, before any override, so it holds the PATH the test process started
    // with.
    std::string original_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::optional<ruvo_test::scoped_env> path_;
    setup_ruvo_plugin_instance_factory factory_;
};

TEST_F(instance_factory_test, EachLanguageBecomesItsDirectScriptKind) {
    struct language_case {
        const char* file_name;
        const char* fixture;
        std::u16string module_type;
    };
    const language_case cases[] = {
        {"a.pl", "echo.pl", u"Perl"},
        {"b.RB", "echo.rb", u"Ruby"},
        {"c.py", "echo.py", u"Python"},
    };
    for (const auto& test : cases) {
        // Each case uses its own file name, so installs in the loop never collide.
        install(test.file_name, test.fixture);

        const auto instance = factory_.create_instance(folder(), u16(test.file_name));

        ASSERT_NE(instance, nullptr) << test.file_name;
        EXPECT_NE(std::dynamic_pointer_cast<ruvo_plugin_instance_script>(instance), nullptr);
        EXPECT_TRUE(instance->is_load());
        // "b.RB" still gives Ruby, so the extension is matched regardless of case.
        EXPECT_EQ(instance->run_get_module_type(), test.module_type);
        EXPECT_TRUE(factory_.get_load_error_messages().empty()) << test.file_name;
    }
}

TEST_F(instance_factory_test, MissingScriptGivesTheTextsOfBothPerlAttempts) {
    const auto instance = factory_.create_instance(folder(), u"a.pl");

    EXPECT_EQ(instance, nullptr);
    // Two identical texts, one for each Perl attempt, the direct kind and then the RT kind.
    EXPECT_EQ(factory_.get_load_error_messages(),
              (std::vector<std::u16string>{u"a.pl" + NOT_FOUND, u"a.pl" + NOT_FOUND}));

    // The next call starts a new list.
    install("b.pl", "echo.pl");
    EXPECT_NE(factory_.create_instance(folder(), u"b.pl"), nullptr);
    EXPECT_TRUE(factory_.get_load_error_messages().empty());
}

TEST_F(instance_factory_test, FileOfNoKnownKindGivesNoText) {
    // An extension of no known kind makes no attempt at all, so no text is recorded.
    write_text_file(plugins_ / "notes.txt", "hello");

    EXPECT_EQ(factory_.create_instance(folder(), u"notes.txt"), nullptr);
    EXPECT_TRUE(factory_.get_load_error_messages().empty());
}

TEST_F(instance_factory_test, SyntaxCheckRunsOncePerKind) {
    const fs::path runs = temp_.path() / "perl-runs.txt";
    put_first_on_path(
        "perl", "echo run >> '" + runs.string() + "'\nexec " + find_program("perl") + " \"$@\"\n");
    install("a.pl", "echo.pl");
    install("b.pl", "echo.pl");

    EXPECT_NE(factory_.create_instance(folder(), u"a.pl"), nullptr);
    EXPECT_NE(factory_.create_instance(folder(), u"b.pl"), nullptr);
    setup_ruvo_plugin_instance_factory another_factory;
    EXPECT_NE(another_factory.create_instance(folder(), u"a.pl"), nullptr);
    // Three loads across two factories start perl once: the check is remembered per process and
    // kind, not per factory or per file.
    EXPECT_EQ(read_text_file(runs), "run\n");

    // Forgetting the result (tests only) makes the next plug-in check again.
    instance_factory_detail::forget_syntax_checks_for_testing();
    EXPECT_NE(factory_.create_instance(folder(), u"b.pl"), nullptr);
    EXPECT_EQ(read_text_file(runs), "run\nrun\n");
}

TEST_F(instance_factory_test, MissingInterpreterRefusesTheFirstWithTextsAndLaterOnesSilently) {
    const fs::path empty_bin = temp_.path() / "empty-bin";
    fs::create_directories(empty_bin);
    // PATH names only an empty folder, so no interpreter can be found. Nothing else is shadowed,
    // unlike put_first_on_path.
    const ruvo_test::scoped_env no_interpreters("PATH", empty_bin.string());
    install("a.pl", "echo.pl");
    install("b.pl", "echo.pl");

    EXPECT_EQ(factory_.create_instance(folder(), u"a.pl"), nullptr);
    // The direct and the RT Perl attempt each checked and failed.
    EXPECT_EQ(factory_.get_load_error_messages(),
              (std::vector<std::u16string>{u"a.pl" + SYNTAX_ERROR, u"a.pl" + SYNTAX_ERROR}));

    EXPECT_EQ(factory_.create_instance(folder(), u"b.pl"), nullptr);
    // The failed check is remembered for the process, so b.pl is refused without a new attempt and
    // without texts.
    EXPECT_TRUE(factory_.get_load_error_messages().empty());
}

// Keeping checks across processes. Forgetting the process's memory stands for a new process;
// the fake perl counts its starts, and every start is a syntax check.
class syntax_check_cache_test : public instance_factory_test {
protected:
    void SetUp() override {
        instance_factory_test::SetUp();
        // Runs after the base SetUp has created bin_. The cache file is set before any load, so
        // the first load already reads and writes it.
        put_counting_perl(bin_);
        factory_.set_syntax_check_cache_file(cache_file_);
        install("a.pl", "echo.pl");
    }

    // Unlike put_first_on_path, this leaves PATH alone; each test chooses which folder comes
    // first.
    void put_counting_perl(const fs::path& folder) {
        fs::create_directories(folder);
        write_text_file(folder / "perl", "#!/bin/sh\necho run >> '" + runs_.string() + "'\nexec " +
                                             real_perl_ + " \"$@\"\n");
        fs::permissions(folder / "perl", fs::perms::owner_all);
    }

    int checks() const {
        const std::string runs = fs::exists(runs_) ? read_text_file(runs_) : "";
        // Every start of the fake perl appends one line, so newlines count checks; a missing file
        // counts as 0.
        return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
    }

    // Loads a.pl as a new process would.
    void load_in_new_process() {
        instance_factory_detail::forget_syntax_checks_for_testing();
        ASSERT_NE(factory_.create_instance(folder(), u"a.pl"), nullptr);
    }

    // Initialised at construction, before SetUp or any test overrides PATH, so it names the real
    // perl.
    std::string real_perl_ = find_program("perl");
    fs::path runs_ = temp_.path() / "perl-runs.txt";
    // This lies under the XDG_CACHE_HOME set by the base fixture, but the factory is also given
    // this path explicitly in SetUp.
    fs::path cache_file_ = temp_.path() / "cache" / "ruvo" / "syntax_checks";
};

TEST_F(syntax_check_cache_test, AKeptCheckSkipsTheInterpreterInALaterProcess) {
    path_.emplace("PATH", bin_.string() + ":" + original_path_);

    load_in_new_process();
    EXPECT_EQ(checks(), 1);
    load_in_new_process();
    load_in_new_process();
    EXPECT_EQ(checks(), 1);
    const std::string kept = read_text_file(cache_file_);
    // rfind(..., 0) == 0 tests that the kept file starts with the header line, then "direct-perl",
    // a tab, the canonical interpreter path and another tab.
    EXPECT_EQ(kept.rfind("ruvo script syntax checks 1\ndirect-perl\t" +
                             fs::canonical(bin_ / "perl").string() + "\t",
                         0),
              0u)
        << kept;

    // Without the file, as the setup tool runs, each process checks again.
    setup_ruvo_plugin_instance_factory plain_factory;
    // plain_factory was never given the cache file, so after the memory is cleared it starts perl
    // again, giving 2.
    instance_factory_detail::forget_syntax_checks_for_testing();
    EXPECT_NE(plain_factory.create_instance(folder(), u"a.pl"), nullptr);
    EXPECT_EQ(checks(), 2);
}

TEST_F(syntax_check_cache_test, AChangedInterpreterOrRunnerOrADamagedFileChecksAgain) {
    struct change_case {
        const char* name;
        std::function<void()> change;
    };
    const fs::path other_bin = temp_.path() / "other-bin";
    const change_case changes[] = {
        {"interpreter_modified",
         [&] {
             // Only the write time moves; the path and content stay the same, yet the kept entry
             // must no longer match.
             fs::last_write_time(bin_ / "perl",
                                 fs::last_write_time(bin_ / "perl") + std::chrono::seconds(5));
         }},
        {"interpreter_replaced",
         [&] {
             fs::remove(bin_ / "perl");
             // Same path and same content, but a newly written file.
             put_counting_perl(bin_);
         }},
        {"another_interpreter_first_on_path",
         [&] {
             put_counting_perl(other_bin);
             // other_bin now comes first, so the interpreter found has a different canonical path.
             path_.emplace("PATH", other_bin.string() + ":" + bin_.string() + ":" + original_path_);
         }},
        {"runner_differs",
         [&] {
             std::string kept = read_text_file(cache_file_);
             // The text goes right after the last tab in the file, which with one entry is the
             // start of that entry's last field.
             kept.insert(kept.rfind('\t') + 1, "0");  // another runner's hash
             write_text_file(cache_file_, kept);
         }},
        {"file_damaged", [&] { write_text_file(cache_file_, "ruvo script syntax checks 1\nx\n"); }},
        {"file_cut_short",
         [&] {
             const std::string kept = read_text_file(cache_file_);
             // Dropping the last three characters leaves an entry without its end.
             write_text_file(cache_file_, kept.substr(0, kept.size() - 3));
         }},
        {"file_of_another_kind", [&] { write_text_file(cache_file_, std::string(100000, 'x')); }},
    };
    for (const change_case& c : changes) {
        SCOPED_TRACE(c.name);
        // PATH is reset each round because one change puts other_bin first. Removing the file
        // makes each round start with one fresh check, and `before` absorbs the counts that
        // accumulate across rounds.
        path_.emplace("PATH", bin_.string() + ":" + original_path_);
        fs::remove(cache_file_);
        load_in_new_process();
        const int before = checks();

        c.change();
        load_in_new_process();
        EXPECT_EQ(checks(), before + 1);
        // The new check was kept in place of the old one.
        load_in_new_process();
        EXPECT_EQ(checks(), before + 1);
    }
}

TEST_F(syntax_check_cache_test, AFailedCheckIsNotKept) {
    // This perl fails every start, so each check fails.
    write_text_file(bin_ / "perl", "#!/bin/sh\necho run >> '" + runs_.string() + "'\nexit 1\n");
    path_.emplace("PATH", bin_.string() + ":" + original_path_);

    for (int process = 1; process <= 2; ++process) {
        instance_factory_detail::forget_syntax_checks_for_testing();
        EXPECT_EQ(factory_.create_instance(folder(), u"a.pl"), nullptr);
        // Two starts per process, the direct and then the RT attempt. A second process checks
        // again because the failures were never written: 2, then 4.
        EXPECT_EQ(checks(), 2 * process);  // the direct and the RT Perl check, every time
    }
    EXPECT_FALSE(fs::exists(cache_file_));
}

TEST_F(instance_factory_test, RtKindIsTriedWhenTheDirectKindIsRefused) {
    // A perl that only accepts the RT runner: the direct Perl attempt fails its check, the RT
    // Perl attempt is accepted, and the earlier text is dropped with the success.
    put_first_on_path("perl", "if grep -q script_content \"$1\"; then exec " +
                                  find_program("perl") + " \"$@\"; fi\n");
    install("a.pl", "echo.pl");

    const auto instance = factory_.create_instance(folder(), u"a.pl");

    ASSERT_NE(instance, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<ruvo_rtplugin_instance_script>(instance), nullptr);
    EXPECT_TRUE(factory_.get_load_error_messages().empty());
}

}  // namespace
