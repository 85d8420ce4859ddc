/*
 * Runs the privileged setup helper, either directly when the process is already root or through
 * pkexec, and wraps each helper command in a small function that builds its argument list. Before
 * any command, auth_ref_raii::get_auth_ref obtains and caches the right once;
 * authorization_execute calls it itself, so the first command may raise the prompt. Each helper
 * run clears a one-byte shared-memory flag, spawns the child and waits for its exit or its flag.
 * Children still running when the wait ends are kept in a list and reaped at the next run.
 * Process-wide test hooks can replace the launcher, the helper, the root check and the wait limit.
 */
#include "ruvo/setup_tool/privileged_operations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "ruvo/manager_prefs/manager_preference_access.hpp"
#include "ruvo/platform/command_runner.hpp"
#include "ruvo/platform/file_descriptor.hpp"
#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/log_writer.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/share_memory.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/setup_helper/helper_protocol.hpp"
#include "ruvo/setup_helper/update_ticket_store.hpp"
#include "ruvo/setup_tool/privileged_operations_testing.hpp"

extern char** environ;

namespace ruvo_plugin::setup {

namespace {

namespace fs = std::filesystem;
namespace protocol = setup_helper::protocol;

// The tool's established names for what the protocol header fixes for both sides.
static_assert(protocol::completion_flag_name == RUVO_PLUGIN_SETUP_TOOL_HELPER_SHARE_MEMORY_NAME);
static_assert(protocol::helper_name == RUVO_PLUGIN_SETUP_HELPER_TOOL_NAME);

// The helper may change exactly the domains the manager keeps installed plug-ins in.
constexpr bool same_text(std::string_view ascii, const char16_t* text) {
    for (const char c : ascii) {
        if (*text++ != static_cast<char16_t>(c)) {
            return false;
        }
    }
    return *text == u'\0';
}
constexpr bool setup_domains_are_the_managers() {
    std::size_t index = 0;
    for (const char16_t* domain : APPLICATION_ID_SETUP_ALL_ARR) {
        if (!same_text(protocol::setup_domains.at(index++), domain)) {
            return false;
        }
    }
    for (const char16_t* domain : APPLICATION_ID_SETUP_ALL_RT_ARR) {
        if (!same_text(protocol::setup_domains.at(index++), domain)) {
            return false;
        }
    }
    return index == protocol::setup_domains.size();
}
static_assert(setup_domains_are_the_managers());

using clock_type = std::chrono::steady_clock;

constexpr const char* kPkexec = "/usr/bin/pkexec";
// How often the wait looks at the flag and turns the thread's pump.
constexpr std::chrono::milliseconds kWaitSlice(20);
// Exit statuses lie in 0..255, so -1 never collides with a real one.
constexpr int kStatusUnknown = -1;
// How long a helper that has set its flag may take to exit before the call goes on.
constexpr std::chrono::milliseconds kLingerAfterFlag(1000);

// ---------------------------------------------------------------------------------------------
// Test hooks (set only through privileged_operations_testing.hpp)

struct test_hooks {
    std::optional<fs::path> launcher;
    std::optional<fs::path> helper;
    std::optional<bool> root;
    std::optional<std::chrono::milliseconds> wait_limit;
};

test_hooks& hooks() {
    static test_hooks value;
    return value;
}

// Uses the effective uid unless a test has forced an answer.
bool running_as_root() {
    return hooks().root.value_or(::geteuid() == 0);
}

fs::path launcher_path() {
    return hooks().launcher.value_or(fs::path(kPkexec));
}

std::chrono::milliseconds wait_limit() {
    return hooks().wait_limit.value_or(
        std::chrono::milliseconds(RUVO_PLUGIN_SETUP_HELPER_WAIT_LIMIT_MS));
}

// stat follows symlinks, so a link to an executable regular file passes; access checks execute
// permission for the real uid.
bool is_executable_file(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A helper hook replaces the built-in path without any check that the file exists.
fs::path installed_helper() {
    if (hooks().helper) {
        return *hooks().helper;
    }
    return RUVO_HELPER_INSTALLED_PATH;
}

// The helper in the resources of the .app that holds this program, when there is one.
fs::path own_helper() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    // Expects the layout X.app/Contents/Linux/<exe>; for /opt/A.app/Contents/Linux/tool the helper
    // is looked for at /opt/A.app/Contents/Resources/<helper name>, and any other layout yields an
    // empty path.
    fs::path contents = executable.parent_path().parent_path();
    if (executable.parent_path().filename() != "Linux" || contents.filename() != "Contents" ||
        contents.parent_path().extension() != ".app") {
        return {};
    }
    fs::path helper = contents / "Resources" / RUVO_PLUGIN_SETUP_HELPER_TOOL_NAME;
    return is_executable_file(helper) ? helper : fs::path();
}

// ---------------------------------------------------------------------------------------------
// Text and paths

std::string file_system_path(const std::u16string& path) {
    return string_encode::WideCharToMultiByteFilePath(path.c_str());
}

// Always ends the text in a slash so callers can append names; "/a/b" becomes u"/a/b/" and an
// empty path becomes u"/".
std::u16string folder_text(const fs::path& folder) {
    std::string bytes = folder.string();
    if (bytes.empty() || bytes.back() != '/') {
        bytes.push_back('/');
    }
    return string_encode::MultiByteUTF8ToWideChar(bytes.c_str());
}

// Strips every trailing slash but keeps a lone root; "/a//" becomes "/a" and "/" stays "/".
std::string without_final_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool is_package(const std::string& path) {
    struct stat info {};
    // lstat does not follow symlinks, so a link to a directory is never treated as a package.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    // The slash is stripped first because the extension of "x.app/" is empty; the comparison
    // ignores case, so "Foo.APP/" counts.
    std::string extension = fs::path(without_final_slash(path)).extension().string();
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension == ".app" || extension == ".bundle" || extension == ".framework" ||
           extension == ".plugin";
}

// ---------------------------------------------------------------------------------------------
// Helper runs

// Children whose wait ran out; reaped when they have ended, at the next run.
std::vector<pid_t>& pending_children() {
    static std::vector<pid_t> value;
    return value;
}

void reap_pending_children() {
    auto& pending = pending_children();
    // WNOHANG leaves a still-running child in the list; entries go once reaped or once they are no
    // longer our children (ECHILD).
    std::erase_if(pending, [](pid_t pid) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno == ECHILD);
    });
}

// Only bit 0 of the single byte counts; a segment that failed to open always reads as unset.
bool flag_is_set(share_memory_utility& flag) {
    if (!flag.is_valid()) {
        return false;
    }
    auto* byte = static_cast<unsigned char*>(flag.lock_share_memory());
    const bool set = (*byte & 1u) != 0;
    flag.unlock_share_memory();
    return set;
}

struct run_result {
    // False when posix_spawn failed; status is then meaningless.
    bool started = false;
    int status = kStatusUnknown;  // the exit status, or kStatusUnknown
};

// Starts the helper (directly, or through the launcher) and waits for its flag or its exit.
run_result run_helper(bool direct, const std::string& tool, const char* const* arguments) {
    // Reaping first keeps children that outlived an earlier wait from staying zombies.
    reap_pending_children();
    share_memory_utility flag(0, RUVO_PLUGIN_SETUP_TOOL_HELPER_SHARE_MEMORY_NAME, 1, true);
    // The flag is cleared before the spawn so a bit left by an earlier run is not taken for this
    // one.
    if (flag.is_valid()) {
        auto* byte = static_cast<unsigned char*>(flag.lock_share_memory());
        *byte = 0;
        flag.unlock_share_memory();
    }
    const std::string launcher = launcher_path().string();
    std::vector<char*> argv;
    // Through the launcher, argv becomes "pkexec <tool> <arguments...>"; directly, the tool is
    // argv[0].
    if (!direct) {
        argv.push_back(const_cast<char*>(launcher.c_str()));
    }
    argv.push_back(const_cast<char*>(tool.c_str()));
    // A null argument list is allowed and adds nothing; copying stops at the first null entry.
    for (const char* const* argument = arguments; argument != nullptr && *argument != nullptr;
         ++argument) {
        argv.push_back(const_cast<char*>(*argument));
    }
    argv.push_back(nullptr);

    run_result result;
    pid_t pid = -1;
    // argv[0] is used as the path with no PATH search, and the current environment is passed on.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return result;
    }
    result.started = true;
    // If pidfd_open fails the descriptor is negative and the wait below falls back to sleeping for
    // each slice.
    file_descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    auto deadline = clock_type::now() + wait_limit();
    bool exited = false;
    auto try_reap = [&] {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exited = true;
            // A child ended by a signal leaves the status as kStatusUnknown.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : kStatusUnknown;
        } else if (done < 0 && errno == ECHILD) {
            exited = true;  // someone else reaped it; its status is lost
        }
        return exited;
    };
    bool flagged = false;
    // Each pass tries to reap, checks the flag, waits at most one slice and turns the pump, until
    // exit or deadline.
    while (!try_reap()) {
        if (!flagged && flag_is_set(flag)) {
            // The helper exits right after setting its flag, and its status tells how it went;
            // one that lingers (an older build) is not waited for much longer.
            flagged = true;
            deadline = std::min(deadline, clock_type::now() + kLingerAfterFlag);
        }
        auto now = clock_type::now();
        if (now >= deadline) {
            break;
        }
        // Rounding up keeps a remaining 0.3 ms from becoming a zero timeout that would spin.
        auto slice = std::min<clock_type::duration>(deadline - now, kWaitSlice);
        int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
        // The pidfd turns readable when the child exits, so poll returns early instead of waiting
        // out the slice.
        if (pidfd.get() >= 0) {
            pollfd entry{pidfd.get(), POLLIN, 0};
            ::poll(&entry, 1, timeout);
        } else {
            ::poll(nullptr, 0, timeout);
        }
        utility::call_run_command_pump();
    }
    // The child is not killed on timeout; its pid is kept for a later reap.
    if (!exited) {
        pending_children().push_back(pid);
        // A flag seen by the deadline counts as success; otherwise status stays kStatusUnknown.
        if (flagged || flag_is_set(flag)) {
            result.status = 0;  // an older helper that sets the flag and lingers
        }
    }
    return result;
}

void log_failure(const char* what, int status) {
    RUVO_MAC_LOG("%s: the helper answered %d", what, status);
}

// Runs one of the helper's commands; the operands must be the ones the command takes.
int run_wrapper(const protocol::command& command, const std::vector<std::string>& operands) {
    // A count mismatch is raised as logic_error before anything is spawned.
    if (operands.size() != static_cast<std::size_t>(command.operands)) {
        throw std::logic_error(std::string(command.name) + ": wrong number of operands");
    }
    const std::string name(command.name);
    // The command name comes first, ahead of its operands, in the helper's arguments.
    std::vector<const char*> argv = {name.c_str()};
    for (const std::string& operand : operands) {
        argv.push_back(operand.c_str());
    }
    argv.push_back(nullptr);
    // May obtain the right here, raising the prompt on the first call.
    const authorization_ref& right = auth_ref_raii::get_instance().get_auth_ref();
    return authorization_execute(right.helper_path, argv.data());
}

// For the commands whose failure must stop the install.
int run_checked(const protocol::command& command, const std::vector<std::string>& operands) {
    // Any non-zero status, including kStatusUnknown, is logged and turned into an exception.
    int status = run_wrapper(command, operands);
    if (status != 0) {
        log_failure(std::string(command.name).c_str(), status);
        throw std::runtime_error("authorization_execute() call error4");
    }
    return status;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// The right

struct auth_ref_raii::impl {
    // Empty until a get_auth_ref call succeeds; a failed attempt leaves it empty, so the next call
    // tries again.
    std::optional<authorization_ref> reference;
};

auth_ref_raii::auth_ref_raii() : impl_(std::make_unique<impl>()) {}
auth_ref_raii::~auth_ref_raii() = default;

auth_ref_raii& auth_ref_raii::get_instance() {
    static auth_ref_raii instance;
    return instance;
}

const authorization_ref& auth_ref_raii::get_auth_ref() {
    if (impl_->reference) {
        return *impl_->reference;
    }
    // Thrown before any prompt when no launcher or helper can be used.
    if (!is_privileged_helper_available()) {
        throw std::runtime_error("error : auth_ref_raii::auth_ref_raii() error1. ");
    }
    authorization_ref reference;
    reference.direct = running_as_root();
    reference.helper_path = get_helper_tool_path();
    // Without root, the helper is run through the launcher with the obtain_right command so the
    // user is asked once; only status 0 is accepted.
    if (!reference.direct) {
        const std::string obtain_right(protocol::obtain_right);
        const char* const arguments[] = {obtain_right.c_str(), nullptr};
        run_result result = run_helper(false, reference.helper_path, arguments);
        if (!result.started) {
            std::cerr << "ruvo setup: cannot start " << launcher_path().string() << '\n';
            throw std::runtime_error("error : auth_ref_raii::auth_ref_raii() error1. ");
        }
        if (result.status != 0) {
            // 126: the prompt was dismissed; 127: not authorised.
            throw std::runtime_error("error : auth_ref_raii::auth_ref_raii() error2. ");
        }
    }
    // Cached only after success, so later commands reuse it without another prompt.
    impl_->reference = std::move(reference);
    return *impl_->reference;
}

bool is_privileged_helper_available() {
    // As root only a helper path is needed; no launcher is involved.
    if (running_as_root()) {
        if (get_helper_tool_path().empty()) {
            std::cerr << "ruvo setup: no privileged helper: neither " << installed_helper().string()
                      << " nor one in the application\n";
            return false;
        }
        return true;
    }
    // pkexec clears the environment, so a helper it runs would act on the real system root.
    // A sandbox root is only for runs that are root already (tests use their own launcher).
    if (!hooks().launcher && !paths::system_root_is_default()) {
        std::cerr << "ruvo setup: RUVO_SYSTEM_ROOT=" << paths::system_root().string()
                  << " needs a run as root; pkexec would work on "
                  << paths::default_system_root().string() << '\n';
        return false;
    }
    if (!is_executable_file(launcher_path())) {
        std::cerr << "ruvo setup: " << launcher_path().string()
                  << " is missing; install pkexec to obtain administrator rights\n";
        return false;
    }
    if (!is_executable_file(installed_helper())) {
        std::cerr << "ruvo setup: the privileged helper " << installed_helper().string()
                  << " is not installed\n";
        return false;
    }
    return true;
}

// As root and without a helper hook, the helper inside the application bundle is preferred;
// otherwise the installed helper is used if executable, else an empty string, which
// is_privileged_helper_available reports as failure.
std::string get_helper_tool_path() {
    if (running_as_root() && !hooks().helper) {
        if (fs::path own = own_helper(); !own.empty()) {
            return own.string();
        }
    }
    fs::path installed = installed_helper();
    return is_executable_file(installed) ? installed.string() : std::string();
}

int authorization_execute(const std::string& tool_path, const char* const* arguments) {
    const authorization_ref& right = auth_ref_raii::get_instance().get_auth_ref();
    run_result result = run_helper(right.direct, tool_path, arguments);
    if (!result.started) {
        throw std::runtime_error("authorization_execute() call error3");
    }
    // 126 and 127 are read as launcher answers only through pkexec; a direct run hands them back
    // as ordinary statuses, as it does kStatusUnknown.
    if (!right.direct && (result.status == 126 || result.status == 127)) {
        // The kept authorisation ran out and the prompt was dismissed, or the action was refused.
        throw std::runtime_error("authorization_execute() call error3");
    }
    return result.status;
}

// -------------------------------------------------------------------------------------------------
// Wrappers

std::u16string replace_file(const std::u16string& source, const std::u16string& destination) {
    // lstat also sees a dangling symlink, so it too is removed before the copy.
    const std::string destination_path = file_system_path(destination);
    struct stat info {};
    if (::lstat(destination_path.c_str(), &info) == 0) {
        delete_file(destination);
    }
    // Both the removal and the copy go through run_checked, so either failure throws.
    run_checked(protocol::run_cp, {file_system_path(source), destination_path});
    return destination;
}

int delete_file(const std::u16string& path) {
    return run_checked(protocol::run_rm, {file_system_path(path)});
}

int create_directory(const std::u16string& path) {
    // The raw status is returned unchecked; path_check depends on this.
    return run_wrapper(protocol::run_mkdir, {file_system_path(path)});
}

int chflags_file_recursive(const std::u16string& path) {
    // A failure is only logged; the status goes back to the caller.
    int status = run_wrapper(protocol::run_chflags, {file_system_path(path)});
    if (status != 0) {
        log_failure("run_chflags", status);
    }
    return status;
}

int write_user_defaults(const preference_value::dictionary& dictionary,
                        const std::u16string& domain) {
    const std::string domain_bytes = string_encode::WideCharToMultiByteUTF8(domain.c_str());
    // A private folder, so nobody else can replace the file between writing and merging.
    std::string pattern = (paths::temporary_folder() / "ruvo-setup-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place and creates the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("write_user_defaults() call error2");
    }
    const fs::path folder = pattern;
    // The file is named after the domain with a leading dot; domain "com.x" gives ".com.x".
    const fs::path file = folder / ("." + domain_bytes);
    auto remove_folder = [&] {
        std::error_code ignored;
        fs::remove(file, ignored);
        fs::remove(folder, ignored);
    };
    try {
        const std::string xml = preference_value_to_xml(preference_value(dictionary));
        file_io::replace_file(file, xml, {0600, true});
    } catch (const std::exception&) {
        remove_folder();
        throw std::runtime_error("write_user_defaults() call error2");
    }
    int status = kStatusUnknown;
    try {
        // The helper reads the file and merges it into the domain; if the run throws, the folder
        // is removed and the exception passed on.
        status = run_wrapper(protocol::setup_user_default, {file.string(), domain_bytes});
    } catch (...) {
        remove_folder();
        throw;
    }
    // A file that cannot be removed throws error3 even when the helper succeeded; a failed folder
    // removal is ignored.
    std::error_code error;
    const bool removed = fs::remove(file, error) && !error;
    fs::remove(folder, error);
    if (!removed) {
        throw std::runtime_error("write_user_defaults() call error3");
    }
    // A helper failure is reported only after cleanup.
    if (status != 0) {
        log_failure("setup_userDefault", status);
        throw std::runtime_error("authorization_execute() call error4");
    }
    return 0;
}

void delete_all_user_defaults() {
    // One helper run per protocol domain, in order; the first failure throws and leaves the later
    // domains untouched.
    for (const std::string_view domain : protocol::setup_domains) {
        run_checked(protocol::uninstall_all_user_default, {std::string(domain)});
    }
}

int delete_user_defaults(const std::u16string& domain, const std::u16string& plugin_key) {
    return run_checked(protocol::uninstall_user_default,
                       {string_encode::WideCharToMultiByteUTF8(domain.c_str()),
                        string_encode::WideCharToMultiByteUTF8(plugin_key.c_str())});
}

int run_updateTicket(const std::u16string& product_id, const std::u16string& version,
                     const std::u16string& parent_product_id) {
    return run_checked(protocol::run_update_ticket,
                       {string_encode::WideCharToMultiByteUTF8(product_id.c_str()),
                        string_encode::WideCharToMultiByteUTF8(version.c_str()),
                        string_encode::WideCharToMultiByteUTF8(parent_product_id.c_str())});
}

int run_delete_individual_ticket(const std::u16string& product_id) {
    int status = run_wrapper(protocol::run_delete_individual_ticket,
                             {string_encode::WideCharToMultiByteUTF8(product_id.c_str())});
    if (status != 0) {
        log_failure("run_delete_individual_ticket", status);
    }
    return status;
}

bool isExistTicket(const std::u16string& product_id) {
    // Reads the ticket store directly, without the helper; true when the product has an entry.
    return setup_helper::read_update_ticket(
               setup_helper::update_ticket_store_file(),
               string_encode::WideCharToMultiByteUTF8(product_id.c_str()))
        .has_value();
}

void path_check(const std::u16string& path) {
    const std::string bytes = without_final_slash(file_system_path(path));
    struct stat info {};
    // An existing entry that is not a directory, including any symlink, or that is a package, is
    // refused before anything is created.
    if (::lstat(bytes.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || is_package(bytes))) {
        throw std::runtime_error("path_check() call error");
    }
    // Answers 1 for a folder that already existed (it is repaired); the folder itself tells.
    create_directory(path);
    // The check after the helper's mkdir decides the outcome.
    if (::lstat(bytes.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::runtime_error("path_check() call error");
    }
}

std::u16string get_uninstall_tool_path(bool create) {
    const fs::path applications = paths::local_applications_folder();
    if (applications.empty()) {
        throw std::runtime_error("get_uninstall_tool_path() call error1");
    }
    fs::path folder = applications;
    // With create, each level is checked in order, so every parent exists before its child; the
    // answer ends in a slash.
    for (const char* level : {"Tessaly", "RUVO", "RUVO Direct", "Uninstall"}) {
        folder /= level;
        if (create) {
            path_check(folder_text(folder));
        }
    }
    return folder_text(folder);
}

std::u16string get_setup_receipts_path() {
    fs::path library = paths::local_library_folder();
    if (library.empty()) {
        throw std::runtime_error("get_setup_receipts_path() call error");
    }
    // Only the path is built; the folder is not created.
    return folder_text(library / "Receipts");
}

std::u16string get_update_ticket_store_path() {
    return string_encode::MultiByteUTF8ToWideChar(setup_helper::update_ticket_store_file().c_str());
}

// Removes the uninstaller from its folder through the helper. If the folder holds only the
// uninstaller, the whole folder goes: a listing of just <module> removes ".../Uninstall". With
// other entries, or when the folder cannot be read, only ".../Uninstall/<module>" is removed; the
// slash from folder_text makes the join correct.
int run_delete_uninstall_tool_module() {
    const std::u16string folder = get_uninstall_tool_path(false);
    const std::string folder_bytes = file_system_path(folder);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder_bytes.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    const std::string uninstaller =
        string_encode::WideCharToMultiByteUTF8(RUVO_PLUGIN_UNINSTALL_TOOL_MODULE_NAME);
    const std::string target = names.size() == 1 && names.front() == uninstaller
                                   ? without_final_slash(folder_bytes)
                                   : folder_bytes + uninstaller;
    int status = kStatusUnknown;
    try {
        status = run_wrapper(protocol::run_rm, {target});
    } catch (const std::exception&) {
        throw std::runtime_error("delete_uninstall_tool_module() call error2");
    }
    if (status != 0) {
        log_failure("run_rm", status);
        throw std::runtime_error("delete_uninstall_tool_module() call error2");
    }
    return 0;
}

// -------------------------------------------------------------------------------------------------
// The log-out request

int SendAppleEventToSystemProcess(std::uint32_t event_id) {
    constexpr int kEventNotHandled = -1708;  // an event the session cannot act on
    constexpr int kNoSessionManager = -600;  // nobody answered
    if (event_id != RUVO_APPLE_EVENT_ID_LOG_OUT) {
        return kEventNotHandled;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return kNoSessionManager;
    }
    struct call {
        const char* destination;
        const char* path;
        const char* interface;
        const char* member;
        bool mode_argument;
    };
    // The GNOME session manager asks the user (mode 0); KDE's prompt does the same.
    const call calls[] = {
        {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
         "Logout", true},
        {"org.kde.LogoutPrompt", "/LogoutPrompt", "org.kde.LogoutPrompt", "promptLogout", false},
    };
    int answer = kNoSessionManager;
    for (const call& each : calls) {
        // Error and reply are released after every attempt; unref of a null reply does nothing.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = each.mode_argument
                    ? sd_bus_call_method(bus, each.destination, each.path, each.interface,
                                         each.member, &error, &reply, "u", 0u)
                    : sd_bus_call_method(bus, each.destination, each.path, each.interface,
                                         each.member, &error, &reply, "");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        if (r >= 0) {
            answer = 0;
            break;
        }
    }
    sd_bus_flush_close_unref(bus);
    return answer;
}

// -------------------------------------------------------------------------------------------------
// Test hooks

namespace testing {

void set_launcher_path(std::optional<fs::path> launcher) {
    hooks().launcher = std::move(launcher);
}
void set_helper_path(std::optional<fs::path> helper) {
    hooks().helper = std::move(helper);
}
void set_running_as_root(std::optional<bool> root) {
    hooks().root = root;
}
void set_wait_limit(std::optional<std::chrono::milliseconds> limit) {
    hooks().wait_limit = limit;
}
// Drops the cached right so the next command obtains it again.
void reset_auth_ref() {
    auth_ref_raii::get_instance().impl_->reference.reset();
}

}  // namespace testing

}  // namespace ruvo_plugin::setup
