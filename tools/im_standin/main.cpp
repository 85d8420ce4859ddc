// ruvo-im-standin: plays the input method and its two plug-in managers for tests and demos.
// It receives the numbered messages on the session bus, records the update helper's progress
// signals, publishes the managers' version blocks and can install the input method's library.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/process_message.hpp"
#include "ruvo/platform/share_memory.hpp"

namespace fs = std::filesystem;

namespace {

// Acts as the receiving side of the input method for tests. main blocks SIGTERM and SIGINT into a
// signalfd, parse_options turns argv into options, and run builds everything in a fixed order
// before serve waits. One recorder is shared by every bus handler through sd-bus userdata, so Send
// calls, Logout calls and Progress signals all become single lines in one file or on standard
// output. Besides the bus, run publishes two shared-memory version blocks and can lay out a
// framework folder whose library reports a configurable install version. A stop signal ends serve,
// and destructors then release segments, bus and recorder in reverse order of creation.
constexpr const char* USAGE = R"(Usage: ruvo-im-standin [OPTION]...
Stands in for the input method and its plug-in managers.

  --record FILE              append one line per received message or signal to FILE
                             (default: standard output)
  --ready-file FILE          write FILE once the bus names, the version blocks and the
                             framework are in place
  --version N                input-method version in the version blocks (default 23)
  --window-handle N          window handle in the version blocks (default 1)
  --install-framework        install "VUDUZED.framework" below
                             $RUVO_SYSTEM_ROOT/Library/Application Support/Tessaly/RUVO/Frameworks/
  --latest-install-version N value its RV_GetRUVOLatestInstallVersion answers
                             (default: the --version value)
  --framework-binary FILE    shared object to install as the framework's executable
  --no-bus                   do not connect to the session bus
  --no-version-blocks        do not publish the version blocks
  --session-manager          also own org.gnome.SessionManager and record each
                             Logout(u) call as "Logout <mode>"; refused unless the session
                             bus was started by a dbus-run-session this program runs under
  --help                     print this help and exit

On the session bus it owns com.ruvo.AppleEvent.R27I and com.ruvo.AppleEvent.R27S and serves
com.ruvo.AppleEvent.Send(ssuu) on /com/ruvo/AppleEvent. Each call is recorded as
  <signature> <event class> <event id> <message number> <value>
for instance "R27I aevt RUVO 27 5" (numbers in decimal, the value as unsigned 32-bit).
It also listens for the signal com.tessaly.UpdateHelper.Progress on /com/tessaly/UpdateHelper
and records each as
  Progress <progress> <phase>
for instance "Progress 0.5 copying"; a missing "progress" is written as "-", a missing
"phase" leaves the line after the number.

The version blocks "com.ruvo.8" and "com.ruvo.9" are 80-byte session-scoped shared memory
segments: signed 32-bit version at offset 0, 64-bit window handle at offset 8, the rest zero.
They are removed when the program ends on SIGTERM or SIGINT; an installed framework stays.
)";

// File name of the framework's executable inside its bundle folder; it matches the
// CFBundleExecutable entry in INFO_PLIST, so the two must change together.
constexpr const char* FRAMEWORK_NAME = "VUDUZED";
constexpr std::uint32_t VERSION_BLOCK_SIZE = 80;

// Layout copied byte for byte into each segment: a 4-byte version, 4 bytes of padding that put the
// handle at offset 8, an 8-byte handle, and 64 reserved bytes.
struct version_block {
    std::int32_t version;
    std::uint32_t padding;
    std::uint64_t window_handle;
    unsigned char reserved[64];
};
// Guards the 4 + 4 + 8 + 64 = 80 byte layout, so a field change that shifts the size stops the
// build instead of publishing a block of the wrong shape.
static_assert(sizeof(version_block) == VERSION_BLOCK_SIZE);

// The defaults here are the values used when an option is absent; latest_install_version stays
// empty so that install_framework can fall back to version.
struct options {
    std::optional<fs::path> record_file;
    std::optional<fs::path> ready_file;
    std::int32_t version = 23;
    std::uint64_t window_handle = 1;
    bool install_framework = false;
    std::optional<std::int32_t> latest_install_version;
    std::optional<fs::path> framework_binary;
    bool use_bus = true;
    bool publish_version_blocks = true;
    bool session_manager = false;
};

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the whole option value as T, in decimal, or in hexadecimal after a 0x or 0X prefix; for
// example "0x1F" gives 31. Leftover characters, an empty text, or a value outside T's range (such
// as 3000000000 for int32) become a usage_error that names the option.
template <typename T>
T parse_number(std::string_view option, std::string_view text) {
    T value{};
    int base = 10;
    // The size check keeps a bare "0x" in base 10, where from_chars stops after the 0 and the
    // leftover x is reported as not a number.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw usage_error(std::string(option) + ": not a number: " + std::string(text));
    }
    return value;
}

// Walks argv once, left to right, so a repeated option overrides the earlier one. A value comes
// either inline after '=' (--version=5) or from the next argument, which is then consumed.
options parse_options(int argc, char** argv) {
    options result;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::optional<std::string_view> inline_value;
        // Only arguments that start with -- are split, and only at the first '=', so --record=a=b
        // records to the file a=b.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            inline_value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        // Only options that take a value call this, so switches such as --no-bus never swallow the
        // next argument, and an inline value given to a switch is ignored.
        auto value = [&]() -> std::string_view {
            if (inline_value) {
                return *inline_value;
            }
            if (i + 1 >= argc) {
                throw usage_error(std::string(arg) + " needs a value");
            }
            return argv[++i];
        };
        // Prints the help and exits at once with status 0, before any bus connection or segment
        // exists.
        if (arg == "--help") {
            std::cout << USAGE;
            std::exit(0);
        } else if (arg == "--record") {
            result.record_file = fs::path(value());
        } else if (arg == "--ready-file") {
            result.ready_file = fs::path(value());
        } else if (arg == "--version") {
            result.version = parse_number<std::int32_t>(arg, value());
        } else if (arg == "--window-handle") {
            result.window_handle = parse_number<std::uint64_t>(arg, value());
        } else if (arg == "--install-framework") {
            result.install_framework = true;
        } else if (arg == "--latest-install-version") {
            result.latest_install_version = parse_number<std::int32_t>(arg, value());
        } else if (arg == "--framework-binary") {
            result.framework_binary = fs::path(value());
        } else if (arg == "--no-bus") {
            result.use_bus = false;
        } else if (arg == "--session-manager") {
            result.session_manager = true;
        } else if (arg == "--no-version-blocks") {
            result.publish_version_blocks = false;
        } else {
            throw usage_error("unknown option: " + std::string(arg));
        }
    }
    return result;
}

// Appends whole lines with one write each, so that a reader polling the file never sees half
// a line.
class recorder {
public:
    // Without a file the recorder keeps standard output. With a file it appends, creating the file
    // with mode 0644 before the umask applies, so several runs can share one record.
    explicit recorder(const std::optional<fs::path>& file) {
        if (file) {
            fd_ = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd_ < 0) {
                throw std::runtime_error("cannot open " + file->string() + ": " +
                                         std::strerror(errno));
            }
        }
    }
    // Standard output stays open so that later diagnostics still reach it; only a file opened here
    // is closed.
    ~recorder() {
        if (fd_ != STDOUT_FILENO) {
            ::close(fd_);
        }
    }
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;

    // Takes the line by value so it can be rewritten in place. Every byte below 0x20, tabs and
    // carriage returns included, becomes a space; bytes of 0x80 and above pass unchanged; then one
    // newline is added. A failed write is reported on standard error and that record is dropped
    // without telling the caller.
    void record(std::string line) {
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 0x20) {
                c = ' ';  // one record per line, whatever a sender put in a text
            }
        }
        line += '\n';
        if (const int error = ruvo_plugin::file_io::write_all(fd_, line.data(), line.size())) {
            std::cerr << "ruvo-im-standin: cannot record: " << std::strerror(error) << '\n';
        }
    }

private:
    int fd_ = STDOUT_FILENO;
};

// Reads the /proc/self/exe link. On failure it returns an empty path, and the caller's candidates
// then become paths relative to the working directory.
fs::path own_executable_folder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

// An explicit --framework-binary wins without any existence check; a missing file only fails
// later, when install_framework tries to read it.
fs::path find_framework_binary(const options& opts) {
    if (opts.framework_binary) {
        return *opts.framework_binary;
    }
    const fs::path folder = own_executable_folder();
    // Build tree: beside the program. Installed: in the library folder of the prefix.
    for (const fs::path& candidate :
         {folder / RUVO_STANDIN_FRAMEWORK_FILE,
          folder.parent_path() / RUVO_STANDIN_FRAMEWORK_LIBDIR / RUVO_STANDIN_FRAMEWORK_FILE}) {
        // The first candidate that is a regular file wins, so a build-tree copy beside the program
        // shadows the installed one.
        if (fs::is_regular_file(candidate)) {
            return candidate;
        }
    }
    throw std::runtime_error(std::string("cannot find ") + RUVO_STANDIN_FRAMEWORK_FILE +
                             "; pass --framework-binary");
}

// Every file this program writes goes through replace_file; when no options are passed, that
// function's own defaults apply.
void write_file_atomically(const fs::path& path, const std::string& bytes,
                           const ruvo_plugin::file_io::replace_options& options = {}) {
    ruvo_plugin::file_io::replace_file(path, bytes, options);
}

constexpr const char* INFO_PLIST = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>VUDUZED</string>
	<key>CFBundleIdentifier</key>
	<string>com.ruvo.VUDUZED</string>
	<key>CFBundlePackageType</key>
	<string>FMWK</string>
</dict>
</plist>
)";

// Looks up the binary first, so a missing one fails before any folder is created. It then builds
// the bundle: the executable with mode exactly 0755, Resources/Info.plist, and
// Resources/latest_install_version holding one decimal line. Folder creation errors throw
// std::filesystem::filesystem_error, which main reports with status 1.
fs::path install_framework(const options& opts) {
    const fs::path binary = find_framework_binary(opts);
    fs::path framework = ruvo_plugin::paths::local_library_folder() / "Application Support" /
                         "Tessaly" / "RUVO" / "Frameworks" / "VUDUZED.framework";
    fs::create_directories(framework / "Resources");
    // Copy then rename: a process may have the previous copy mapped.
    const fs::path executable = framework / FRAMEWORK_NAME;
    // The whole binary is read into memory and written as a new file rather than copied over the
    // old one, in line with the note above.
    const ruvo_plugin::file_io::read_result copy = ruvo_plugin::file_io::read_whole_file(binary);
    if (!copy.ok()) {
        throw std::runtime_error("cannot read " + binary.string());
    }
    write_file_atomically(executable, copy.bytes, {.mode = 0755, .exact_mode = true});
    write_file_atomically(framework / "Resources" / "Info.plist", INFO_PLIST);
    // Without --latest-install-version this is the --version value: --version 23 alone writes
    // "23\n", which the framework's exported function parses back as 23.
    write_file_atomically(
        framework / "Resources" / "latest_install_version",
        std::to_string(opts.latest_install_version.value_or(opts.version)) + "\n");
    return framework;
}

// Creates one named segment of VERSION_BLOCK_SIZE bytes, fills it with the version and the window
// handle, and hands ownership of the segment object to the caller.
std::unique_ptr<ruvo_plugin::share_memory_utility> publish_version_block(const char* name,
                                                                         const options& opts) {
    auto segment =
        std::make_unique<ruvo_plugin::share_memory_utility>(0, name, VERSION_BLOCK_SIZE, true);
    if (!segment->is_valid()) {
        throw std::runtime_error(std::string("cannot create the shared memory ") + name);
    }
    // Value-initialised, so the padding and reserved bytes are written as zeros rather than
    // leftover stack contents.
    version_block block{};
    block.version = opts.version;
    block.window_handle = opts.window_handle;
    // All 80 bytes go in with a single memcpy while the segment is locked.
    void* address = segment->lock_share_memory();
    std::memcpy(address, &block, sizeof block);
    segment->unlock_share_memory();
    return segment;
}

// --- session bus ---------------------------------------------------------------------------

struct bus_closer {
    // Flushes queued outgoing messages before closing, so replies still waiting in the write queue
    // at shutdown are sent.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using bus_ptr = std::unique_ptr<sd_bus, bus_closer>;

// Writes the shortest text that reads back as the same double, for example 0.5 as "0.5" and 1.0 as
// "1". If conversion fails it yields "-", the same mark used for a missing value.
std::string format_double(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("-");
}

// Handler for Send calls on the registered object; userdata is the recorder that connect_bus
// passed at registration.
int on_send(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* out = static_cast<recorder*>(userdata);
    const char* event_class = nullptr;
    const char* event_id = nullptr;
    std::uint32_t number = 0;
    std::uint32_t value = 0;
    const int r = sd_bus_message_read(message, "ssuu", &event_class, &event_id, &number, &value);
    if (r < 0) {
        return r;  // sd-bus answers the caller with the error
    }
    // The receiving signature is the last part of the name the call was addressed to.
    std::string signature = "-";
    // A call addressed to the connection's unique name, or to any name outside the prefix, keeps
    // "-"; a call addressed to com.ruvo.AppleEvent.R27S gives R27S.
    if (const char* destination = sd_bus_message_get_destination(message)) {
        const std::string_view name = destination;
        const std::string_view prefix = "com.ruvo.AppleEvent.";
        if (name.starts_with(prefix)) {
            signature = name.substr(prefix.size());
        }
    }
    // Numbers are written in decimal by to_string; the two text fields go through record, which
    // blanks control characters.
    out->record(signature + ' ' + event_class + ' ' + event_id + ' ' + std::to_string(number) +
                ' ' + std::to_string(value));
    return sd_bus_reply_method_return(message, "");  // sends nothing when no reply is expected
}

// Reads the signal's a{sv} dictionary. It takes only a "progress" entry that holds a double and a
// "phase" entry that holds a string. Any other key, or a known key with another type, is skipped,
// and a repeated key keeps its last value. It returns a negative sd-bus code on the first read
// error.
int read_progress_entries(sd_bus_message* message, std::optional<double>& progress,
                          std::optional<std::string>& phase) {
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    // enter_container returns 0 at the end of the array, which ends the loop without an error.
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(message, "s", &key)) < 0) {
            return r;
        }
        const std::string_view name = key;
        // verify_type checks the variant's contents without consuming them, so a type mismatch
        // falls through to the skip branch.
        if (name == "progress" && sd_bus_message_verify_type(message, 'v', "d") > 0) {
            double value = 0;
            if ((r = sd_bus_message_read(message, "v", "d", &value)) < 0) {
                return r;
            }
            progress = value;
        } else if (name == "phase" && sd_bus_message_verify_type(message, 'v', "s") > 0) {
            const char* text = nullptr;
            if ((r = sd_bus_message_read(message, "v", "s", &text)) < 0) {
                return r;
            }
            phase = text;
        } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
            return r;
        }
        // Each entry has to be left before the next one can be entered.
        if ((r = sd_bus_message_exit_container(message)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(message);
}

// Signals expect no reply, so this always returns 0. A parse error anywhere records "Progress
// malformed" and discards any values already read.
int on_progress(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* out = static_cast<recorder*>(userdata);
    std::optional<double> progress;
    std::optional<std::string> phase;
    if (read_progress_entries(message, progress, phase) < 0) {
        out->record("Progress malformed");
        return 0;
    }
    // Progress 0.5 with phase copying gives "Progress 0.5 copying"; without a phase it is
    // "Progress 0.5", and without progress it is "Progress - copying".
    std::string line = "Progress " + (progress ? format_double(*progress) : std::string("-"));
    if (phase) {
        line += ' ' + *phase;
    }
    out->record(line);
    return 0;
}

// Exposes only Send, taking ssuu and returning nothing; SD_BUS_VTABLE_UNPRIVILEGED lets callers
// without privileges reach it.
const sd_bus_vtable EVENT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Send", "ssuu", "", on_send, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// --- session manager (log-out requests) ------------------------------------------------------

int on_logout(sd_bus_message* message, void* userdata, sd_bus_error*) {
    // Records the mode number of each Logout call and replies with nothing. An argument of the
    // wrong type returns the read error, which sd-bus sends back to the caller.
    std::uint32_t mode = 0;
    const int r = sd_bus_message_read(message, "u", &mode);
    if (r < 0) {
        return r;
    }
    static_cast<recorder*>(userdata)->record("Logout " + std::to_string(mode));
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable SESSION_MANAGER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Logout", "u", "", on_logout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Returns the parent pid from /proc/<pid>/stat, or 0 when the file can't be read or parsed.
// Parsing starts after the last ')' because the process name inside the parentheses may itself
// hold spaces or parentheses; the state letter follows, then the parent pid.
pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// A real desktop's session manager must never be shadowed: the bus must belong to a
// dbus-run-session among this program's ancestors, as the tests' private buses do.
void check_private_bus(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::uint32_t daemon = 0;
    // Asks the bus daemon for the pid behind its own well-known name, which is the daemon's pid;
    // the daemon's parent is then taken as the program that started the bus.
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetConnectionUnixProcessID", &error, &reply,
                               "s", "org.freedesktop.DBus");
    sd_bus_error_free(&error);
    if (r >= 0) {
        r = sd_bus_message_read(reply, "u", &daemon);
    }
    sd_bus_message_unref(reply);
    // If the call or the read failed, daemon stays 0 and starter becomes 0, so the checks below
    // fail.
    const pid_t starter = daemon != 0 ? parent_of(static_cast<pid_t>(daemon)) : 0;
    std::ifstream comm("/proc/" + std::to_string(starter) + "/comm");
    std::string name;
    std::getline(comm, name);
    bool ancestor = false;
    // Climbs from this program's parent towards init. parent_of returning 0 for an unreadable
    // entry also ends the walk, and pid 1 itself is never compared.
    for (pid_t pid = ::getppid(); pid > 1 && !ancestor; pid = parent_of(pid)) {
        ancestor = pid == starter;
    }
    // The kernel keeps at most 15 characters of a command name, so dbus-run-session shows up as
    // "dbus-run-sessio" and is matched as a prefix.
    if (r < 0 || !ancestor || name.rfind("dbus-run-sessio", 0) != 0) {
        throw std::runtime_error(
            "--session-manager needs a private bus started by dbus-run-session around this "
            "program");
    }
}

// sd-bus calls return negative errno values, so -r is the error number for strerror; zero and
// positive results pass.
void check(int r, const char* what) {
    if (r < 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(-r));
    }
}

// The order matters. The private-bus check runs before anything is registered, and each object is
// registered before its name is requested, so a call that arrives as soon as a name is owned finds
// its handler. Any failure throws, and bus_ptr closes the connection on the way out.
bus_ptr connect_bus(recorder& out, bool session_manager) {
    sd_bus* raw = nullptr;
    check(sd_bus_open_user(&raw), "cannot connect to the session bus");
    bus_ptr bus(raw);
    if (session_manager) {
        check_private_bus(bus.get());
        check(sd_bus_add_object_vtable(bus.get(), nullptr, "/org/gnome/SessionManager",
                                       "org.gnome.SessionManager", SESSION_MANAGER_VTABLE, &out),
              "cannot register the session manager object");
        check(sd_bus_request_name(bus.get(), "org.gnome.SessionManager", 0),
              "cannot own the bus name org.gnome.SessionManager");
    }
    // The recorder is the userdata of every handler, so it must outlive the bus; run ensures this
    // by declaring it first.
    check(sd_bus_add_object_vtable(bus.get(), nullptr, ruvo_plugin::RUVO_EVENT_OBJECT_PATH,
                                   ruvo_plugin::RUVO_EVENT_INTERFACE, EVENT_VTABLE, &out),
          "cannot register the message object");
    // One name per receiving application of the message table.
    std::set<std::string> names;
    // Several table entries may share a signature, so the set requests each resulting name once,
    // in sorted order.
    for (const auto& entry : ruvo_plugin::gEventList) {
        names.insert(ruvo_plugin::event_bus_name(entry.signature));
    }
    for (const std::string& name : names) {
        // With flags 0 the request neither replaces nor queues behind another owner, so a name
        // already held elsewhere makes the start fail.
        check(sd_bus_request_name(bus.get(), name.c_str(), 0),
              ("cannot own the bus name " + name).c_str());
    }
    // The sender is left null, so Progress signals from any connection on that path and interface
    // are recorded.
    check(sd_bus_match_signal(bus.get(), nullptr, nullptr, "/com/tessaly/UpdateHelper",
                              "com.tessaly.UpdateHelper", "Progress", on_progress, &out),
          "cannot subscribe to the progress signal");
    return bus;
}

// Turns the next sd-bus deadline, an absolute CLOCK_MONOTONIC time in microseconds, into a poll
// timeout in milliseconds. It returns -1 (wait without limit) when there is no bus or no deadline,
// and 0 when the deadline has passed.
int poll_timeout_ms(sd_bus* bus) {
    std::uint64_t until = 0;
    if (bus == nullptr || sd_bus_get_timeout(bus, &until) < 0 ||
        until == std::numeric_limits<std::uint64_t>::max()) {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t now_us =
        std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
    if (until <= now_us) {
        return 0;
    }
    // Rounds up so that poll never wakes before the deadline; 1500 µs left gives 2 ms. The cap of
    // 60 seconds also keeps the value inside int.
    return static_cast<int>(std::min<std::uint64_t>((until - now_us + 999) / 1000, 60000));
}

// Serves the bus until SIGTERM or SIGINT arrives (or the bus goes away).
void serve(sd_bus* bus, int signal_fd) {
    for (;;) {
        if (bus != nullptr) {
            int r = 0;
            // Processes until sd-bus reports no more queued work (0). Without this, messages
            // already read into its buffers would wait for new data on the socket before being
            // handled.
            while ((r = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (r < 0) {
                std::cerr << "ruvo-im-standin: session bus lost: " << std::strerror(-r) << '\n';
                return;
            }
        }
        // The signal descriptor is always slot 0. The bus slot is filled only when there is a bus,
        // and count keeps poll from looking at the unused slot.
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 1;
        if (bus != nullptr) {
            const int events = sd_bus_get_events(bus);
            // sd_bus_get_events tells whether sd-bus also needs to write; if it fails, plain
            // POLLIN is used.
            fds[1] = {sd_bus_get_fd(bus), static_cast<short>(events < 0 ? POLLIN : events), 0};
            count = 2;
        }
        // EINTR just goes round the loop again. Bus readiness needs no check here, because the
        // next pass processes whatever arrived.
        if (::poll(fds, count, poll_timeout_ms(bus)) < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // Reads the pending signal so it is consumed; which of the two signals it was does not
            // matter.
            [[maybe_unused]] const ssize_t ignored = ::read(signal_fd, &info, sizeof info);
            return;
        }
    }
}

// Sets up in a fixed order: recorder, bus, version blocks, framework, then the ready file holding
// this process's pid, so that file appears only once all the rest is in place. When serve returns,
// the locals are destroyed in reverse order: the segments first, then the bus, then the recorder
// the bus pointed to.
int run(const options& opts, int signal_fd) {
    recorder out(opts.record_file);
    bus_ptr bus;
    if (opts.use_bus) {
        bus = connect_bus(out, opts.session_manager);
    }
    std::unique_ptr<ruvo_plugin::share_memory_utility> direct_block;
    std::unique_ptr<ruvo_plugin::share_memory_utility> rt_block;
    if (opts.publish_version_blocks) {
        // Both blocks carry the same version and window handle.
        direct_block = publish_version_block("com.ruvo.8", opts);
        rt_block = publish_version_block("com.ruvo.9", opts);
    }
    if (opts.install_framework) {
        install_framework(opts);
    }
    if (opts.ready_file) {
        write_file_atomically(*opts.ready_file, std::to_string(::getpid()) + "\n");
    }
    serve(bus.get(), signal_fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before anything else, so that a stop requested during start-up is still handled
    // by the loop and the segments are removed.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    // The signalfd becomes readable while either signal is pending, which is how serve learns of a
    // stop.
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::perror("ruvo-im-standin: signalfd");
        return 1;
    }
    // Exit status is 2 for command-line mistakes, 1 for any other failure, and 0 after a stop
    // signal.
    try {
        return run(parse_options(argc, argv), signal_fd);
    } catch (const usage_error& e) {
        std::cerr << "ruvo-im-standin: " << e.what() << "\nTry --help.\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "ruvo-im-standin: " << e.what() << '\n';
        return 1;
    }
}
