#pragma once
// The install and uninstall main routines: the whole run after launch, interactive through the
// page wrappers or silent ("/S") without any page. Each returns 1 after a refusal or abort and
// 0 otherwise; the result code of a run that reached the install or uninstall is given out
// through last_result.

#include "ruvo/setup_tool/setup_tool_utility.hpp"

namespace ruvo_plugin {

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_SILENT_ARGUMENT = u"/S";

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_UNAUTHORIZED =
    u"インストールには管理者権限が必要です。インストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_REQUIRE_RUVO_VERSION_NOTFOUND =
    u"インストール可能なRUVOが存在しないため、インストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_UNKNOWN_ERROR =
    u"インストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_BAD_PREFERENCE_FILE_LOAD_ERROR =
    u"設定ファイルが正常に読み込めなかったため、インストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_INSTALL_PLUGIN_EXCESSIVE =
    u"同時にインストール可能なプラグインの個数を超えて設定されているため、インストールを実行できま"
    u"せん。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_INSTALL_PLUGIN_NOT_FOUND =
    u"インストール要件を満たすプラグインが存在しないため、インストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_BR = u"\r\n";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_INSTALL_PLUGINS_LOAD_ERROR =
    u"ロード中に以下のエラーが発生しました。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_ABORT_SETUP =
    u"インストールを中止しました。";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_MAX_COUNT_SETUP1 =
    u"管理可能なプラグインの最大値を超えています。\r\nプラグインは最大で";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_ALERT_MESSAGE_MAX_COUNT_SETUP2 =
    u"個まで管理可能です。\r\nインストール後に不要なプラグインをアンインストールする必要があります"
    u"。";

inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_UNAUTHORIZED =
    u"アンインストールには管理者権限が必要です。アンインストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_UNKNOWN_ERROR =
    u"アンインストールを実行できません。";
inline constexpr const char16_t*
    RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_BAD_PREFERENCE_FILE_LOAD_ERROR =
        u"設定ファイルが正常に読み込めなかったため、アンインストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_INSTALL_PLUGIN_NOT_FOUND =
    u"アンインストール対象のプラグインが存在しないため、アンインストールを実行できません。";
inline constexpr const char16_t* RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_ABORT_UNINSTALL =
    u"アンインストールを中止しました。";

// Package and installed-count limits.
inline constexpr std::size_t RUVO_PLUGIN_SETUP_MAX_PACKAGE_ENTRIES = 10;
inline constexpr int RUVO_PLUGIN_SETUP_MAX_INSTALLED_PER_FAMILY = 100;

int setup_main_routine(const setup::setup_bundle& bundle);
int uninstall_main_routine(const setup::setup_bundle& bundle);

// The result code (0 to 3) of the last install or uninstall that this process ran; -1 when
// none ran (a refusal, an abort, nothing to do).
int last_process_result();

}  // namespace ruvo_plugin
