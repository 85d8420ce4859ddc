// ruvo-defaults: reads, writes and deletes the toolkit's preferences from the command line.
//
//   ruvo-defaults [--system] read DOMAIN [KEY]
//   ruvo-defaults [--system] write DOMAIN KEY -string|-int|-bool|-float VALUE
//   ruvo-defaults [--system] delete DOMAIN [KEY]
//
// Exit status: 0 done, 1 failed (nothing there, or the store refused), 2 wrong usage.

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/preference_store.hpp"

namespace {

using ruvo_plugin::preference_scope;
using ruvo_plugin::preference_store;
using ruvo_plugin::preference_value;

// Parses the command line into options, a command and operands, then reads, writes or deletes
// values in the shared preference store for the user or the system scope, and turns the outcome
// into an exit status. run does the parsing and the dispatch. Usage mistakes are thrown as
// usage_error, which main turns into status 2 followed by the synopsis; any other exception
// becomes status 1. Reads print through print_value, which writes nested arrays and dictionaries
// in old-style property-list notation with four spaces for each level. Writes build their value
// with parse_value from a type flag and a text.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
// main's usage_error handler is the only place that returns this; run itself only ever returns
// EXIT_DONE or EXIT_FAILED.
constexpr int EXIT_USAGE = 2;

// Shown both at the top of the full help and on standard error after every usage error.
constexpr const char* SYNOPSIS =
    "Usage:\n"
    "  ruvo-defaults [--system] read DOMAIN [KEY]\n"
    "  ruvo-defaults [--system] write DOMAIN KEY -string|-int|-bool|-float VALUE\n"
    "  ruvo-defaults [--system] delete DOMAIN [KEY]\n"
    "  ruvo-defaults --help\n";
// The help names the default root this build was made with between these two texts.
constexpr const char* DESCRIPTION_BEFORE_ROOT =
    "Reads, writes and deletes preferences. Without --system the current user's preferences\n"
    "are used (${XDG_CONFIG_HOME:-~/.config}/ruvo/DOMAIN.plist); with it, those of every user\n"
    "on this computer ($RUVO_SYSTEM_ROOT/Library/Preferences/DOMAIN.plist, default root\n";
// print_help puts the root between DESCRIPTION_BEFORE_ROOT and this text, so the parenthesis
// opened there is closed here.
constexpr const char* DESCRIPTION_AFTER_ROOT =
    "), which only an administrator can change.\n"
    "\n"
    "  read DOMAIN        prints every key of the domain\n"
    "  read DOMAIN KEY    prints one value (strings as they are)\n"
    "  write ...          sets KEY to VALUE of the given type; -bool takes true, false, yes,\n"
    "                     no, 1 or 0\n"
    "  delete DOMAIN      removes the whole domain\n"
    "  delete DOMAIN KEY  removes one key\n"
    "\n"
    "Exit status: 0 done, 1 failed (for instance the key does not exist), 2 wrong usage.\n";

// Reached through --help or -h before or after the command, or through the help command; every one
// of these paths then returns EXIT_DONE.
void print_help() {
    std::cout << SYNOPSIS << '\n'
              << DESCRIPTION_BEFORE_ROOT << ruvo_plugin::paths::default_system_root().string()
              << DESCRIPTION_AFTER_ROOT;
}

// A separate type so that main can tell usage mistakes (status 2, synopsis shown) from other
// failures (status 1); parse_value and run throw it.
class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- printing, in the old-style property-list notation -----------------------------------

bool is_plain_word(std::string_view text) {
    // The empty string is never plain, so quote_text prints it as two double quotes rather than as
    // nothing.
    if (text.empty()) {
        return false;
    }
    for (const char unit : text) {
        // Any byte above 127, and so every byte of a UTF-8 sequence, fails each range test below,
        // which makes such text always quoted.
        const auto c = static_cast<unsigned char>(unit);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '/' ||
                           c == ':' || c == '$' || c == '+';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// Plain words come back unchanged; anything else is wrapped in double quotes with its quotes,
// backslashes and control characters escaped, e.g. say "hi" becomes "say \"hi\"".
std::string quote_text(std::string_view text) {
    if (is_plain_word(text)) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char unit : text) {
        const auto c = static_cast<unsigned char>(unit);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // The remaining control bytes below 0x20 become \U with four hex digits, e.g. byte
                // 0x01 becomes \U0001; the unsigned cast keeps bytes of 0x80 and above out of this
                // branch so UTF-8 is copied unchanged.
                if (c < 0x20) {
                    // Eight bytes hold the backslash, the U, four digits and the terminator.
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\U%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);  // UTF-8 passes through for people to read
                }
        }
    }
    return out + "\"";
}

// floor rounds toward the earlier whole second, so a time before the epoch is not rounded toward
// zero. gmtime_r splits the seconds in UTC, which is why the offset is always printed as +0000.
std::string format_date(preference_value::date when) {
    const std::time_t seconds = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count());
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    // The result, such as 2020-01-02 03:04:05 +0000, is 25 characters, well inside the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

// Writes one value with no trailing newline; indent is the nesting depth. pad indents a
// container's closing bracket and inner indents its items one level deeper, so depth 1 gives 4 and
// 8 spaces.
void print_value(std::ostream& out, const preference_value& value, int indent) {
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    const std::string inner(static_cast<std::size_t>(indent + 1) * 4, ' ');
    switch (value.get_kind()) {
        case preference_value::kind::string:
            out << quote_text(*value.as_string());
            break;
        case preference_value::kind::boolean:
            out << (*value.as_bool() ? "true" : "false");
            break;
        case preference_value::kind::integer:
            out << std::get<std::int64_t>(value.get());
            break;
        case preference_value::kind::unsigned_integer:
            out << std::get<std::uint64_t>(value.get());
            break;
        case preference_value::kind::real: {
            char buffer[64];
            // With no format given, to_chars writes the shortest text that reads back as the same
            // double, so 0.1 prints as 0.1 and not as a long expansion.
            auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *value.as_real());
            out << std::string_view(buffer, static_cast<std::size_t>(end - buffer));
            break;
        }
        // Bytes print as lowercase hex inside angle brackets, with a space after every fourth
        // byte: bytes 01 02 03 04 05 print as <01020304 05>.
        case preference_value::kind::data: {
            out << '<';
            const auto& bytes = *value.as_data();
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i > 0 && i % 4 == 0) {
                    out << ' ';
                }
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
                out << hex;
            }
            out << '>';
            break;
        }
        case preference_value::kind::date:
            // Quoted because the date text holds spaces.
            out << '"' << format_date(*value.as_date()) << '"';
            break;
        case preference_value::kind::array: {
            const auto& items = *value.as_array();
            // Empty containers print on one line as () or {}, with no indentation at all.
            if (items.empty()) {
                out << "()";
                break;
            }
            out << "(\n";
            for (std::size_t i = 0; i < items.size(); ++i) {
                out << inner;
                print_value(out, items[i], indent + 1);
                // Array items are separated by commas with none after the last one, whereas every
                // dictionary entry below ends with a semicolon.
                out << (i + 1 < items.size() ? ",\n" : "\n");
            }
            out << pad << ')';
            break;
        }
        case preference_value::kind::dictionary: {
            const auto& entries = *value.as_dictionary();
            if (entries.empty()) {
                out << "{}";
                break;
            }
            out << "{\n";
            // Entries come out in the dictionary's own iteration order; each key goes through
            // quote_text just like a string value.
            for (const auto& [key, item] : entries) {
                out << inner << quote_text(key) << " = ";
                print_value(out, item, indent + 1);
                out << ";\n";
            }
            out << pad << '}';
            break;
        }
    }
}

// ---- parsing values -----------------------------------------------------------------------

preference_value parse_value(const std::string& type, const std::string& text) {
    // The flag picks the kind; -integer and -boolean are accepted as spellings of -int and -bool.
    // With -string any text is taken as it is, the empty string included.
    if (type == "-string") {
        return preference_value(text);
    }
    // The signed parse is tried first, so -1 stays signed, while 18446744073709551615, too large
    // for int64, is kept as unsigned. ptr must reach the end, so 12x is rejected, and from_chars
    // takes no leading +, so +5 is rejected as well.
    if (type == "-int" || type == "-integer") {
        const char* end = text.data() + text.size();
        std::int64_t signed_number = 0;
        if (auto [ptr, error] = std::from_chars(text.data(), end, signed_number);
            error == std::errc() && ptr == end) {
            return preference_value(signed_number);
        }
        std::uint64_t unsigned_number = 0;
        if (auto [ptr, error] = std::from_chars(text.data(), end, unsigned_number);
            error == std::errc() && ptr == end) {
            return preference_value(unsigned_number);
        }
        throw usage_error("not an integer: " + text);
    }
    if (type == "-float") {
        double number = 0;
        const char* end = text.data() + text.size();
        if (auto [ptr, error] = std::from_chars(text.data(), end, number);
            error == std::errc() && ptr == end && !text.empty()) {
            return preference_value(number);
        }
        throw usage_error("not a number: " + text);
    }
    if (type == "-bool" || type == "-boolean") {
        std::string lower;
        // Only ASCII letters are lowered, so YES and True match while other bytes are compared as
        // they are.
        for (char c : text) {
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (lower == "true" || lower == "yes" || lower == "1") {
            return preference_value(true);
        }
        if (lower == "false" || lower == "no" || lower == "0") {
            return preference_value(false);
        }
        throw usage_error("not a boolean (true, false, yes, no, 1 or 0): " + text);
    }
    throw usage_error("unknown value type " + type);
}

// ---- commands -----------------------------------------------------------------------------

int run(const std::vector<std::string>& args) {
    // at walks args. take_options runs both before and after the command, so read --system DOMAIN
    // works just like --system read DOMAIN.
    std::size_t at = 0;
    preference_scope scope = preference_scope::user;
    auto take_options = [&]() {
        // Options stop at the first argument without a leading dash. In write, the type flag such
        // as -string comes after DOMAIN and KEY, so it is never taken as an option.
        while (at < args.size() && args[at].starts_with("-")) {
            if (args[at] == "--system") {
                scope = preference_scope::system;
            } else if (args[at] == "--help" || args[at] == "-h") {
                print_help();
                return true;
            } else {
                throw usage_error("unknown option " + args[at]);
            }
            ++at;
        }
        return false;
    };
    if (take_options()) {
        return EXIT_DONE;
    }
    if (at >= args.size()) {
        throw usage_error("no command given");
    }
    const std::string command = args[at++];
    if (command == "help") {
        print_help();
        return EXIT_DONE;
    }
    if (take_options()) {
        return EXIT_DONE;
    }
    // Everything after the second option pass is an operand; no option is recognised among the
    // operands.
    const std::vector<std::string> operands(args.begin() + static_cast<std::ptrdiff_t>(at),
                                            args.end());
    auto& store = preference_store::shared();

    if (command == "read") {
        if (operands.empty() || operands.size() > 2) {
            throw usage_error("read takes DOMAIN and an optional KEY");
        }
        const std::string& domain = operands[0];
        if (operands.size() == 1) {
            // Only emptiness is checked, so a domain that exists but holds no keys is also
            // reported as not existing.
            auto content = store.copy_domain(domain, scope);
            if (content.empty()) {
                std::cerr << "ruvo-defaults: the domain " << domain << " does not exist\n";
                return EXIT_FAILED;
            }
            // The domain's contents are printed as one dictionary at depth 0.
            print_value(std::cout, preference_value(std::move(content)), 0);
            std::cout << '\n';
            return EXIT_DONE;
        }
        auto value = store.copy_value(operands[1], domain, scope);
        if (!value) {
            std::cerr << "ruvo-defaults: the key " << operands[1] << " does not exist in " << domain
                      << '\n';
            return EXIT_FAILED;
        }
        // A single string is printed raw, without quotes or escapes, unlike strings inside
        // containers; any other kind goes through print_value.
        if (const auto* text = value->as_string()) {
            std::cout << *text << '\n';
        } else {
            print_value(std::cout, *value, 0);
            std::cout << '\n';
        }
        return EXIT_DONE;
    }
    if (command == "write") {
        if (operands.size() != 4) {
            throw usage_error("write takes DOMAIN KEY -string|-int|-bool|-float VALUE");
        }
        // The operands are DOMAIN KEY TYPE VALUE. parse_value runs as an argument before set_value
        // is called, so a bad value throws usage_error before the store is touched.
        store.set_value(operands[1], parse_value(operands[2], operands[3]), operands[0], scope);
        return EXIT_DONE;
    }
    if (command == "delete") {
        if (operands.empty() || operands.size() > 2) {
            throw usage_error("delete takes DOMAIN and an optional KEY");
        }
        if (operands.size() == 1) {
            // A false return from remove_domain or remove_value means nothing was removed; it is
            // reported and gives status 1.
            if (!store.remove_domain(operands[0], scope)) {
                std::cerr << "ruvo-defaults: the domain " << operands[0] << " does not exist\n";
                return EXIT_FAILED;
            }
            return EXIT_DONE;
        }
        if (!store.remove_value(operands[1], operands[0], scope)) {
            std::cerr << "ruvo-defaults: the key " << operands[1] << " does not exist in "
                      << operands[0] << '\n';
            return EXIT_FAILED;
        }
        return EXIT_DONE;
    }
    // Reached only after the option passes, so an unknown option is reported before an unknown
    // command.
    throw usage_error("unknown command " + command);
}

}  // namespace

// argv[0] is dropped; usage errors print the message, a blank line and the synopsis to standard
// error.
int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const usage_error& error) {
        std::cerr << "ruvo-defaults: " << error.what() << "\n\n" << SYNOPSIS;
        return EXIT_USAGE;
    } catch (const std::exception& error) {
        std::cerr << "ruvo-defaults: " << error.what() << '\n';
        return EXIT_FAILED;
    }
}
