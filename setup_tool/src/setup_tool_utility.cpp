/*
 * Collects the setup tool's platform helpers: it finds the application bundle from the running
 * executable, builds plug-in, setup-info and license paths from that bundle or from the local
 * library folder, keeps the process arguments, reports errors and appends to the setup log. Folder
 * paths built here leave as UTF-16 text ending in '/', so callers append file names directly. Each
 * function that takes a bundle passes it through resolve_bundle, so a null bundle means the main
 * one, and an empty result means no bundle was found. The argument list is shared process-wide
 * under one mutex and is filled from /proc on first read unless set_arguments ran first.
 */
#include "ruvo/setup_tool/setup_tool_utility.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "ruvo/platform/file_descriptor.hpp"
#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/platform/message_box.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/setup_tool/privileged_operations.hpp"
#include "ruvo/setup_tool/setup_model.hpp"

namespace fs = std::filesystem;

namespace ruvo_plugin::setup {

namespace {

using string_encode::to_native;
using string_encode::to_u16;
using string_encode::to_utf8;

// Appends '/' unless one is already last, so "/a/b" and "/a/b/" both become "/a/b/", ready for a
// file name.
std::u16string folder_text(const fs::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return to_u16(text);
}

// The optional tells never-filled apart from filled-with-nothing: an empty list given to
// set_arguments stays empty and is not replaced by the one from /proc.
struct argument_store {
    std::mutex mutex;
    std::optional<std::vector<std::string>> saved;
};
// A function-local static is built once, on the first call, and the language makes that
// initialization thread-safe, so every caller shares one store.
argument_store& arguments() {
    static argument_store store;
    return store;
}

// The kernel ends each argument with a NUL byte, so "prog\0-s\0\0" splits into {"prog", "-s", ""},
// and empty arguments keep their index. A last argument without its NUL is still kept.
std::vector<std::string> read_proc_cmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> list;
    std::string current;
    for (char c : bytes) {
        if (c == '\0') {
            list.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        list.push_back(current);
    }
    return list;
}

}  // namespace

// Finds the bundle only when the executable sits at the fixed depth shown below. For
// /opt/Tool.app/Contents/Linux/Tool it loads /opt/Tool.app; an unreadable link or any other layout
// gives a null bundle.
setup_bundle get_main_bundle() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return nullptr;
    }
    // X.app/Contents/Linux/X
    const fs::path linux_folder = exe.parent_path();
    const fs::path contents = linux_folder.parent_path();
    const fs::path app = contents.parent_path();
    if (linux_folder.filename() != "Linux" || contents.filename() != "Contents" ||
        app.extension() != ".app") {
        return nullptr;
    }
    return utility::load_library(to_u16(app.string()));
}

// A null argument means the main bundle, which may itself be null.
setup_bundle resolve_bundle(const setup_bundle& bundle) {
    return bundle ? bundle : get_main_bundle();
}

// Picks the family folder by the record's dynamic type: an RT setup record leads to the RT folder,
// and anything else, a null record included, leads to the other. With create set, each level goes
// to path_check parent first. If the local library folder is not a directory, this throws.
std::u16string get_plugin_setup_path(
    bool create, const std::shared_ptr<const ruvo_plugin_module_setup_info>& record) {
    const fs::path library = paths::local_library_folder();
    std::error_code error;
    if (library.empty() || !fs::is_directory(library, error)) {
        throw std::runtime_error("get_plugin_setup_path() call error");
    }
    const bool rt = dynamic_cast<const ruvo_plugin_rt_module_setup_info*>(record.get()) != nullptr;
    const fs::path ruvo = library / "Application Support" / "Tessaly" / "RUVO";
    const fs::path family = ruvo / (rt ? "RUVO_RT_PLUGIN" : "RUVO Direct");
    const fs::path plugins = family / "Plugins";
    if (create) {
        path_check(folder_text(ruvo));
        path_check(folder_text(family));
        path_check(folder_text(plugins));
    }
    return folder_text(plugins);
}

// Gives the folder holding the bundle, ending in '/', or empty text when no bundle resolves.
std::u16string get_own_module_path(const setup_bundle& bundle) {
    const setup_bundle resolved = resolve_bundle(bundle);
    if (!resolved) {
        return {};
    }
    return folder_text(resolved->path().parent_path());
}

// Collects up to two setup-info files, the one beside the bundle first and the one in its
// resources second. Each is listed only if it exists, so the result may be empty.
std::vector<std::u16string> get_setup_info_paths(const setup_bundle& bundle) {
    std::vector<std::u16string> list;
    const setup_bundle resolved = resolve_bundle(bundle);
    if (!resolved) {
        return list;
    }
    const std::u16string beside = get_own_module_path(resolved) + RUVO_PLUGIN_SETUP_INFO_TEXT_NAME;
    if (utility::check_file_existence(beside)) {
        list.push_back(beside);
    }
    const fs::path inside = resolved->resource_folder() / "SETUPINFO.XML";
    std::error_code error;
    if (fs::exists(inside, error)) {
        list.push_back(to_u16(inside.string()));
    }
    return list;
}

// Asks the installed framework for its version through one exported function. It returns 0 when
// the framework cannot be loaded or lacks that export. The call is made before free_library,
// because the function lives in the loaded image.
int get_ruvo_latest_install_version() {
    const fs::path framework = paths::local_library_folder() / "Application Support" / "Tessaly" /
                               "RUVO" / "Frameworks" / "VUDUZED.framework";
    utility::bundle_reference library = utility::load_library(to_u16(framework.string()));
    if (!library) {
        return 0;
    }
    using entry_point = int (*)();
    auto function = reinterpret_cast<entry_point>(
        utility::get_function_address(library, "RV_GetRUVOLatestInstallVersion"));
    const int version = function ? function() : 0;
    utility::free_library(library);
    return version;
}

// Cuts the bytes at the first NUL, so "ab\0cd" gives "ab". A path that converts to an empty native
// string reads nothing.
std::string read_file_up_to_nul(const std::u16string& path, std::size_t max_size) {
    const std::string native = to_native(path);
    std::string bytes =
        native.empty() ? std::string() : file_io::read_file_or_empty(native, max_size);
    if (const auto zero = bytes.find('\0'); zero != std::string::npos) {
        bytes.resize(zero);
    }
    return bytes;
}

// Tries the license beside the bundle first, then LICENSE.TXT in its resources. A file that reads
// as empty, or that starts with NUL, counts as absent, so the second file is read only when the
// first gives no text. The bytes are decoded with the named encoding constant.
std::u16string read_license_file(const setup_bundle& bundle) {
    const setup_bundle resolved = resolve_bundle(bundle);
    if (!resolved) {
        return {};
    }
    const auto decode = [](const std::u16string& path) {
        const std::string bytes = read_file_up_to_nul(path);
        return bytes.empty() ? std::u16string()
                             : StringToWcharString(bytes.c_str(), RUVO_ENCODING_MAC_JAPANESE);
    };
    std::u16string text =
        decode(get_own_module_path(resolved) + RUVO_PLUGIN_SETUP_LICENSE_TEXT_NAME);
    if (text.empty()) {
        text = decode(to_u16((resolved->resource_folder() / "LICENSE.TXT").string()));
    }
    return text;
}

// A null argv entry becomes an empty string instead of being dropped, so later indexes still match
// argv.
void set_arguments(int argc, const char* const* argv) {
    std::vector<std::string> list;
    for (int i = 0; i < argc; ++i) {
        list.emplace_back(argv[i] ? argv[i] : "");
    }
    set_arguments(std::move(list));
}

// Replaces the whole list; after this call, get_argument and get_argument_count no longer read
// /proc.
void set_arguments(std::vector<std::string> list) {
    auto& store = arguments();
    std::lock_guard lock(store.mutex);
    store.saved = std::move(list);
}

// A negative or past-the-end index gives empty text. The first read fills the store from /proc
// while holding the lock, so two first readers cannot both fill it.
std::u16string get_argument(int index) {
    if (index < 0) {
        return {};
    }
    auto& store = arguments();
    std::lock_guard lock(store.mutex);
    if (!store.saved) {
        store.saved = read_proc_cmdline();
    }
    const auto position = static_cast<std::size_t>(index);
    if (position >= store.saved->size()) {
        return {};
    }
    return to_u16((*store.saved)[position]);
}

// Fills the store the same way get_argument does, so the count and the indexes always describe one
// list.
int get_argument_count() {
    auto& store = arguments();
    std::lock_guard lock(store.mutex);
    if (!store.saved) {
        store.saved = read_proc_cmdline();
    }
    return static_cast<int>(store.saved->size());
}

bool check_authorization() {
    return is_privileged_helper_available();
}

// These report fixed results and ignore their arguments.
bool check_executable_digital_signature_in_directory(const std::u16string&) {
    return true;
}
int run_plugin_setup_process(const std::u16string&) {
    return 0;
}
int run_plugin_uninstall_process(const std::u16string&) {
    return 0;
}
bool is_exist_old_version_manager_process() {
    return false;
}

// Puts the program's short name in front and turns each run of CR and LF into one space. For
// example, "Disk full\r\nRetry" becomes "tool: Disk full Retry\n", one line on standard error.
std::string silent_alert_line(const std::u16string& message) {
    const std::string text = to_utf8(message);
    std::string line = std::string(program_invocation_short_name) + ": ";
    bool in_break = false;
    for (const char c : text) {
        const bool line_break = c == '\r' || c == '\n';
        if (!line_break) {
            line += c;
        } else if (!in_break) {
            line += ' ';
        }
        in_break = line_break;
    }
    return line + '\n';
}

void draw_error_message(const std::u16string& message, const std::u16string& caption, int silent) {
    // The alert's title is the text itself; the caption is not shown.
    (void)caption;
    // Any nonzero silent value takes the standard-error path below.
    if (silent == 0) {
        utility::message_box(message, std::u16string());
        return;
    }
    // Nobody sees an alert in a silent run; the one who started it reads why on standard error.
    const std::string line = silent_alert_line(message);
    // Flushed at once, so the line is out even if the process ends soon after.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Builds <user folder>/Logs/<log file name>. It is empty when the user folder is unknown, and
// output_log then writes nothing.
fs::path get_setup_log_path() {
    const std::u16string user_folder = utility::get_ruvo_user_folder();
    if (user_folder.empty()) {
        return {};
    }
    return fs::path(to_native(user_folder)) / "Logs" /
           to_native(get_setup_model().get_strings().get_log_file_name());
}

// Appends one line per call. Any failure, from a folder that cannot be made to a thrown exception,
// ends the call quietly.
void output_log(const std::u16string& text, process_result result, int mode) {
    try {
        const fs::path file = get_setup_log_path();
        if (file.empty()) {
            return;
        }
        // The input method makes "RUVO30" on first run; on a fresh account it is missing, so
        // it is made here like "Logs" below it.
        for (const fs::path& folder : {file.parent_path().parent_path(), file.parent_path()}) {
            // The folders are handled parent before child, so "Logs" has a folder to go in.
            struct stat info {};
            // lstat does not follow links, so a link in either place counts as not a directory and
            // stops the write.
            if (lstat(folder.c_str(), &info) != 0) {
                // A missing folder is made with mode 0700 and then passed to give_to_session_user;
                // if it cannot be made, nothing is logged.
                if (mkdir(folder.c_str(), 0700) != 0) {
                    return;
                }
                paths::give_to_session_user(folder);
            } else if (!S_ISDIR(info.st_mode)) {
                return;
            }
        }

        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[64];
        // tm_year counts from 1900 and tm_mon from 0, and the offsets turn them into the calendar
        // year and month.
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

        const char16_t* status = u"";
        // Mode 0 picks the setup strings and mode 1 the uninstall ones; any other mode writes an
        // empty status. Only process_result::failed counts as an error.
        if (mode == 0) {
            status = result == process_result::failed ? RUVO_PLUGIN_SETUP_ERROR_STRING
                                                      : RUVO_PLUGIN_SETUP_SUCCESS_STRING;
        } else if (mode == 1) {
            status = result == process_result::failed ? RUVO_PLUGIN_UNINSTALL_ERROR_STRING
                                                      : RUVO_PLUGIN_UNINSTALL_SUCCESS_STRING;
        }
        // A line holds the stamp, two tabs, [text], two tabs, [status] and CR LF, with text and
        // status encoded as Shift-JIS.
        std::string line = stamp;
        line += "\t\t[";
        // A name holding CR LF or tabs would otherwise write lines of its own choosing.
        line += string_encode::WideCharToMultiByteShiftJis(
            utility::convert_control_character(text).c_str());
        line += "]\t\t[";
        line += string_encode::WideCharToMultiByteShiftJis(status);
        line += "]\r\n";

        // Run as root for a user, this writes into the user's own folder: a link the user put
        // there must not send root's write elsewhere.
        const file_descriptor out(
            open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out) {
            return;
        }
        // The opened file also goes to give_to_session_user. O_APPEND puts each line at the end,
        // whoever wrote before.
        paths::give_to_session_user(file);
        (void)file_io::write_all(out.get(), line.data(), line.size());
    } catch (...) {
        // The setup log never reports failure.
    }
}

}  // namespace ruvo_plugin::setup
