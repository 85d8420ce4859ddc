#pragma once
// The texts the wizard pages show, exactly as users know them.

namespace ruvo_plugin {

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_DIALOG_TITLE_LICENSE = u"使用許諾契約";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_DIALOG_TITLE_PLUGIN_LIST =
    u"RUVOダイレクト プラグインのインストール";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_DIALOG_TITLE_PROGRESS =
    u"RUVOダイレクト プラグイン インストールの経過";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_DIALOG_TITLE_QUIT =
    u"RUVOダイレクト プラグイン インストールの完了";
inline constexpr const char16_t* PLUGIN_SETUP_SELECT_DIALOG_ERROR_MESSAGE_PLUGIN_NO_SELECT =
    u"インストールするプラグインを選択してください。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_NO_MEET_REQUIREMENTS1 = u"［";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_NO_MEET_REQUIREMENTS2 =
    u"］はインストール要件を満たしていないため、インストールできません。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_SCRIPT_PLUGIN =
    u"スクリプトで記述されたプラグインが選択されました。このプラグインをインストールしますか？";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS =
    u"インストールは正常に完了しました。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART =
    u"インストールは正常に完了しました。\r\nインストールした機能は、再ログイン後に有効になります。";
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
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART =
    u"アンインストール処理は正常に終了しました。\r\nログアウトすることで、アンインストールを完了"
    u"します。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_ERROR =
    u"アンインストール処理を終了しました。";

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_REQUIRE_LOGOUT =
    u"プラグインのインストールを完了するには、すべてのアプリケーションを閉じて、システムからログア"
    u"ウ"
    u"トする必要があります。インストールを完了するには、“ログアウト”をクリックしてください。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_REQUIRE_LOGOUT =
    u"プラグインのアンインストールを完了するには、すべてのアプリケーションを閉じて、システムからロ"
    u"グアウトする必要があります。アンインストールを完了するには、“ログアウト”をクリックしてくださ"
    u"い。";

// Keys of the application's strings table.
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_LOCALIZED_LOGOUT_BUTTON = u"LogoutButton";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_LOCALIZED_ALERT_CANCEL = u"AlertCancel";

// Identifiers of the plug-in list's columns, in their order.
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_ENABLE = "ENABLE";
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_NAME = "NAME";
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_COPYRIGHT = "COPYRIGHT";
inline constexpr const char* RUVO_PLUGIN_LIST_COLUMN_DESCRIPTION = "DESCRIPTION";

}  // namespace ruvo_plugin
