#pragma once
// The setup tool's side of the administrator boundary: obtaining the right once per run,
// running the privileged helper for one command at a time and waiting for it, and the file,
// preference and update-ticket operations built on that. Also the paths and the log-out
// request that belong to the privileged side.
//
// Every function here runs on the thread of the install or uninstall and blocks it while a
// helper runs. Only one helper runs at a time. Failures are std::runtime_error with the texts
// quoted beside each function.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ruvo/platform/preference_store.hpp"

namespace ruvo_plugin::setup {

namespace testing {
void reset_auth_ref();
}

// The helper's completion flag: one byte, session-scoped; 0 while the helper runs, 1 after.
inline constexpr char RUVO_PLUGIN_SETUP_TOOL_HELPER_SHARE_MEMORY_NAME[] = "com.ruvo.dsetup2";
// The helper's file name, in the setup tool's resources and in the installed libexec folder.
inline constexpr char RUVO_PLUGIN_SETUP_HELPER_TOOL_NAME[] = "ruvo_direct_plugin_setup_postflight";
// The polkit action that grants running the installed helper.
inline constexpr char RUVO_PLUGIN_SETUP_HELPER_POLKIT_ACTION[] = "com.ruvo.plugin-setup.helper";
// The uninstaller application, a resource of the setup tool and the only item of its folder.
inline constexpr char16_t RUVO_PLUGIN_UNINSTALL_TOOL_MODULE_NAME[] =
    u"ruvo_direct_uninstall_tool.app";
// How long one helper run may take before the caller goes on.
inline constexpr unsigned RUVO_PLUGIN_SETUP_HELPER_WAIT_LIMIT_MS = 30000;
// The event id of the log-out request ('logo').
inline constexpr std::uint32_t RUVO_APPLE_EVENT_ID_LOG_OUT = 0x6C6F676Fu;

// How helpers are run for the rest of the process: directly (the process runs as root) or
// through pkexec.
struct authorization_ref {
    bool direct = false;
    // The helper to run: the installed one through pkexec; as root the helper of our own .app
    // when present, else the installed one.
    std::string helper_path;
};

// The right for the whole run. Process-wide, created on first use.
class auth_ref_raii {
public:
    static auth_ref_raii& get_instance();

    // The first call obtains the right (pkexec may ask for a password once and keeps the
    // answer for later runs). Throws
    //   "error : auth_ref_raii::auth_ref_raii() error1. "  no way to run the helper with
    //       administrator rights (pkexec or the installed helper missing, or a sandbox root
    //       without root rights); standard error names the reason
    //   "error : auth_ref_raii::auth_ref_raii() error2. "  the right was refused or the prompt
    //       dismissed (pkexec answered 126 or 127)
    // A failed first call is tried again on the next call.
    const authorization_ref& get_auth_ref();

    ~auth_ref_raii();
    auth_ref_raii(const auth_ref_raii&) = delete;
    auth_ref_raii& operator=(const auth_ref_raii&) = delete;

private:
    friend void testing::reset_auth_ref();
    auth_ref_raii();
    struct impl;
    std::unique_ptr<impl> impl_;
};

// False, with one line on standard error naming the reason, when this process cannot run the
// helper with administrator rights at all: not root and pkexec or the installed helper is
// missing, or not root and RUVO_SYSTEM_ROOT names a sandbox (pkexec would clear it and the
// helper would act on the real root). check_authorization answers this.
bool is_privileged_helper_available();

// The helper this process runs (see authorization_ref::helper_path); empty when none exists.
std::string get_helper_tool_path();

// Runs `tool_path` with administrator rights and the arguments (the command first, a null entry
// last), then waits until the helper sets the completion flag or exits, at most
// RUVO_PLUGIN_SETUP_HELPER_WAIT_LIMIT_MS. Answers the helper's exit status, or -1 when the wait
// ran out (the helper is left to finish and reaped later). Throws
//   "authorization_execute() call error3"  the helper could not be started, or pkexec refused
//       it (126 or 127) after the right had been obtained
// and what get_auth_ref throws.
int authorization_execute(const std::string& tool_path, const char* const* arguments);

// The helper wrappers. Paths are UTF-16 and go to the helper as their UTF-8 bytes; folder
// paths end with "/".
//
// "run_cp": replaces the destination with a copy of the source (an existing destination is
// removed first through "run_rm"). Answers the destination. Throws
// "authorization_execute() call error4" when the helper fails. Whether to copy at all is the
// install copy's decision (copy_file).
std::u16string replace_file(const std::u16string& source, const std::u16string& destination);
// "run_rm": removes the path recursively. Answers 0; throws
// "authorization_execute() call error4" when the helper fails.
int delete_file(const std::u16string& path);
// "run_mkdir": creates one folder level (775, root and the admin group) or repairs an existing
// folder. Answers the helper's status, which is 1 for a folder that already existed.
int create_directory(const std::u16string& path);
// "run_chflags": clears the immutable flag below the path. Answers the helper's status; a
// failure goes to the fault log only.
int chflags_file_recursive(const std::u16string& path);
// "setup_userDefault": merges the dictionary into the system-scope domain through a temporary
// file in a private folder below the temporary folder. Answers 0. Throws
//   "write_user_defaults() call error2"  the temporary file could not be written
//   "write_user_defaults() call error3"  it could not be removed afterwards
//   "authorization_execute() call error4"  the helper failed
int write_user_defaults(const preference_value::dictionary& dictionary,
                        const std::u16string& domain);
// "uninstall_all_userDefault" for each of the four setup domains, Direct ones first. Throws
// "authorization_execute() call error4" when the helper fails for one of them (the later ones
// are not tried).
void delete_all_user_defaults();
// "uninstall_userDefault": removes the plug-in's entry from the domain's "plugin_setup_info".
// Answers 0; throws "authorization_execute() call error4" when the helper fails.
int delete_user_defaults(const std::u16string& domain, const std::u16string& plugin_key);
// "run_updateTicket". Answers 0; throws "authorization_execute() call error4" when the helper
// fails (no ticket for the product or its parent, or the store could not be written).
int run_updateTicket(const std::u16string& product_id, const std::u16string& version,
                     const std::u16string& parent_product_id);
// "run_delete_individual_ticket". Answers the helper's status; a failure goes to the fault log.
int run_delete_individual_ticket(const std::u16string& product_id);

// True when the update-ticket store holds a ticket for the product (read without privileges).
bool isExistTicket(const std::u16string& product_id);

// Makes sure the path is a plain folder owned as the helper sets it: throws
// "path_check() call error" when something other than a folder stands there, or a package, or
// when the folder is still missing after create_directory.
void path_check(const std::u16string& path);

// $RUVO_SYSTEM_ROOT/Applications/Tessaly/RUVO/RUVO Direct/Uninstall/. With create, each level
// from "Tessaly" on goes through path_check. Throws "get_uninstall_tool_path() call error1"
// when there is no Applications folder, and what path_check throws.
std::u16string get_uninstall_tool_path(bool create);
// $RUVO_SYSTEM_ROOT/Library/Receipts/. Throws "get_setup_receipts_path() call error" when there
// is no Library folder.
std::u16string get_setup_receipts_path();

// Removes the uninstaller through "run_rm": its whole folder when the uninstaller is the
// folder's only entry, else only the uninstaller; its desktop entry goes with it. Answers 0.
// Throws "delete_uninstall_tool_module() call error2" when the helper could not be started or
// failed.
int run_delete_uninstall_tool_module();

// Asks the desktop session to act on the event; RUVO_APPLE_EVENT_ID_LOG_OUT asks the session
// manager to log out (the user confirms). Answers 0 when the request was delivered, else a
// non-zero code.
int SendAppleEventToSystemProcess(std::uint32_t event_id);

// The update-ticket store: $RUVO_SYSTEM_ROOT/Library/Preferences/Tessaly/Tessaly Online Update/
// tessaly.tix.
std::u16string get_update_ticket_store_path();

}  // namespace ruvo_plugin::setup
