#include "ruvo/platform/log_writer.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/platform/critical_section.hpp"
#include "ruvo/platform/log_writer_testing.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/utf8.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMebibyte = 1048576;
constexpr const char* kProbeFileName = ".com.Tessaly.ruvo.temp";

// Never destroyed: the writer must stay usable from other objects' destructors at exit.
RvCriticalSection& log_critical_section() {
    static RvCriticalSection* section = new RvCriticalSection;
    return *section;
}
// Made before main, so that the first log calls of two threads cannot race to create it.
[[maybe_unused]] RvCriticalSection& gStaticLogCiriticalSection = log_critical_section();

struct test_overrides {
    std::mutex mutex;
    std::optional<fs::path> system_log_folder;
    std::optional<std::string> process_name;
};

test_overrides& overrides() {
    static test_overrides* instance = new test_overrides;
    return *instance;
}

fs::path system_log_folder() {
    test_overrides& o = overrides();
    std::lock_guard<std::mutex> guard(o.mutex);
    return o.system_log_folder ? *o.system_log_folder : ruvo_plugin::paths::system_log_folder();
}

const std::string& real_process_name() {
    static const std::string name = [] {
        if (program_invocation_short_name != nullptr && program_invocation_short_name[0] != '\0') {
            return std::string(program_invocation_short_name);
        }
        std::ifstream comm("/proc/self/comm");
        std::string line;
        std::getline(comm, line);
        return line;
    }();
    return name;
}

// Base folder of the log tree: the system log folder when this process may create files
// there (as root), else the user's Library "Logs" folder. Empty when neither can be found.
fs::path choose_base_folder() {
    fs::path system_folder = system_log_folder();
    std::error_code ec;
    if (fs::is_directory(system_folder, ec)) {
        const fs::path probe = system_folder / kProbeFileName;
        int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd != -1) {
            close(fd);
            unlink(probe.c_str());
            return system_folder;
        }
    }
    fs::path library = ruvo_plugin::paths::user_library_folder();
    if (library.empty()) {
        RUVO_MAC_LOG("couldnt retrieve Application Support path");
        return {};
    }
    return library / "Logs";
}

fs::path log_folder_path(const char* log_name) {
    fs::path base = choose_base_folder();
    if (base.empty()) {
        RUVO_MAC_LOG("getLogFilePath() == nil");
        return {};
    }
    fs::path folder = base / "Tessaly";
    if (log_name != nullptr && log_name[0] != '\0') {
        // Joined as text: a log name that starts with "/" must stay below the base folder.
        folder += "/";
        folder += log_name;
        folder = folder.lexically_normal();
    }
    // Folders below the user's Library are private; below the system log folder, root's
    // folders are readable as the system's other logs are. Explicit modes, whatever the umask.
    const mode_t mode = base == system_log_folder() ? 0755 : 0700;
    std::error_code ec;
    fs::path current;
    for (const fs::path& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), mode) == 0) {
            ::chmod(current.c_str(), mode);
        } else if (errno != EEXIST) {
            ec.assign(errno, std::generic_category());
            break;
        }
    }
    if (!ec && !fs::is_directory(folder, ec) && !ec) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
        RUVO_MAC_LOG(
            "createDirectoryAtPath:withIntermediateDirectories:attributes:error: failed[%s]",
            ec.message().c_str());
        RUVO_MAC_LOG("getLogFilePath() == nil");
        return {};
    }
    return folder;
}

std::string log_file_name(const char* suffix) {
    std::string name = getCurrentProcessName();
    if (name.empty()) {
        name = "unnamed";
    }
    if (suffix != nullptr && suffix[0] != '\0') {
        name += "_";
        name += suffix;
    }
    return name + ".log";
}

// Moves a file that has grown past the limit to "<file>.0", replacing the older generation.
// False (after reporting why) when the line must not be written.
bool check_log_size_and_move_if_needed(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) {
        return true;
    }
    if (ec) {
        RUVO_MAC_LOG("attributesOfItemAtPath:error: failed[%s]", ec.message().c_str());
        return false;
    }
    if (fs::is_directory(status)) {
        RUVO_MAC_LOG("aLogFileName is directory path");
        return false;
    }
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        RUVO_MAC_LOG("attributesOfItemAtPath:error: failed[%s]", ec.message().c_str());
        return false;
    }
    if (size <= ruvo_plugin::log_writer_detail::log_size_limit()) {
        return true;
    }
    fs::path rotated = file;
    rotated += ".0";
    const fs::file_status rotated_status = fs::symlink_status(rotated, ec);
    if (fs::is_directory(rotated_status)) {
        RUVO_MAC_LOG("aLogFileName[.0] is directory path");
        return false;
    }
    if (fs::exists(rotated_status) && !fs::remove(rotated, ec)) {
        RUVO_MAC_LOG("removeItemAtPath:error: [.0] failed[%s]", ec.message().c_str());
        return false;
    }
    fs::rename(file, rotated, ec);
    if (ec) {
        RUVO_MAC_LOG("moveItemAtPath:aLogFileName:toPath:error: failed[%s]", ec.message().c_str());
        return false;
    }
    return true;
}

// The text-file sink (Boost.Log) lives in a module of its own, loaded with the first line:
// Boost.Log and its libraries would cost every process start several milliseconds, and most
// processes never write a line.
using sink_write_function = int (*)(const char* file, const char* message, char* error,
                                    std::size_t error_size);

// Where the module is: beside the library or program holding this code (the installed
// library folder), below the library folder next to a program's folder, or in the build tree.
sink_write_function load_sink() {
    static const sink_write_function write = []() -> sink_write_function {
        std::vector<fs::path> candidates;
        Dl_info info{};
        link_map* map = nullptr;
        if (dladdr1(reinterpret_cast<void*>(&load_sink), &info, reinterpret_cast<void**>(&map),
                    RTLD_DL_LINKMAP) != 0) {
            // The main program has no name of its own in the link map.
            const bool in_library = map != nullptr && map->l_name != nullptr && map->l_name[0];
            std::error_code ec;
            const fs::path here =
                fs::canonical(in_library ? fs::path(map->l_name) : fs::path("/proc/self/exe"), ec)
                    .parent_path();
            if (!ec) {
                candidates.push_back(here / RUVO_LOG_SINK_SUBDIR / RUVO_LOG_SINK_FILE);
                candidates.push_back(here / RUVO_BIN_TO_LIB / RUVO_LOG_SINK_SUBDIR /
                                     RUVO_LOG_SINK_FILE);
            }
        }
        candidates.emplace_back(RUVO_LOG_SINK_BUILD_PATH);
        for (const fs::path& candidate : candidates) {
            if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                if (void* symbol = dlsym(handle, "ruvo_log_sink_write")) {
                    return reinterpret_cast<sink_write_function>(symbol);
                }
            }
        }
        return nullptr;
    }();
    return write;
}

// Appends one record to `file`.
void write_record(const fs::path& file, const std::string& message) {
    const sink_write_function write = load_sink();
    if (write == nullptr) {
        RUVO_MAC_LOG("cannot load %s", RUVO_LOG_SINK_FILE);
        return;
    }
    char error[512] = {};
    int result = 0;
    {
        // Boost.Log holds locks of its own while it writes: a worker cancelled in the middle
        // would leave them taken. The cancel acts at the next cancellation point after it.
        const ruvo_plugin::cancellation_off off;
        result = write(file.c_str(), message.c_str(), error, sizeof error);
    }
    switch (result) {
        case 0:
            break;
        case 1:
            RUVO_MAC_LOG("open() == -1 : errno[%d]", std::atoi(error));
            break;
        default:
            RUVO_MAC_LOG("%s", error);
            break;
    }
}

// Reports what a failed log write threw; called inside a catch handler.
void report_failure() {
    try {
        throw;
    } catch (const std::exception& e) {
        RUVO_MAC_LOG("%s", e.what());
    } catch (...) {
        RUVO_MAC_LOG("unknown exception");
    }
}

void log_main(const char* log_name, const char* suffix, const std::string& text) {
    RvCriticalSectionLock lock(log_critical_section());

    const fs::path folder = log_folder_path(log_name);
    if (folder.empty()) {
        return;
    }
    const fs::path file = folder / log_file_name(suffix);
    if (!check_log_size_and_move_if_needed(file)) {
        RUVO_MAC_LOG("checkLogSizeAndMoveIfNeeded() == NO");
        return;
    }

    if (text.empty() || !ruvo_plugin::utf8::is_valid(text)) {
        return;
    }

    const std::string message =
        getCurrentProcessName() + "[" + std::to_string(getpid()) + "]:" + text;

    try {
        write_record(file, message);
    } catch (const std::exception& e) {
        RUVO_MAC_LOG("%s", e.what());
    }
}

}  // namespace

namespace ruvo_plugin::log_writer_detail {

void set_system_log_folder_for_testing(std::optional<std::filesystem::path> folder) {
    test_overrides& o = overrides();
    std::lock_guard<std::mutex> guard(o.mutex);
    o.system_log_folder = std::move(folder);
}

void set_process_name_for_testing(std::optional<std::string> name) {
    test_overrides& o = overrides();
    std::lock_guard<std::mutex> guard(o.mutex);
    o.process_name = std::move(name);
}

std::uint64_t log_size_limit() {
    const char* value = std::getenv("RUVO_LogMaxSizeMB");
    if (value == nullptr) {
        return kMebibyte;
    }
    // Read like an integer value of the text: leading blanks, a sign and the leading digits
    // count; anything that reads as 0 or lies outside 1...100 keeps the default.
    errno = 0;
    char* end = nullptr;
    const long long megabytes = std::strtoll(value, &end, 10);
    if (errno != 0 || megabytes < 1 || megabytes > 100) {
        return kMebibyte;
    }
    return static_cast<std::uint64_t>(megabytes) * kMebibyte;
}

}  // namespace ruvo_plugin::log_writer_detail

std::string getCurrentProcessName() {
    {
        test_overrides& o = overrides();
        std::lock_guard<std::mutex> guard(o.mutex);
        if (o.process_name) {
            return *o.process_name;
        }
    }
    return real_process_name();
}

void ruvo_logToFile_always(const char* log_name, const char* suffix, const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    // Formatted here, where va_end is sure to run: formatting reaches no cancellation point.
    std::string text;
    va_list args;
    va_start(args, format);
    const bool formatted = ruvo_plugin::catch_all_but_cancellation(
        [&] {
            va_list measure;
            va_copy(measure, args);
            const int length = vsnprintf(nullptr, 0, format, measure);
            va_end(measure);
            if (length <= 0) {
                return false;
            }
            std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
            vsnprintf(buffer.data(), buffer.size(), format, args);
            text.assign(buffer.data());
            return true;
        },
        [] {
            report_failure();
            return false;
        });
    va_end(args);
    if (formatted) {
        ruvo_plugin::catch_all_but_cancellation([&] { log_main(log_name, suffix, text); },
                                                report_failure);
    }
}

void ruvoMacLog_(const char* file, unsigned line, const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    std::string message;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        message.resize(static_cast<std::size_t>(length) + 1);
        vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<std::size_t>(length));
    }
    va_end(args);

    const std::string location =
        std::string(file != nullptr ? file : "") + ":" + std::to_string(line);
    const int pid = static_cast<int>(getpid());

    // syslog's identity is process-wide; serialise our use of it between threads.
    static std::mutex syslog_mutex;
    std::lock_guard<std::mutex> guard(syslog_mutex);
    openlog("ruvo", LOG_PID, LOG_USER);
    syslog(LOG_DEBUG, "%s", location.c_str());
    syslog(LOG_DEBUG, "%s", message.c_str());
    closelog();
    // Mirrored by hand rather than with LOG_PERROR, which the process's log mask could mute.
    std::fprintf(stderr, "ruvo[%d]: %s\nruvo[%d]: %s\n", pid, location.c_str(), pid,
                 message.c_str());
}
