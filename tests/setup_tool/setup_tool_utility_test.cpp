// Paths, the licence, the command line, alerts and the setup log's exact bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "im_standin.hpp"
#include "ruvo/platform/message_box.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"
#include "setup_sandbox.hpp"

using namespace ruvo_plugin;
using namespace ruvo_plugin::setup;
namespace fs = std::filesystem;

namespace {

// Each byte is widened to one char16_t without decoding, so the result is right only for ASCII. A
// UTF-8 multibyte sequence would become several code units instead of one character.
std::u16string u16(const std::string& text) {
    std::u16string out;
    for (const char c : text) {
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return out;
}

// set_arguments replaces the stored command line, and the UTF-8 argument comes back as UTF-16.
// Indexes outside 0 to count-1 read as empty text rather than failing.
TEST(SetupToolUtility, ArgumentsByIndex) {
    set_arguments({"tool", "/S", "", "名前"});
    EXPECT_EQ(get_argument_count(), 4);
    EXPECT_EQ(get_argument(0), u"tool");
    EXPECT_EQ(get_argument(1), u"/S");
    // An empty argument still counts and reads the same as an out-of-range index, so only
    // get_argument_count tells the two apart.
    EXPECT_EQ(get_argument(2), u"");
    EXPECT_EQ(get_argument(3), u"名前");
    EXPECT_EQ(get_argument(4), u"");
    EXPECT_EQ(get_argument(-1), u"");
}

// The log status depends on both result and mode. Mode 0 gives setup and mode 1 gives uninstall,
// with success or error. Any other mode gives empty status brackets, and a name that cannot be
// encoded gives empty name brackets.
TEST(SetupToolUtility, SetupLogLinesAreShiftJisWithCrLf) {
    setup_test::sandbox box;
    // process_result::logout is logged exactly like ok: "setup success."
    output_log(u"記号.pl", process_result::logout, 0);
    output_log(u"broken.pl", process_result::failed, 0);
    output_log(u"記号.pl", process_result::ok, 1);
    output_log(u"gone.pl", process_result::failed, 1);
    output_log(u"emoji😀.pl", process_result::ok, 0);  // not in Shift_JIS: empty first brackets
    output_log(u"other", process_result::ok, 7);      // unknown mode: empty status
    // Inside the sandbox the log path resolves into the sandbox's own tree.
    EXPECT_EQ(get_setup_log_path(), box.setup_log());
    // The logs folder must be 0700. Masking with perms::all drops the set-id and sticky bits
    // before the comparison.
    EXPECT_EQ(fs::status(box.setup_log().parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);

    // The file is read as raw bytes, so the Shift_JIS encoding and the CR LF endings are checked
    // exactly.
    const std::string bytes = ruvo_test::read_text_file(box.setup_log());
    const std::string sjis_name = "\x8b\x4c\x8d\x86.pl";  // 記号.pl
    const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
    // Each line is the stamp, two tabs, the name in brackets, two tabs, the status in brackets,
    // then CR LF. regex_match must cover the whole file, so any extra or missing line fails.
    const std::regex expected(
        stamp + "\t\t\\[" + sjis_name + "\\]\t\t\\[setup success\\.\\]\r\n" +  //
        stamp + "\t\t\\[broken\\.pl\\]\t\t\\[setup error\\.\\]\r\n" +          //
        stamp + "\t\t\\[" + sjis_name + "\\]\t\t\\[uninstall success\\.\\]\r\n" + stamp +
        "\t\t\\[gone\\.pl\\]\t\t\\[uninstall error\\.\\]\r\n" +  //
        stamp + "\t\t\\[\\]\t\t\\[setup success\\.\\]\r\n" +     //
        stamp + "\t\t\\[other\\]\t\t\\[\\]\r\n");
    EXPECT_TRUE(std::regex_match(bytes, expected)) << bytes;
}

// A plug-in file name comes from the package's SETUPINFO.XML, where character references can
// carry any control character: none may start a line or a field of its own.
TEST(SetupToolUtility, ControlCharactersInLoggedNamesBecomeSpaces) {
    // Each control character becomes one space. Trace: "\r\n" gives two spaces, and each "\t"
    // gives one, so the forged line stays inside the first name's brackets.
    setup_test::sandbox box;
    output_log(u"evil.pl\r\n2000/01/01 00:00:00\t\t[forged.pl]\t\t[setup success.]",
               process_result::ok, 0);
    // Trace: "\a" and "\x1b" become two spaces, "[0m" is kept, and "\x7f" becomes one space,
    // giving "bell  [0mdel .pl".
    output_log(u"bell\a\x1b[0mdel\x7f.pl", process_result::failed, 1);
    const std::string bytes = ruvo_test::read_text_file(box.setup_log());
    const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
    const std::regex expected(stamp +
                              "\t\t\\[evil\\.pl  2000/01/01 00:00:00  \\[forged\\.pl\\]  "
                              "\\[setup success\\.\\]\\]\t\t\\[setup success\\.\\]\r\n" +
                              stamp +
                              "\t\t\\[bell  \\[0mdel \\.pl\\]\t\t\\[uninstall error\\.\\]\r\n");
    EXPECT_TRUE(std::regex_match(bytes, expected)) << bytes;
}

TEST(SetupToolUtility, SetupLogIsSkippedWhenLogsIsNotAFolder) {
    setup_test::sandbox box;
    fs::create_directories(box.setup_log().parent_path().parent_path());
    // A plain file at the logs folder's path means the folder cannot be created.
    ruvo_test::write_text_file(box.setup_log().parent_path(), "a file where the folder goes");
    // output_log must return normally and write nothing: an exception would fail the test, and the
    // file keeps its text.
    output_log(u"a.pl", process_result::ok, 0);
    EXPECT_EQ(ruvo_test::read_text_file(box.setup_log().parent_path()),
              "a file where the folder goes");
}

// Run as root for a user (sudo, pkexec), the log and the folders made for it are the user's, so
// the user's own runs can still read and append; a link planted at the log's name is not
// followed.
TEST(SetupToolUtility, SetupLogOfARootRunForAUserIsTheUsers) {
    // The real uid is checked, so a run with only the effective uid set to root is skipped.
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root: only a root process acts for another user";
    }
    // The ownership checks below all compare against this non-root uid.
    constexpr uid_t kUser = 65534;
    setup_test::sandbox box;
    const fs::path data = box.data_home();
    fs::create_directories(data);
    // The data home is given to the user first, so the walk below stops there and covers only the
    // entries output_log created under it.
    ASSERT_EQ(::chown(data.c_str(), kUser, kUser), 0);
    // PKEXEC_UID is removed, so SUDO_UID alone names the user for this run.
    ruvo_test::scoped_env pkexec("PKEXEC_UID", std::nullopt);
    ruvo_test::scoped_env sudo("SUDO_UID", std::to_string(kUser));
    output_log(u"a.pl", process_result::ok, 0);
    // The walk goes from the log file up to the data home. lstat describes each entry itself, so a
    // link would be judged as a link.
    for (fs::path path = box.setup_log(); path != data; path = path.parent_path()) {
        SCOPED_TRACE(path.string());
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kUser);
    }

    const fs::path target = box.root() / "root-file";
    ruvo_test::write_text_file(target, "root's");
    fs::remove(box.setup_log());
    // A link to a root-owned file now sits at the log's name. The next write must not go through
    // it, so the target keeps its text.
    fs::create_symlink(target, box.setup_log());
    output_log(u"b.pl", process_result::ok, 0);
    EXPECT_EQ(ruvo_test::read_text_file(target), "root's");
}

TEST(SetupToolUtility, DrawErrorMessageOnlyWhenNotSilent) {
    std::vector<std::u16string> shown;
    // set_message_box_handler returns the handler it replaces, so that handler can be put back.
    // Every box shown in between goes to the lambda, which answers ok.
    auto previous = utility::set_message_box_handler([&](const std::u16string& title,
                                                         const std::u16string& message,
                                                         utility::message_box_buttons buttons) {
        shown.push_back(title + u"|" + message + u"|" +
                        (buttons == utility::message_box_buttons::ok ? u"ok" : u"other"));
        return utility::message_box_answer::ok;
    });
    // The third argument 1 is the silent mode, so no box is recorded for this call.
    draw_error_message(u"silent", u"T", 1);
    draw_error_message(u"shown", u"T", 0);
    // The old handler is restored before the assertion, so a failure does not leave installed a
    // lambda that refers to this test's local vector.
    utility::set_message_box_handler(previous);
    // The text is the alert's title; the caption is not shown and the message stays empty.
    EXPECT_EQ(shown, std::vector<std::u16string>{u"shown||ok"});
}

TEST(SetupToolUtility, SilentAlertIsOneLineOnStandardError) {
    // glibc's short program name, without directories, is the prefix both silent_alert_line and
    // draw_error_message are expected to use.
    const std::string program = std::string(program_invocation_short_name) + ": ";
    struct line_case {
        const char16_t* message;
        std::string line;
    };
    const line_case cases[] = {
        {u"インストールを実行できません。", "インストールを実行できません。"},
        // Every run of breaks, CR LF or blank lines, is one space; nothing else changes.
        {u"一\r\n二\r\n\r\n三\n四\r五 ", "一 二 三 四 五 "},
        {u"終わり\r\n", "終わり "},
        {u"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(silent_alert_line(c.message), program + c.line + "\n");
        ::testing::internal::CaptureStderr();
        draw_error_message(c.message, u"T", 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), program + c.line + "\n");
    }
}

TEST(SetupToolUtility, PackagePathsLicenceAndDocuments) {
    setup_test::sandbox box;
    const fs::path package = box.root() / "pack age";
    // The package folder's name contains a space, so path handling with an unquoted space is
    // covered.
    const fs::path app = setup_test::make_fake_app(package, "ruvo_plugin_setup_tool");
    // load_library opens the fake app as a bundle. A bundle that converts to false was not loaded.
    const setup_bundle bundle = utility::load_library(u16(app.string()));
    ASSERT_TRUE(bundle);
    // The module path is the folder holding the .app, with a trailing slash.
    EXPECT_EQ(get_own_module_path(bundle), u16(package.string() + "/"));

    // Neither document: an empty list; inside only; both, the outer one first.
    EXPECT_TRUE(get_setup_info_paths(bundle).empty());
    ruvo_test::write_text_file(app / "Contents" / "Resources" / "SETUPINFO.XML", "<a/>");
    EXPECT_EQ(
        get_setup_info_paths(bundle),
        std::vector<std::u16string>{u16((app / "Contents/Resources/SETUPINFO.XML").string())});
    ruvo_test::write_text_file(package / "SETUPINFO.XML", "<a/>");
    const auto both = get_setup_info_paths(bundle);
    // With both documents present, both are returned, and the package-level one comes first.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], u16((package / "SETUPINFO.XML").string()));

    // Licence: the package's Shift_JIS file, else the resource, else nothing.
    EXPECT_EQ(read_license_file(bundle), u"");
    ruvo_test::write_text_file(app / "Contents" / "Resources" / "LICENSE.TXT", "\x8b\x4c\x8d\x86");
    // The resource licence is decoded from Shift_JIS; no file at all gives empty text.
    EXPECT_EQ(read_license_file(bundle), u"記号");
    ruvo_test::write_text_file(package / "LICENSE.TXT", "\x8c\x5f\x96\xf1\r\nOK");  // 契約
    // The package's licence takes precedence over the resource, and its CR LF is kept as it is.
    EXPECT_EQ(read_license_file(bundle), u"契約\r\nOK");

    // read_file_up_to_nul stops at the first zero byte.
    ruvo_test::write_text_file(box.root() / "zero", std::string("ab\0cd", 5));
    EXPECT_EQ(read_file_up_to_nul(u16((box.root() / "zero").string())), "ab");
    // A file that cannot be opened reads as empty text.
    EXPECT_EQ(read_file_up_to_nul(u"/nonexistent/file"), "");
}

TEST(SetupToolUtility, PluginFolderNeedsTheLibrary) {
    setup_test::sandbox box;
    // A null record selects the direct plug-ins folder, returned with a trailing slash.
    EXPECT_EQ(get_plugin_setup_path(false, nullptr), u16(box.direct_plugins().string() + "/"));
    // An rt record selects the rt family's plug-ins folder under the sandbox Library.
    EXPECT_EQ(
        get_plugin_setup_path(false, std::make_shared<ruvo_plugin_rt_module_setup_info>()),
        u16((box.library() / "Application Support/Tessaly/RUVO/RUVO_RT_PLUGIN/Plugins/").string()));
    // Removing the Library folder makes the path impossible to produce, so the call must throw.
    fs::remove_all(box.library());
    try {
        get_plugin_setup_path(false, nullptr);
        FAIL() << "no Library folder, yet a plug-in folder";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "get_plugin_setup_path() call error");
    }
}

TEST(SetupToolUtility, LatestInstallVersionThroughTheStandInFramework) {
    setup_test::sandbox box;
    // With no framework installed the version reads as 0.
    EXPECT_EQ(get_ruvo_latest_install_version(), 0);
    ruvo_test::im_standin_options options;
    options.install_framework = true;
    options.latest_install_version = 31;
    options.use_bus = false;
    ruvo_test::im_standin standin(options);
    EXPECT_EQ(get_ruvo_latest_install_version(), 31);
}

}  // namespace
