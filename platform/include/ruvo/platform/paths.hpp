#pragma once
// Where the toolkit keeps its files on Linux. Every component asks here rather than building
// paths of its own, so that RUVO_SYSTEM_ROOT and the XDG variables are honoured everywhere.

#include <filesystem>

// The home folder is $HOME, else the password database's entry. Empty or relative environment
// values count as unset.
namespace ruvo_plugin::paths {

// ${XDG_DATA_HOME:-~/.local/share}/ruvo; it and its "Preferences" and "Logs" folders are
// created (mode 0700) when missing. Empty when no home folder can be found.
std::filesystem::path user_library_folder();

// ${XDG_CONFIG_HOME:-~/.config}/ruvo: the user-scope preference files; not created here. Empty
// when no home folder can be found.
std::filesystem::path user_preferences_folder();

// ${XDG_CACHE_HOME:-~/.cache}/ruvo: files that only save work and may be deleted at any time;
// not created here. Empty when no home folder can be found.
std::filesystem::path cache_folder();

// $RUVO_SYSTEM_ROOT, else default_system_root().
std::filesystem::path system_root();
// The machine-wide root chosen when the toolkit was built (RUVO_DEFAULT_SYSTEM_ROOT: /opt/ruvo
// for a source build, /var/lib/ruvo for the Debian packages).
std::filesystem::path default_system_root();
// Whether system_root() is that root rather than a sandbox named by RUVO_SYSTEM_ROOT.
bool system_root_is_default();
// The folder of the copied uninstaller's desktop entry: for the default root the build's
// RUVO_UNINSTALLER_DESKTOP_DIR (/usr/local/share/applications), on the menu's search path;
// for a sandbox root system_root()/share/applications, so the sandbox stays confined.
std::filesystem::path uninstaller_desktop_entry_folder();
// system_root()/Library and system_root()/Applications; not created here.
std::filesystem::path local_library_folder();
std::filesystem::path local_applications_folder();
// local_library_folder()/Preferences: the system-scope preference files.
std::filesystem::path system_preferences_folder();

// /var/log, the system log folder.
std::filesystem::path system_log_folder();

// ${TMPDIR:-/tmp}
std::filesystem::path temporary_folder();

// For a process running as root on behalf of a user (started through pkexec or sudo, see
// session_user_uid()): hands `made`, a folder or file it has just created, to that user when
// the folder holding it is theirs, so that the user's own later runs can still use it. Does
// nothing otherwise; never follows a symbolic link.
void give_to_session_user(const std::filesystem::path& made);

}  // namespace ruvo_plugin::paths
