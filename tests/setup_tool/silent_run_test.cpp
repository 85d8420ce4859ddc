// Silent installs and uninstalls end to end: the setup tool's .app copied into a package in a
// sandbox root, run as the online update service runs it, with the built helper doing the
// privileged work directly (the tests run as root; they skip otherwise) and the input-method
// stand-in on the test's private bus. Python's plistlib reads the system-scope files back.

#include <grp.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "im_standin.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/platform/share_memory.hpp"
#include "ruvo/setup_tool/controller.hpp"
#include "setup_sandbox.hpp"

// environ is the test's own environment, passed on by run_program when no replacement is given.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// status stays -1 when the spawn fails. Otherwise it is the exit code, or 128 plus the signal
// number.
struct run_result {
    int status = -1;
    std::string error_output;
    std::string output;
};

// `environment` replaces the process's own when given.
run_result run_program(const fs::path& program, const std::vector<std::string>& arguments,
                       const fs::path& scratch,
                       const std::vector<std::string>* environment = nullptr) {
    // argv points into the strings held in all, which is not changed afterwards, so the pointers
    // stay valid through the spawn.
    std::vector<char*> argv;
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Standard error goes to a file in the scratch folder, truncated each run, so each result
    // holds only its own output.
    const fs::path error_file = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const fs::path output_file = scratch / "stdout.txt";
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The copy owns the strings envp points into. When no environment is given it is empty and
    // environ is passed instead.
    std::vector<std::string> environment_copy =
        environment ? *environment : std::vector<std::string>();
    std::vector<char*> envp;
    for (auto& entry : environment_copy) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    run_result result;
    // posix_spawn, not posix_spawnp, is used, so program must be a path; the PATH search is not
    // used.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                    environment ? envp.data() : environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // For example, exit(3) gives 3, and a kill by signal 9 gives 137.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The files are read after waitpid returns, so the child has finished writing them.
    result.error_output = ruvo_test::read_text_file(error_file);
    result.output = ruvo_test::read_text_file(output_file);
    return result;
}

// The JSON rendering of a property list file, read by Python's plistlib (sorted keys).
std::string plist_as_json(const fs::path& file) {
    // The script reaches Python through the environment variable, which the shell expands inside
    // double quotes, so its quotes and newlines need no escaping. The file path is wrapped in
    // single quotes.
    const std::string script =
        "import json, plistlib, sys\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    print(json.dumps(plistlib.load(f), sort_keys=True, ensure_ascii=False))\n";
    // 2>&1 puts any Python error into the returned text, so a failed read shows up in the
    // comparison message.
    const std::string command = "python3 -c \"$RUVO_PY\" '" + file.string() + "' 2>&1";
    // The variable is overwritten on each call and is inherited by the shell popen starts.
    setenv("RUVO_PY", script.c_str(), 1);
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, n);
        }
        pclose(pipe);
    }
    // print adds a newline. Stripping it lets results compare directly with texts such as "{}".
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

// json_text quotes text the way json.dumps with ensure_ascii=False does for quotes, backslashes
// and newlines. For example, q"uo'te.txt becomes "q\"uo'te.txt".
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}
// Items are joined with ", ", json.dumps's default separator: {"a", "b"} gives ["a", "b"], and an
// empty list gives [].
std::string json_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? ", " : "") + json_text(items[i]);
    }
    return out + "]";
}

// The first of these groups that exists is returned, or gid 0 if none does. The installed folders
// and files are expected to carry this group.
gid_t admin_group() {
    for (const char* name : {"admin", "sudo", "wheel"}) {
        if (const group* g = getgrnam(name)) {
            return g->gr_gid;
        }
    }
    return 0;
}

// Everything below a folder with its type, mode, owner, group and content: two equal
// snapshots mean nothing changed.
std::string snapshot(const fs::path& folder) {
    // Entries come in list_tree order. lstat describes links themselves, and a link adds its
    // target, so a link is never followed. The std::hash of content is compared only within one
    // process.
    std::ostringstream out;
    for (const auto& name : setup_test::list_tree(folder)) {
        const fs::path path = folder / name;
        struct stat info {};
        lstat(path.c_str(), &info);
        out << name << ' ' << std::oct << info.st_mode << std::dec << ' ' << info.st_uid << ' '
            << info.st_gid;
        if (S_ISREG(info.st_mode)) {
            out << ' ' << std::hash<std::string>()(ruvo_test::read_text_file(path));
        } else if (S_ISLNK(info.st_mode)) {
            out << " -> " << fs::read_symlink(path).string();
        }
        out << '\n';
    }
    return out.str();
}

class SilentRun : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP inside SetUp also skips the test body.
        if (geteuid() != 0) {
            GTEST_SKIP() << "the helper runs directly only as root";
        }
        package = box.root() / "Sample Package";
        // copy_symlinks keeps the package's links as links instead of copying their targets.
        fs::copy(RUVO_SAMPLE_SETUP_PACKAGE, package,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        tool = package / "ruvo_plugin_setup_tool.app" / "Contents" / "Linux" /
               "ruvo_plugin_setup_tool";
        start_standin(23);
    }
    void start_standin(int version) {
        standin.reset();
        ruvo_test::im_standin_options options;
        options.install_framework = true;
        options.latest_install_version = version;
        standin = std::make_unique<ruvo_test::im_standin>(options);
    }
    run_result install() { return run_program(tool, {"/S"}, scratch.path()); }
    // This is where the install places the uninstaller, not the copy inside the package.
    fs::path uninstaller() const {
        return box.uninstaller_app() / "Contents" / "Linux" / "ruvo_direct_uninstall_tool";
    }
    run_result uninstall(const std::vector<std::string>& arguments) {
        return run_program(uninstaller(), arguments, scratch.path());
    }
    fs::path preferences(const std::string& domain) const { return box.preferences(domain); }
    std::string plugins() const { return box.direct_plugins().string() + "/"; }

    // Everything a run may change: the system root, the user's preferences and the setup log.
    // (Loading a plug-in makes the per-user data folders the framework keeps; they are not the
    // install's.)
    std::string state() const {
        // An absent log gives the text "no log", so a run that creates a log changes the result.
        return snapshot(box.system_root()) + snapshot(box.root() / "config") +
               (fs::exists(box.setup_log()) ? ruvo_test::read_text_file(box.setup_log())
                                            : std::string("no log"));
    }

    ruvo_test::temp_folder scratch;  // the programs' standard error, outside the sandbox
    setup_test::sandbox box;
    std::unique_ptr<ruvo_test::im_standin> standin;
    fs::path package;
    fs::path tool;
};

TEST_F(SilentRun, InstallPlacesFilesRecordsAndLog) {
    // The whole install runs in the child process, and status 0 means success.
    const run_result result = install();
    ASSERT_EQ(result.status, 0) << result.error_output;

    // Files: the script's two files, the two bundles whole, nothing else.
    const std::vector<std::string> top = {"SampleBrackets.bundle/", "SampleKana2009.bundle/",
                                          "symbols.pl", "symbols.xml"};
    // Folders get a trailing slash so a file and a folder of the same name differ. The list is
    // sorted because directory order is unspecified.
    std::vector<std::string> installed;
    for (const auto& entry : fs::directory_iterator(box.direct_plugins())) {
        installed.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, top);
    // The bundle is copied whole, so its relative tree matches the package's.
    EXPECT_EQ(setup_test::list_tree(box.direct_plugins() / "SampleKana2009.bundle"),
              setup_test::list_tree(package / "Kana" / "SampleKana2009.bundle"));

    // Modes, owner and group: folders 0775, files as in the package, fixed as the helper does.
    const gid_t group = admin_group();
    for (const fs::path& folder : {box.library() / "Application Support" / "Tessaly" / "RUVO",
                                   box.direct_plugins().parent_path(), box.direct_plugins()}) {
        struct stat info {};
        ASSERT_EQ(lstat(folder.c_str(), &info), 0) << folder;
        // Masking with 07777 also checks that the set-id and sticky bits are off.
        EXPECT_EQ(info.st_mode & 07777, 0775u) << folder;
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, group) << folder;
    }
    const std::pair<fs::path, fs::path> copies[] = {
        {package / "Symbols" / "symbols.pl", box.direct_plugins() / "symbols.pl"},
        {package / "Symbols" / "symbols.xml", box.direct_plugins() / "symbols.xml"},
        {package / "Kana" / "SampleKana2009.bundle" / "Contents" / "Linux" / "SampleKana2009",
         box.direct_plugins() / "SampleKana2009.bundle" / "Contents" / "Linux" / "SampleKana2009"},
    };
    for (const auto& [source, copy] : copies) {
        struct stat from {
        }, to{};
        ASSERT_EQ(lstat(copy.c_str(), &to), 0) << copy;
        lstat(source.c_str(), &from);
        // The helper's mode fix: readable by all, writable by owner and group, not by others.
        EXPECT_EQ(to.st_mode & 07777, ((from.st_mode & 0777) | 0664) & ~0002u) << copy;
        EXPECT_EQ(to.st_uid, 0u);
        EXPECT_EQ(to.st_gid, group) << copy;
        EXPECT_EQ(ruvo_test::read_text_file(copy), ruvo_test::read_text_file(source));
    }

    // The manager's entries, read back independently.
    const std::string p = plugins();
    // The record is read by Python's plistlib, independently of the code that wrote it.
    const std::string json = plist_as_json(preferences("com.tessaly.ruvo.Plugin2"));
    const auto entry = [&](const std::string& file, const std::string& name, bool only,
                           int position, const std::vector<std::string>& files) {
        return json_text(file) + ": {\"add_position\": " + std::to_string(position) +
               ", \"install_file_sort_by_tree_deep\": " + json_array(files) +
               ", \"install_folder_sort_by_tree_deep\": [], \"only_individual_run\": " +
               (only ? "true" : "false") + ", \"plugin_data_copyright\": COPYRIGHT" +
               ", \"plugin_data_description\": DESCRIPTION, \"plugin_data_name\": " +
               json_text(name) + ", \"plugin_enable\": true, \"plugin_name\": " + json_text(file) +
               ", \"plugin_path\": " + json_text(p) + "}";
    };
    // Descriptions and copyrights are the plug-ins' own; blank them out before comparing.
    const std::string blanked = std::regex_replace(
        json, std::regex("\"plugin_data_(copyright|description)\": \"([^\"\\\\]|\\\\.)*\""),
        "\"plugin_data_$1\": X");
    // Records are keyed by plug-in file name in sorted order. Their add positions 0, 1 and 2
    // follow package order: symbols.pl, then the kana bundle, then the brackets bundle, the same
    // order as the log below.
    std::string expected = "{\"DirectMode\": true, \"plugin_setup_info\": {" +
                           entry("SampleBrackets.bundle", "Sample bracket plug-in", true, 2,
                                 {p + "SampleBrackets.bundle"}) +
                           ", " +
                           entry("SampleKana2009.bundle", "Sample kana converter (2009 interface)",
                                 false, 1, {p + "SampleKana2009.bundle"}) +
                           ", " + entry("symbols.pl", "記号辞書 (Perl)", false, 0, {}) + "}}";
    expected = std::regex_replace(expected, std::regex("COPYRIGHT|DESCRIPTION"), "X");
    // The script's two files are placed in the order the package folder lists them.
    const std::regex script_files("\\[\"" + p + "symbols\\.(pl|xml)\", \"" + p +
                                  "symbols\\.(pl|xml)\"\\]");
    const std::string normalized =
        std::regex_replace(blanked, script_files, "[]", std::regex_constants::format_first_only);
    EXPECT_EQ(normalized, expected);
    EXPECT_TRUE(std::regex_search(blanked, script_files)) << blanked;
    // A direct install writes no rt record file.
    EXPECT_FALSE(fs::exists(preferences("com.tessaly.ruvo.RtPlugin1")));

    // The uninstaller and its desktop entry, in an applications folder the helper made (the
    // sandbox has none before the install), root's with mode 0755.
    EXPECT_TRUE(fs::is_regular_file(uninstaller()));
    // The install must create both share and share/applications, each mode 0755 and owned by
    // root:root.
    for (const fs::path& folder :
         {box.system_root() / "share", box.system_root() / "share" / "applications"}) {
        struct stat info {};
        ASSERT_EQ(lstat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
        EXPECT_EQ(info.st_uid, 0u) << folder;
        EXPECT_EQ(info.st_gid, 0u) << folder;
    }
    const std::string desktop = ruvo_test::read_text_file(
        box.system_root() / "share" / "applications" / "ruvo-direct-uninstall-tool.desktop");
    // The entry's Name is the control-panel display name, and Exec quotes the uninstaller's path.
    EXPECT_NE(desktop.find("Name=RUVOダイレクト プラグインの削除\n"), std::string::npos);
    EXPECT_NE(desktop.find("Exec=\"" + uninstaller().string() + "\"\n"), std::string::npos)
        << desktop;

    // One log line per record, in package order.
    const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t\t";
    const std::string log = ruvo_test::read_text_file(box.setup_log());
    EXPECT_TRUE(std::regex_match(
        log, std::regex(stamp + "\\[symbols\\.pl\\]\t\t\\[setup success\\.\\]\r\n" + stamp +
                        "\\[SampleKana2009\\.bundle\\]\t\t\\[setup success\\.\\]\r\n" + stamp +
                        "\\[SampleBrackets\\.bundle\\]\t\t\\[setup success\\.\\]\r\n")))
        << log;

    // Progress: checking, running, whole percentages rising, then 1.
    std::vector<std::string> lines;
    for (const auto& line : standin->recorded_lines()) {
        if (line.starts_with("Progress")) {
            lines.push_back(line);
        }
    }
    // At least four lines are needed: checking, running, one rate, and the final 1.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Progress 0 インストール情報を確認中…");
    EXPECT_EQ(lines[1], "Progress 0 インストール処理を実行中…");
    EXPECT_EQ(lines.back(), "Progress 1 インストール処理を実行中…");
    double previous = 0;
    // The pattern allows 1 or 0 with one or two decimals. So 0.5 and 0.33 pass, while 0.333 fails.
    const std::regex rate("Progress (0\\.[0-9]{1,2}|1) インストール処理を実行中…");
    // From the third line on, each value must be strictly greater than the one before, including
    // the final 1.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, rate)) << lines[i];
        const double value = std::stod(match[1]);
        EXPECT_GT(value, previous) << lines[i];
        previous = value;
    }
}

// Another user who takes first every name of the run's shared objects that it can (the
// segments world-writable, the semaphores at 0) changes nothing: the install, the uninstall
// and the helper runs they make end as they would without it.
TEST_F(SilentRun, NamesTakenByAnotherUserChangeNothing) {
    // Each of the four bases yields one segment name and two semaphore names. One semaphore is the
    // segment name plus "s", and the other comes from the base with "l" appended, plus "s".
    std::vector<std::string> segments;
    std::vector<std::string> semaphores;
    for (const std::string base :
         {"com.ruvo.dsetup1", "com.ruvo.dsetup2", "ruvo plugin setup tool share memory name",
          "ruvo rt plugin setup tool share memory name"}) {
        segments.push_back(ruvo_plugin::sharedNameForName(base, 0, true));
        semaphores.push_back(segments.back() + "s");
        semaphores.push_back(ruvo_plugin::sharedNameForName(base + "l", 0, true) + "s");
    }
    // The lambda's result comes back through answer(): 0 when every name is held, 1 for a segment
    // failure, 2 for a semaphore failure.
    ruvo_test::other_user_process squatter(65534, [&] {
        // umask 0 lets the 0666 modes apply in full.
        umask(0);
        // A name that exists already is held by someone else just as well.
        for (const std::string& name : segments) {
            const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            // A name that already exists counts as held. A new segment must also be sized to 64
            // bytes, or the lambda reports 1.
            if (fd < 0 ? errno != EEXIST : ftruncate(fd, 64) != 0) {
                return 1;
            }
        }
        for (const std::string& name : semaphores) {
            // The semaphores start at 0.
            if (sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 0u) == SEM_FAILED &&
                errno != EEXIST) {
                return 2;
            }
        }
        return 0;
    });
    ASSERT_EQ(squatter.answer(), 0);
    // The destructor runs on every exit path, including a failed ASSERT. It removes only objects
    // owned by uid 65534.
    struct cleanup {
        const std::vector<std::string>& segments;
        const std::vector<std::string>& semaphores;
        ~cleanup() {
            for (const std::string& name : segments) {
                struct stat info {};
                // "/dev/shm" followed by the name forms a path because the names begin with a
                // slash.
                if (stat(("/dev/shm" + name).c_str(), &info) == 0 && info.st_uid == 65534) {
                    shm_unlink(name.c_str());
                }
            }
            for (const std::string& name : semaphores) {
                struct stat info {};
                // substr(1) drops the leading slash to form glibc's sem. file name.
                if (stat(("/dev/shm/sem." + name.substr(1)).c_str(), &info) == 0 &&
                    info.st_uid == 65534) {
                    sem_unlink(name.c_str());
                }
            }
        }
    } remove_them{segments, semaphores};

    run_result result = install();
    ASSERT_EQ(result.status, 0) << result.error_output;
    EXPECT_TRUE(fs::exists(box.direct_plugins() / "symbols.pl"));
    // The uninstall must also succeed and empty the plug-ins folder despite the held names.
    result = uninstall({"uninstall", "/S"});
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_TRUE(fs::is_empty(box.direct_plugins()));
}

TEST_F(SilentRun, UninstallByDisplayNameThenEverything) {
    ASSERT_EQ(install().status, 0);
    ASSERT_TRUE(fs::exists(uninstaller()));

    // A display name selects only the matching record; the other two plug-ins and their entries
    // remain.
    run_result result = uninstall({"uninstall", "/S", "Sample bracket plug-in"});
    ASSERT_EQ(result.status, 0) << result.error_output;
    EXPECT_FALSE(fs::exists(box.direct_plugins() / "SampleBrackets.bundle"));
    EXPECT_TRUE(fs::exists(box.direct_plugins() / "SampleKana2009.bundle"));
    EXPECT_TRUE(fs::exists(box.direct_plugins() / "symbols.pl"));
    std::string json = plist_as_json(preferences("com.tessaly.ruvo.Plugin2"));
    EXPECT_EQ(json.find("SampleBrackets"), std::string::npos) << json;
    EXPECT_NE(json.find("SampleKana2009.bundle"), std::string::npos);

    // A name that is not installed: nothing to do.
    const std::string before = state();
    result = uninstall({"uninstall", "/S", "no such plug-in"});
    EXPECT_EQ(result.status, 0);
    // An unknown name leaves files, records and log exactly as they were.
    EXPECT_EQ(state(), before);
    // Nor is a name that is not UTF-8: it reads as empty text, which must not mean "all".
    result = uninstall({"uninstall", "/S", "Sample\xff\xfe"});
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_EQ(state(), before);

    result = uninstall({"uninstall", "/S"});
    ASSERT_EQ(result.status, 0) << result.error_output;
    EXPECT_TRUE(fs::is_empty(box.direct_plugins()));
    // After a full uninstall, each manager domain file either does not exist or holds an empty
    // dictionary.
    for (const char* domain : {"com.tessaly.ruvo.Plugin2", "com.tessaly.ruvo22.PluginManager",
                               "com.tessaly.ruvo21.PluginManager", "com.tessaly.ruvo.RtPlugin1"}) {
        const fs::path file = preferences(domain);
        if (fs::exists(file)) {
            EXPECT_EQ(plist_as_json(file), "{}") << domain;
        }
    }
    EXPECT_TRUE(fs::exists(uninstaller())) << "a silent uninstall keeps the uninstaller";

    const std::string log = ruvo_test::read_text_file(box.setup_log());
    EXPECT_NE(log.find("[SampleBrackets.bundle]\t\t[uninstall success.]\r\n"), std::string::npos);
    EXPECT_NE(log.find("[symbols.pl]\t\t[uninstall success.]\r\n"), std::string::npos);
}

TEST_F(SilentRun, RefusalsLeaveTheSandboxUnchanged) {
    struct refusal {
        const char* what;
        std::function<void()> prepare;
        std::string said;  // the alert's text, on standard error as one line
    };
    const fs::path document = package / "SETUPINFO.XML";
    const std::string original = ruvo_test::read_text_file(document);
    // Eleven entries, F0 to F10, each naming m<i>.pl, are enough to be refused.
    std::vector<std::pair<std::string, std::string>> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.emplace_back("F" + std::to_string(i), "m" + std::to_string(i) + ".pl");
    }
    const refusal cases[] = {
        {"input method version 21", [&] { start_standin(21); },
         "ruvo_plugin_setup_tool: インストール可能なRUVOが存在しないため、インストールを実行できま"
         "せん。\n"},
        {"11 entries",
         [&] {
             start_standin(23);
             ruvo_test::write_text_file(document, setup_test::setup_info_document(eleven));
         },
         "ruvo_plugin_setup_tool: 同時にインストール可能なプラグインの個数を超えて設定されている"
         "ため、インストールを実行できません。\n"},
        {"no loadable plug-in",
         [&] {
             // none.pl is not in the Symbols folder, so loading fails and the alert lists that
             // error.
             ruvo_test::write_text_file(document,
                                        setup_test::setup_info_document({{"Symbols", "none.pl"}}));
         },
         "ruvo_plugin_setup_tool: インストール要件を満たすプラグインが存在しないため、インストール"
         "を実行できません。 ロード中に以下のエラーが発生しました。 none.pl : [SCRIPT] ファイルが"
         "見つかりませんでした\n"},
    };
    for (const auto& c : cases) {
        c.prepare();
        const std::string before = state();
        const run_result result = install();
        // Each refusal ends with status 1.
        EXPECT_EQ(result.status, 1) << c.what << result.error_output;
        EXPECT_NE(result.error_output.find(c.said), std::string::npos)
            << c.what << ": " << result.error_output;
        // Exactly one newline means the whole alert arrived as one line.
        EXPECT_EQ(std::count(result.error_output.begin(), result.error_output.end(), '\n'), 1)
            << c.what << ": " << result.error_output;
        EXPECT_EQ(state(), before) << c.what;
        // The document is restored so each case starts from the package as it was copied.
        ruvo_test::write_text_file(document, original);
    }

    // Another run in progress holds the session's lock.
    const std::string lock_path = ruvo_plugin::setup::get_run_lock_path();
    // The test takes the lock exclusively without waiting and keeps it through the install, so the
    // tool finds it taken.
    const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string before = state();
    const run_result result = install();
    // Closing the descriptor releases the lock, so later runs are not refused.
    close(fd);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.error_output,
        "ruvo_plugin_setup_tool: インストーラが実行中であるため、処理を開始できませんでした。\n");
    EXPECT_EQ(state(), before);
}

// Asked for help, the tool prints its usage and ends; it starts no wizard and needs neither a
// display nor its package.
TEST(SetupToolCommandLine, HelpPrintsTheUsageAndEndsWithZero) {
    ruvo_test::temp_folder scratch;
    const fs::path tool = fs::path(RUVO_SAMPLE_SETUP_PACKAGE) / "ruvo_plugin_setup_tool.app" /
                          "Contents" / "Linux" / "ruvo_plugin_setup_tool";
    // No display: a wizard run would end with 2 at once instead of waiting for a user.
    std::vector<std::string> environment;
    // Each entry beginning with one of these three prefixes is dropped; rfind(prefix, 0) == 0
    // tests for that beginning.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            text.rfind("QT_QPA_PLATFORM=", 0) != 0) {
            environment.push_back(text);
        }
    }
    for (const char* help : {"--help", "-h"}) {
        // The tool is run from the source package, with no sandbox and no copy.
        const run_result result = run_program(tool, {help}, scratch.path(), &environment);
        EXPECT_EQ(result.status, 0) << help << ": " << result.error_output;
        // The usage text must be the first line of standard output.
        EXPECT_EQ(result.output.rfind("usage: ruvo_plugin_setup_tool [/S]\n", 0), 0)
            << help << ": " << result.output;
        EXPECT_NE(result.output.find("Exit status:"), std::string::npos) << help;
        EXPECT_EQ(result.error_output, "") << help;
    }
}

TEST_F(SilentRun, RegistersWithTheUpdateServiceWhenTheParentHasATicket) {
    // The ticket store holds a ticket for the parent input method, with a version and an
    // application key.
    const fs::path store =
        box.library() / "Preferences" / "Tessaly" / "Tessaly Online Update" / "tessaly.tix";
    fs::create_directories(store.parent_path());
    ruvo_plugin::preference_value::dictionary parent;
    parent["version"] = "30.0";
    parent["application_key"] = "KEY-OF-THE-IME";
    ruvo_plugin::preference_value::dictionary tickets;
    tickets["com.ruvo.inputmethod"] = parent;
    ruvo_test::write_text_file(store, ruvo_plugin::preference_value_to_xml(tickets));

    ASSERT_EQ(install().status, 0);
    const std::string entries = plist_as_json(preferences("com.tessaly.ruvo.Plugin2"));
    std::size_t count = 0;
    // The first search looks for the full key and value pair. Later searches look only for the
    // key, so every nubrel key after the first match is counted: three records give 3.
    for (auto at = entries.find("\"nubrel\": \"com.ruvo.sample.plugins\""); at != std::string::npos;
         at = entries.find("\"nubrel\"", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u) << entries;
    std::string ticket_store = plist_as_json(store);
    // The plug-ins' new ticket copies the parent's application key.
    EXPECT_NE(ticket_store.find("\"com.ruvo.sample.plugins\": {\"application_key\": "
                                "\"KEY-OF-THE-IME\""),
              std::string::npos)
        << ticket_store;

    ASSERT_EQ(uninstall({"uninstall", "/S"}).status, 0);
    ticket_store = plist_as_json(store);
    // The uninstall removes the plug-ins' ticket and keeps the parent's.
    EXPECT_EQ(ticket_store.find("com.ruvo.sample.plugins"), std::string::npos) << ticket_store;
    EXPECT_NE(ticket_store.find("com.ruvo.inputmethod"), std::string::npos);
}

TEST_F(SilentRun, HostilePackageNamesAndLinks) {
    const fs::path hostile = package / "Hostile";
    fs::create_directories(hostile / "sub");
    fs::copy_file(package / "Symbols" / "symbols.pl", hostile / "symbols.pl");
    fs::copy_file(package / "Symbols" / "symbols.xml", hostile / "symbols.xml");
    const std::vector<std::string> odd = {"a b.txt", "q\"uo'te.txt", "$HOME.txt", "new\nline.txt"};
    for (const auto& name : odd) {
        ruvo_test::write_text_file(hostile / name, name);
    }
    ruvo_test::write_text_file(hostile / "sub" / "inner.txt", "inner");
    // loop points to itself, so following it would fail. The copy must reproduce it as a link, not
    // resolve it.
    fs::create_symlink("loop", hostile / "loop");
    fs::create_symlink(".", hostile / "self");
    const fs::path secret = box.root() / "outside" / "secret.txt";
    fs::create_directories(secret.parent_path());
    ruvo_test::write_text_file(secret, "secret");
    // The file is owner-only. The snapshots record its mode and content hash, so a write through
    // the link would show.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(secret, hostile / "secret");
    // A plug-in folder that is itself a link to a folder outside the package.
    fs::create_directories(box.root() / "outside" / "elsewhere");
    fs::copy_file(package / "Symbols" / "symbols.pl",
                  box.root() / "outside" / "elsewhere" / "symbols2.pl");
    fs::create_symlink(box.root() / "outside" / "elsewhere", package / "Linked");
    // The outside folder is captured before both installs and compared after the install and after
    // the uninstall.
    const std::string outside_before = snapshot(box.root() / "outside");

    ruvo_test::write_text_file(package / "SETUPINFO.XML",
                               setup_test::setup_info_document({{"Linked", "symbols2.pl"}}));
    run_result result = install();
    EXPECT_EQ(result.status, 1) << "a linked plug-in folder is not loaded";
    // The refused install does not even create the plug-ins folder.
    EXPECT_FALSE(fs::exists(box.direct_plugins()));

    ruvo_test::write_text_file(package / "SETUPINFO.XML",
                               setup_test::setup_info_document({{"Hostile", "symbols.pl"}}));
    result = install();
    ASSERT_EQ(result.status, 0) << result.error_output;
    for (const auto& name : odd) {
        EXPECT_EQ(ruvo_test::read_text_file(box.direct_plugins() / name), name);
    }
    EXPECT_EQ(ruvo_test::read_text_file(box.direct_plugins() / "sub" / "inner.txt"), "inner");
    for (const char* link : {"loop", "self", "secret"}) {
        EXPECT_TRUE(fs::is_symlink(box.direct_plugins() / link)) << link;
        // Each link is copied as a link, with the same target text as the package's.
        EXPECT_EQ(fs::read_symlink(box.direct_plugins() / link), fs::read_symlink(hostile / link));
    }
    EXPECT_EQ(snapshot(box.root() / "outside"), outside_before);

    // The record keeps every name exactly, the deeper file first.
    const std::string json = plist_as_json(preferences("com.tessaly.ruvo.Plugin2"));
    const std::string p = plugins();
    // The deepest file, sub/inner.txt, must come first in the file list, and sub/ must be the only
    // folder recorded.
    EXPECT_NE(json.find("\"install_file_sort_by_tree_deep\": [" + json_text(p + "sub/inner.txt")),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"install_folder_sort_by_tree_deep\": [" + json_text(p + "sub/") + "]"),
              std::string::npos);
    for (const auto& name : odd) {
        EXPECT_NE(json.find(json_text(p + name)), std::string::npos) << name;
    }

    // And the uninstaller removes exactly what was placed.
    result = uninstall({"uninstall", "/S"});
    EXPECT_EQ(result.status, 0) << result.error_output;
    // The uninstall leaves the plug-ins folder empty and the outside folder unchanged.
    EXPECT_TRUE(fs::is_empty(box.direct_plugins()));
    EXPECT_EQ(snapshot(box.root() / "outside"), outside_before);
}

TEST_F(SilentRun, HelperFailureHalfWayEndsWithThree) {
    // The helper copies files, folders and links only: a named pipe is refused.
    const fs::path broken = package / "Broken";
    fs::create_directories(broken);
    fs::copy_file(package / "Symbols" / "symbols.pl", broken / "broken.pl");
    fs::copy_file(package / "Symbols" / "symbols.xml", broken / "broken.xml");
    ASSERT_EQ(mkfifo((broken / "pipe").c_str(), 0644), 0);
    // Symbols is installed first and Broken second, so the failure comes after one plug-in is in
    // place.
    ruvo_test::write_text_file(
        package / "SETUPINFO.XML",
        setup_test::setup_info_document({{"Symbols", "symbols.pl"}, {"Broken", "broken.pl"}}));
    const run_result result = install();
    // 3 is the status for a failure in the helper's work.
    EXPECT_EQ(result.status, 3) << result.error_output;
    // The first plug-in stays installed and recorded; nothing is undone.
    EXPECT_TRUE(fs::exists(box.direct_plugins() / "symbols.pl"));
    // The first plug-in stays recorded as well as present.
    EXPECT_NE(plist_as_json(preferences("com.tessaly.ruvo.Plugin2")).find("\"symbols.pl\": {"),
              std::string::npos);
    const std::string log = ruvo_test::read_text_file(box.setup_log());
    const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t\t";
    // Both records are logged as setup errors, the installed symbols.pl included.
    EXPECT_TRUE(
        std::regex_match(log, std::regex(stamp + "\\[symbols\\.pl\\]\t\t\\[setup error\\.\\]\r\n" +
                                         stamp + "\\[broken\\.pl\\]\t\t\\[setup error\\.\\]\r\n")))
        << log;

    // An uninstall whose removal the helper refuses ends with 3 too.
    const fs::path outside = box.system_root() / "outside.txt";
    // The file sits under the system root but outside any plug-ins folder.
    ruvo_test::write_text_file(outside, "keep");
    ruvo_plugin::preference_value::dictionary entry;
    entry["plugin_path"] = "/x/";
    entry["plugin_name"] = "x.pl";
    entry["plugin_data_name"] = "Outside";
    entry["install_file_sort_by_tree_deep"] =
        ruvo_plugin::preference_value::array{outside.string()};
    ruvo_plugin::preference_value::dictionary values;
    values["plugin_setup_info"] = ruvo_plugin::preference_value::dictionary{{"x.pl", entry}};
    // The record is written straight into the system-scope domain, as an install would leave it.
    ruvo_plugin::preference_store::shared().merge_domain(values, "com.tessaly.ruvo.Plugin2",
                                                         ruvo_plugin::preference_scope::system);
    // The install stopped before placing the uninstaller: run the package's own copy.
    const fs::path packaged = package / "ruvo_plugin_setup_tool.app" / "Contents" / "Resources" /
                              "ruvo_direct_uninstall_tool.app" / "Contents" / "Linux" /
                              "ruvo_direct_uninstall_tool";
    // The display name Outside selects only this record.
    const run_result removal =
        run_program(packaged, {"uninstall", "/S", "Outside"}, scratch.path());
    EXPECT_EQ(removal.status, 3) << removal.error_output;
    // The helper refuses the removal, so the file keeps its text.
    EXPECT_EQ(ruvo_test::read_text_file(outside), "keep");
    EXPECT_NE(ruvo_test::read_text_file(box.setup_log()).find("[x.pl]\t\t[uninstall error.]\r\n"),
              std::string::npos);
}

TEST_F(SilentRun, UnloadedRecordIsLoggedAsSetupError) {
    // The folder exists (an empty or missing one fails the whole install), its module does not.
    fs::create_directories(package / "Nothing");
    ruvo_test::write_text_file(package / "Nothing" / "readme.txt", "no plug-in here");
    ruvo_test::write_text_file(
        package / "SETUPINFO.XML",
        setup_test::setup_info_document({{"Symbols", "symbols.pl"}, {"Nothing", "none.pl"}}));
    const run_result result = install();
    // A plug-in whose module is missing does not fail the install as long as another plug-in
    // loads.
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_TRUE(fs::exists(box.direct_plugins() / "symbols.pl"));
    const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t\t";
    const std::string log = ruvo_test::read_text_file(box.setup_log());
    // The missing module's record is still logged, as a setup error after the successful one.
    EXPECT_TRUE(std::regex_match(
        log, std::regex(stamp + "\\[symbols\\.pl\\]\t\t\\[setup success\\.\\]\r\n" + stamp +
                        "\\[none\\.pl\\]\t\t\\[setup error\\.\\]\r\n")))
        << log;
}

}  // namespace
