#include "ruvo/setup_helper/helper_commands.hpp"

#include <sys/stat.h>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "file_commands.hpp"
#include "helper_report.hpp"
#include "preference_commands.hpp"
#include "ruvo/platform/share_memory.hpp"
#include "ruvo/setup_helper/helper_protocol.hpp"
#include "ruvo/setup_helper/update_ticket_store.hpp"

namespace ruvo_plugin::setup_helper {

namespace {

// ---------------------------------------------------------------------------------------------
// Tickets

int run_update_ticket(int argc, char** argv) {
    if (argc < 5) {
        return 1;
    }
    std::optional<std::string> parent;
    if (argv[4][0] != '\0') {
        parent = argv[4];
    }
    return updateTicket(argv[2], argv[3], std::nullopt, parent) ? 0 : 1;
}

int run_delete_ticket(int argc, char** argv) {
    if (argc < 3) {
        return 1;
    }
    return delete_individual_ticket(argv[2]) ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------

void set_completion_flag() {
    try {
        share_memory_utility flag(3, std::string(protocol::completion_flag_name).c_str(), 1, true);
        if (flag.is_valid()) {
            auto* byte = static_cast<unsigned char*>(flag.lock_share_memory());
            *byte = 1;
            flag.unlock_share_memory();
        }
    } catch (...) {
        // The setup tool then waits until its limit; nothing else can be done from here.
    }
}

// The helper's commands, one row each, over the protocol both sides include. A row runs only
// with at least the operands its command takes; a command may check its count more strictly.
struct command_row {
    protocol::command command;
    int (*run)(int argc, char** argv);
};

constexpr std::array<command_row, protocol::commands.size()> command_table = {{
    {protocol::setup_user_default, setup_userDefaults},
    {protocol::uninstall_all_user_default, uninstall_all_userDefaults},
    {protocol::uninstall_user_default, uninstall_userDefaults},
    {protocol::run_chmod, [](int, char** argv) { return run_chmod(argv[2]); }},
    {protocol::run_cp, [](int, char** argv) { return run_cp(argv[2], argv[3]); }},
    {protocol::run_mv, [](int, char** argv) { return run_mv(argv[2], argv[3]); }},
    {protocol::run_mkdir, [](int, char** argv) { return run_mkdir(argv[2]); }},
    {protocol::run_rm, [](int, char** argv) { return run_rm(argv[2]); }},
    {protocol::run_chflags, [](int, char** argv) { return run_chflags(argv[2]); }},
    {protocol::run_update_ticket, run_update_ticket},
    {protocol::run_delete_individual_ticket, run_delete_ticket},
}};

constexpr bool table_covers_the_protocol() {
    for (const protocol::command& command : protocol::commands) {
        bool found = false;
        for (const command_row& row : command_table) {
            found = found ||
                    (row.command.name == command.name && row.command.operands == command.operands);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}
static_assert(table_covers_the_protocol(), "every command of the protocol has its row");

int dispatch(int argc, char** argv) {
    const std::string_view name = argv[1];
    for (const command_row& row : command_table) {
        if (row.command.name == name) {
            return argc >= 2 + row.command.operands ? row.run(argc, argv) : 1;
        }
    }
    // protocol::obtain_right and any other unknown name do nothing: obtaining the right relies
    // on this.
    return 0;
}

}  // namespace

int helper_main(int argc, char** argv) {
    if (argc < 2 || argv[1] == nullptr) {
        report_usage();
        return 1;  // no command: the flag stays as it is
    }
    ::umask(022);
    int status = 1;
    try {
        status = dispatch(argc, argv);
    } catch (const std::exception& failure) {
        report(argv[1], failure.what());
        status = 1;
    } catch (...) {
        status = 1;
    }
    set_completion_flag();
    return status;
}

}  // namespace ruvo_plugin::setup_helper
