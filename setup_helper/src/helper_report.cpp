/*
 * Builds each report as one string and gives it to standard error in a single write, so one
 * message is never split across calls. report puts the helper and command names first and escapes
 * control bytes, and report_usage names every command in the protocol's list.
 */
#include "helper_report.hpp"

#include <unistd.h>

#include <cstdio>

#include "ruvo/setup_helper/helper_protocol.hpp"

namespace ruvo_plugin::setup_helper {

void report(const std::string& command, const std::string& text) {
    std::string line = std::string(protocol::helper_name) + ": " + command + ": ";
    for (char each : text) {
        const auto c = static_cast<unsigned char>(each);
        // Bytes below 0x20 and DEL each become four characters, for example a newline becomes
        // \x0a; bytes from 0x80 up pass unchanged, so UTF-8 names stay readable.
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            line += escaped;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += '\n';
    // Standard error may be closed; the status still tells.
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

void report_usage() {
    std::string line = "usage: " + std::string(protocol::helper_name) +
                       " COMMAND [OPERAND...] (run by the setup tool as root, one command per run;"
                       " commands:";
    for (const protocol::command& command : protocol::commands) {
        line += " " + std::string(command.name);
    }
    line += ")\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace ruvo_plugin::setup_helper
