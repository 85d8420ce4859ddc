#pragma once
// What the input-method bridge (fcitx5_bridge/) and its plug-in host (`ruvo-plugin serve`) say
// to each other over their private socket, and the bus name by which a running bridge shows
// that it reloads plug-ins itself. Header-only and free of the toolkit's libraries, because
// the bridge is a module loaded into the input-method framework and links none of them.
//
// One message is one line of fields separated by tabs; each field is escaped so that it holds
// no tab, line break or bare '%'. The host speaks first:
//
//   host:   hello <version>
//   host:   keys <trigger> <key 1> ... <key 5>         (key names as the framework spells them)
//   bridge: request <id> <which> <limit ms> <composition> <reading>
//                                                       (which: 0 every plug-in, 1-5 one key's)
//   bridge: cancel <id>                                 (the quit flag of that request)
//   host:   candidate <id> <plug-in name> <title> <comment> <alternative type> <target>
//   host:   done <id>
//
// A bridge that receives another version than its own stops that host and says so.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo_plugin::bridge_protocol {

inline constexpr int VERSION = 1;

// The session-bus name the bridge owns while it runs.
inline constexpr const char* BUS_NAME = "com.ruvo.PluginBridge";

inline constexpr std::string_view HELLO = "hello";
inline constexpr std::string_view KEYS = "keys";
inline constexpr std::string_view REQUEST = "request";
inline constexpr std::string_view CANCEL = "cancel";
inline constexpr std::string_view CANDIDATE = "candidate";
inline constexpr std::string_view DONE = "done";

// Numbered keys, each running one plug-in alone.
inline constexpr int NUMBERED_KEY_COUNT = 5;

// A line longer than this is a broken peer, not a message.
inline constexpr std::size_t MAX_LINE_BYTES = 1U << 20U;

inline std::string escape_field(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '%':
                escaped += "%25";
                break;
            case '\t':
                escaped += "%09";
                break;
            case '\n':
                escaped += "%0A";
                break;
            case '\r':
                escaped += "%0D";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Undoes escape_field; an escape it did not write is kept as it stands.
inline std::string unescape_field(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string_view code = text.substr(i + 1, 2);
            const char decoded = code == "25"   ? '%'
                                 : code == "09" ? '\t'
                                 : code == "0A" ? '\n'
                                 : code == "0D" ? '\r'
                                                : '\0';
            if (decoded != '\0') {
                plain += decoded;
                i += 2;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

// One message line, without its line break.
inline std::string make_line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            line += '\t';
        }
        line += escape_field(fields[i]);
    }
    return line;
}

// The unescaped fields of one line (without its line break).
inline std::vector<std::string> split_line(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(unescape_field(line.substr(start, tab - start)));
        if (tab == std::string_view::npos) {
            break;
        }
        start = tab + 1;
    }
    return fields;
}

}  // namespace ruvo_plugin::bridge_protocol
