/*
 * Holds the setup tool's user-facing texts as inline constexpr literals, grouped by where they
 * appear and free of any GUI dependency, so any front end or test can use them. Wizard and alert
 * texts are UTF-16 char16_t strings that use "\r\n" for line breaks, while the standard-error
 * lines are UTF-8 char strings ending in "\n". Some messages are fragments meant to be joined
 * around a count or a plug-in name. Long texts are split across adjacent literals, which join into
 * one string, so a split never changes the bytes the tests compare.
 */
#pragma once
// Every text the setup tool shows or writes for a user, in one place and without any GUI
// toolkit, so that changing a text is one edit: the alerts of the launch and the main routines,
// the progress messages, the wizard pages' titles and messages, the setup log's result words,
// the two families' titles, and the lines the program prints on standard error. The bytes are
// the ones users and the update service know; tests compare them exactly.

namespace ruvo_plugin {

// --- launch: another run in progress ---------------------------------------------------------

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_INSTALL =
    u"インストーラが実行中であるため、処理を開始できませんでした。";
// launch chooses between this pair by the kind of run that already holds the lock, not by the kind
// being refused, so an uninstall started during an install shows the install text.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_ALREADY_RUNNING_UNINSTALL =
    u"アンインストールツールが実行中であるため、処理を開始できませんでした。";

// --- install and uninstall main routines: refusals, aborts, warnings -------------------------

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_UNAUTHORIZED =
    u"インストールには管理者権限が必要です。インストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_REQUIRE_RUVO_VERSION_NOTFOUND =
    u"インストール可能なRUVOが存在しないため、インストールを実行できません。";
// launch shows this, or its uninstall counterpart below, when any exception reaches its catch-all,
// and then exits with RUVO_SETUP_EXIT_REFUSED.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_UNKNOWN_ERROR =
    u"インストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_BAD_PREFERENCE_FILE_LOAD_ERROR =
    u"設定ファイルが正常に読み込めなかったため、インストールを実行できません。";
// The break between the two literals falls inside a word; joined, they form one unbroken sentence.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_INSTALL_PLUGIN_EXCESSIVE =
    u"同時にインストール可能なプラグインの個数を超えて設定されているため、インストールを実行できま"
    u"せん。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_INSTALL_PLUGIN_NOT_FOUND =
    u"インストール要件を満たすプラグインが存在しないため、インストールを実行できません。";
// The line break placed between messages; in a silent run silent_alert_line folds each run of line
// breaks into one space, so "A\r\nB" is written as "A B".
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_BR = u"\r\n";
// Ends without a line break, so anything listed after it needs RUVO_PLUGIN_SETUP_ALERT_MESSAGE_BR
// first.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_INSTALL_PLUGINS_LOAD_ERROR =
    u"ロード中に以下のエラーが発生しました。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_ABORT_SETUP =
    u"インストールを中止しました。";
// First half of the too-many-plug-ins warning; the maximum count goes between this and SETUP2, so
// a count of 50 reads "…最大で50個まで…".
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_MAX_COUNT_SETUP1 =
    u"管理可能なプラグインの最大値を超えています。\r\nプラグインは最大で";
// Starts with the counter word that must follow the number, and carries its own "\r\n" before the
// second sentence.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_MAX_COUNT_SETUP2 =
    u"個まで管理可能です。\r\nインストール後に不要なプラグインをアンインストールする必要があります"
    u"。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_UNAUTHORIZED =
    u"アンインストールには管理者権限が必要です。アンインストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_UNKNOWN_ERROR =
    u"アンインストールを実行できません。";
// Only the declaration wraps here because of the long name; the text is one literal.
inline constexpr const char16_t*
    RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_BAD_PREFERENCE_FILE_LOAD_ERROR =
        u"設定ファイルが正常に読み込めなかったため、アンインストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_INSTALL_PLUGIN_NOT_FOUND =
    u"アンインストール対象のプラグインが存在しないため、アンインストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_ABORT_UNINSTALL =
    u"アンインストールを中止しました。";

// --- install and uninstall processes: progress messages --------------------------------------

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_PROGRESS_MESSAGE_CHECKING =
    u"インストール情報を確認中…";
// The checking and running messages end in an ellipsis character (U+2026); the error messages end
// in none.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_PROGRESS_MESSAGE_RUNNING =
    u"インストール処理を実行中…";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_PROGRESS_MESSAGE_ERROR =
    u"インストール処理でエラーが発生しました";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_PROGRESS_MESSAGE_CHECKING =
    u"アンインストール情報を確認中…";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_PROGRESS_MESSAGE_RUNNING =
    u"アンインストール処理を実行中…";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_PROGRESS_MESSAGE_PREFERENCES =
    u"環境設定を削除中…";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_PROGRESS_MESSAGE_ERROR =
    u"アンインストール処理でエラーが発生しました";

// --- wizard pages -----------------------------------------------------------------------------

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_DIALOG_TITLE_LICENSE = u"使用許諾契約";
// Wizard titles are fixed texts; no accessor of strings or platform_strings returns them.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_DIALOG_TITLE_PLUGIN_LIST =
    u"RUVOダイレクト プラグインのインストール";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_DIALOG_TITLE_PROGRESS =
    u"RUVOダイレクト プラグイン インストールの経過";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_DIALOG_TITLE_QUIT =
    u"RUVOダイレクト プラグイン インストールの完了";
inline constexpr const char16_t* PLUGIN_SETUP_SELECT_DIALOG_ERROR_MESSAGE_PLUGIN_NO_SELECT =
    u"インストールするプラグインを選択してください。";
// NO_MEET_REQUIREMENTS1 and NO_MEET_REQUIREMENTS2 wrap a plug-in's name in full-width brackets:
// REQUIREMENTS1 + name + REQUIREMENTS2.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_NO_MEET_REQUIREMENTS1 = u"［";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_NO_MEET_REQUIREMENTS2 =
    u"］はインストール要件を満たしていないため、インストールできません。";
// A yes/no question rather than a notice; it ends in a full-width question mark.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_SCRIPT_PLUGIN =
    u"スクリプトで記述されたプラグインが選択されました。このプラグインをインストールしますか？";
// The plain success text; both variants below start with this same sentence and add a second line
// after "\r\n".
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS =
    u"インストールは正常に完了しました。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART =
    u"インストールは正常に完了しました。\r\nインストールした機能は、再ログイン後に有効になります。";
// Split across three literals, one of them a single character; they join into one string.
inline constexpr const char16_t*
    RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RUN_NEXT_APPLICATION =
        u"インストールは正常に完了しました。\r\nインストールした機能は、次に起動したアプリケーショ"
        u"ン"
        u"から有効になります。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_ERROR =
    u"インストールを正常に完了できませんでした。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PLUGIN_LIST =
    u"RUVOダイレクト プラグインのアンインストール";
inline constexpr const char16_t* PLUGIN_UNINSTALL_SELECT_DIALOG_ERROR_MESSAGE_PLUGIN_NO_SELECT =
    u"アンインストールするプラグインを選択してください。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PROGRESS =
    u"RUVOダイレクト プラグイン アンインストールの経過";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_QUIT =
    u"RUVOダイレクト プラグイン アンインストールの完了";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_SUCCESS =
    u"アンインストール処理は正常に終了しました。";
// Like the install variant, it keeps the plain success sentence as its first line and adds the
// second after "\r\n".
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART =
    u"アンインストール処理は正常に終了しました。\r\nログアウトすることで、アンインストールを完了"
    u"します。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_ERROR =
    u"アンインストール処理を終了しました。";
// Three literals, two of them splitting words, joined into one message.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_REQUIRE_LOGOUT =
    u"プラグインのインストールを完了するには、すべてのアプリケーションを閉じて、システムからログア"
    u"ウ"
    u"トする必要があります。インストールを完了するには、“ログアウト”をクリックしてください。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_REQUIRE_LOGOUT =
    u"プラグインのアンインストールを完了するには、すべてのアプリケーションを閉じて、システムからロ"
    u"グアウトする必要があります。アンインストールを完了するには、“ログアウト”をクリックしてくださ"
    u"い。";

// --- setup log: the result word after each plug-in's name ------------------------------------

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_SUCCESS_STRING = u"setup success.";
// The result words are ASCII English, unlike the other texts here.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ERROR_STRING = u"setup error.";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_SUCCESS_STRING = u"uninstall success.";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ERROR_STRING = u"uninstall error.";

// --- the two families' titles and names (the setup model answers them) ----------------------

inline constexpr const char16_t* RUVO_DIRECT_TEXT_UNINSTALLER_ALERT_TITLE =
    u"RUVOダイレクト プラグイン アンインストール";
// launch captions install-run alerts with get_setup_alert_title and uninstall-run alerts with
// get_uninstaller_alert_title.
inline constexpr const char16_t* RUVO_DIRECT_TEXT_SETUP_ALERT_TITLE =
    u"RUVOダイレクト プラグイン セットアップ";
inline constexpr const char16_t* RUVO_DIRECT_TEXT_PREF_DIALOG_TITLE = u"RUVOダイレクト 環境設定";
// Two lines joined by "\r\n"; the second is in full-width parentheses.
inline constexpr const char16_t* RUVO_DIRECT_TEXT_PREF_RUNNING_MESSAGE =
    u"RUVOダイレクト環境設定が起動中です。「OK」をクリックするとセットアップを開始します。"
    u"\r\n（RUVOダイレクト環境設定は自動的に終了されます）";
inline constexpr const char16_t* RUVO_DIRECT_TEXT_DISPLAY_NAME_IN_CONTROL_PANEL =
    u"RUVOダイレクト プラグインの削除";
// The RT family shows its uninstall title on setup alerts too.
inline constexpr const char16_t* RUVO_RT_TEXT_UNINSTALLER_ALERT_TITLE =
    u"RUVO電子辞典プラグイン プラグイン アンインストール";
inline constexpr const char16_t* RUVO_RT_TEXT_PREF_DIALOG_TITLE =
    u"RUVO電子辞典プラグイン 環境設定";
// Joined from two literals that split inside a verb.
inline constexpr const char16_t* RUVO_RT_TEXT_PREF_RUNNING_MESSAGE =
    u"RUVO電子辞典プラグイン 環境設定が起動中です。「OK」をクリックするとセットアップを開始"
    u"します。\r\n（RUVOダイレクト環境設定は自動的に終了されます）";
inline constexpr const char16_t* RUVO_RT_TEXT_DISPLAY_NAME_IN_CONTROL_PANEL =
    u"RUVO電子辞典プラグイン プラグインの削除";

// --- the program's lines on standard error (UTF-8, each ends in a line break) ----------------

inline constexpr const char* RUVO_SETUP_TOOL_TEXT_NOT_IN_BUNDLE =
    "ruvo_plugin_setup_tool: this program runs from inside its .app folder "
    "(X.app/Contents/Linux/X); copy the whole folder, do not link or move the program "
    "alone\n";
// "--help" and "-h", on standard output.
inline constexpr const char* RUVO_SETUP_TOOL_TEXT_USAGE =
    "usage: ruvo_plugin_setup_tool [/S]\n"
    "       ruvo_direct_uninstall_tool ARGUMENT /S [DISPLAY-NAME]\n"
    "\n"
    "Installs the plug-ins of the setup package whose .app folder holds this program; the\n"
    "copy an install leaves in the uninstall folder removes them again. Without /S a wizard\n"
    "guides the run (it needs a display). /S as the first argument installs every plug-in of\n"
    "the package without any window; the uninstaller with /S as its second argument removes\n"
    "the plug-in with that display name, or all of them. A silent run that refuses says why\n"
    "in one line on standard error.\n"
    "\n"
    "Exit status: 0 done or nothing to do, 1 refused or aborted (or another run in progress),\n"
    "2 no display for the wizard, 3 the install or uninstall failed part-way.\n";
// printf format; %s is the program's file name.
inline constexpr const char* RUVO_SETUP_TOOL_TEXT_NO_DISPLAY =
    "%s: no display for the wizard (DISPLAY, WAYLAND_DISPLAY and "
    "QT_QPA_PLATFORM are unset); run it silently with /S\n";

}  // namespace ruvo_plugin
