#pragma once
// What the setup tool and its privileged helper say to each other, in one place for both sides
// of the process boundary: the helper's file name, the completion flag, the commands with the
// operands each takes, and the preference domains the helper may change. The helper runs one
// command per process: argv[1] is the command, the operands follow, and before it exits it
// sets the completion flag (one byte, 1) that the tool waits on.

#include <array>
#include <string_view>

namespace ruvo_plugin::setup_helper::protocol {

// The helper's file name, in the setup tool's resources and in the installed libexec folder.
inline constexpr std::string_view helper_name = "ruvo_direct_plugin_setup_postflight";
// The completion flag: session-scoped shared memory of one byte, 0 while the helper runs.
inline constexpr std::string_view completion_flag_name = "com.ruvo.dsetup2";

struct command {
    std::string_view name;
    int operands;  // how many follow the name
};

// Paths are absolute file-system paths (folders without a final "/" need none).
inline constexpr command run_cp{"run_cp", 2};            // source, destination
inline constexpr command run_mv{"run_mv", 2};            // source, destination
inline constexpr command run_mkdir{"run_mkdir", 1};      // folder
inline constexpr command run_rm{"run_rm", 1};            // path, removed recursively
inline constexpr command run_chmod{"run_chmod", 1};      // path
inline constexpr command run_chflags{"run_chflags", 1};  // path
// A property-list file the caller wrote, merged into a domain of the system scope.
inline constexpr command setup_user_default{"setup_userDefault", 2};  // file, domain
inline constexpr command uninstall_all_user_default{"uninstall_all_userDefault", 1};  // domain
// One install record (plugin_setup_info's key) out of a domain.
inline constexpr command uninstall_user_default{"uninstall_userDefault", 2};  // domain, key
// The update service's ticket: product id, version, parent product id ("" for none).
inline constexpr command run_update_ticket{"run_updateTicket", 3};
inline constexpr command run_delete_individual_ticket{"run_delete_individual_ticket", 1};

// Every command the helper carries out.
inline constexpr std::array commands = {
    run_cp,
    run_mv,
    run_mkdir,
    run_rm,
    run_chmod,
    run_chflags,
    setup_user_default,
    uninstall_all_user_default,
    uninstall_user_default,
    run_update_ticket,
    run_delete_individual_ticket,
};

// Not a command: the helper does nothing for a name it does not know but set its flag and
// answer 0. The tool runs it once through pkexec to obtain the right before any work, so that
// a refused or dismissed prompt is known before anything changed.
inline constexpr std::string_view obtain_right = "obtain_right";

// The preference domains the setup tool writes through the helper; no other domain is touched.
inline constexpr std::array<std::string_view, 4> setup_domains = {
    "com.tessaly.ruvo.Plugin2",
    "com.tessaly.ruvo22.PluginManager",
    "com.tessaly.ruvo21.PluginManager",
    "com.tessaly.ruvo.RtPlugin1",
};

constexpr bool is_command(std::string_view name) {
    for (const command& each : commands) {
        if (each.name == name) {
            return true;
        }
    }
    return false;
}
static_assert(!is_command(obtain_right), "obtaining the right relies on an unknown command");

}  // namespace ruvo_plugin::setup_helper::protocol
