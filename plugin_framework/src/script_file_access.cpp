#include "ruvo/plugin_framework/script_file_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "ruvo/platform/command_runner.hpp"
#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/sha_hash.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/script_language.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"
#include "script_interpreter.hpp"
#include "warm_server.hpp"

namespace ruvo_plugin {

namespace {

// The most standard error a run keeps; a plug-in that writes more is stopped.
constexpr std::size_t SCRIPT_ERROR_OUTPUT_LIMIT = 1 << 20;

// Bytes that are plain ASCII (hex digits, URL-encoded text) as UTF-16.
u16string widen_ascii(const std::string& text) {
    return u16string(text.begin(), text.end());
}

// The bytes before the first zero byte: run_command ends every non-empty stream with one.
std::string up_to_first_zero(const std::vector<char>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    const auto zero = text.find('\0');
    if (zero != std::string::npos) {
        text.resize(zero);
    }
    return text;
}

// Per-family random numbers for runner file names. A generator seeded from the clock in
// seconds would give processes started in the same second the same names, so each process
// seeds from the system's entropy and its own id; a child forked after seeding reseeds.
class run_file_number_source {
public:
    std::uint64_t next() {
        std::lock_guard lock(mutex_);
        const pid_t pid = getpid();
        if (seeded_pid_ != pid) {
            seed(pid);
        }
        return engine_();
    }

private:
    void seed(pid_t pid) {
        std::vector<std::uint32_t> words;
        try {
            std::random_device device;
            for (int i = 0; i < 4; ++i) {
                words.push_back(device());
            }
        } catch (const std::exception&) {
            // No entropy source: the id, the clock and this object's address still differ
            // between processes.
        }
        const auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto self = reinterpret_cast<std::uintptr_t>(this);
        words.push_back(static_cast<std::uint32_t>(pid));
        words.push_back(static_cast<std::uint32_t>(now));
        words.push_back(static_cast<std::uint32_t>(now >> 32));
        words.push_back(static_cast<std::uint32_t>(self));
        std::seed_seq sequence(words.begin(), words.end());
        engine_.seed(sequence);
        seeded_pid_ = pid;
    }

    std::mutex mutex_;
    std::mt19937_64 engine_;
    pid_t seeded_pid_ = 0;
};

run_file_number_source& number_source(script_family family) {
    static run_file_number_source direct;
    static run_file_number_source rt;
    return family == script_family::direct ? direct : rt;
}

// The built-in runners of the language table, decoded on first use and then kept, since every
// run writes its runner again. Never destroyed: a run still going on another thread at exit may
// need them.
struct built_in_runner {
    const std::string_view* encoded;
    std::string decoded;
    const script_language* language;
};

const std::vector<built_in_runner>& built_in_runners() {
    static const std::vector<built_in_runner>& runners = *[] {
        auto* table = new std::vector<built_in_runner>;
        for (const script_language& language : SCRIPT_LANGUAGES) {
            for (const script_family family : {script_family::direct, script_family::rt}) {
                const std::string_view* code = language.runner(family).code;
                table->push_back({code, utility::url_decode(std::string(*code)), &language});
            }
        }
        return table;
    }();
    return runners;
}

// The runner as it goes on disk. Callers hand over copies of the built-in runners, so they are
// recognised by their text; any other runner is decoded on each call.
std::string decoded_runner(std::string_view encoded) {
    for (const built_in_runner& runner : built_in_runners()) {
        if (*runner.encoded == encoded) {
            return runner.decoded;
        }
    }
    return utility::url_decode(std::string(encoded));
}

// ---------------------------------------------------------------------------------------------
// Python runners through a private cache. Python compiles a script's text on every start, and
// the runner costs more to compile than a call's own work; a module it imports keeps its
// compiled form. So the runner itself goes to a private cache folder under a name made of its
// hash (a changed runner never meets a stale file or compiled form), and the file of a run is a
// stub that loads it from there. Without a provably private cache the whole runner is written
// to the run's file as before.

// The stub: the cached runner's path goes between the two parts as a bytes literal. The compiled
// form is written to the cache even where PYTHONDONTWRITEBYTECODE asks Python not to litter
// source folders: the cache folder is the toolkit's own. The runner turns writing off again
// before it imports the plug-in. The loader class comes from the module the interpreter loaded
// at start; importlib.machinery hands out the same class but loads more modules first.
constexpr std::string_view PYTHON_STUB_START =
    "# Runs the runner kept in the user's private cache, where its compiled form is kept.\n"
    "import os, sys\n"
    "try:\n"
    "    from _frozen_importlib_external import SourceFileLoader\n"
    "except ImportError:\n"
    "    from importlib.machinery import SourceFileLoader\n"
    "path = os.fsdecode(b\"";
constexpr std::string_view PYTHON_STUB_END =
    "\")\n"
    "runner = type(sys)(\"ruvo_script_runner\")\n"
    "runner.__file__ = path\n"
    "sys.dont_write_bytecode = False\n"
    "SourceFileLoader(\"ruvo_script_runner\", path).exec_module(runner)\n"
    "sys.exit(runner.main())\n";

bool is_plain_path_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' ||
           c == '.' || c == '_' || c == '-';
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Any byte that could end or bend the literal is written as \xhh.
std::string python_bytes_literal(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string literal;
    for (const char c : bytes) {
        if (is_plain_path_byte(c)) {
            literal += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            literal += "\\x";
            literal += DIGITS[byte >> 4];
            literal += DIGITS[byte & 0xF];
        }
    }
    return literal;
}

// Whether the bytes are a stub as python_stub writes it, for any path.
bool is_python_stub(std::string_view bytes) {
    if (!bytes.starts_with(PYTHON_STUB_START) || !bytes.ends_with(PYTHON_STUB_END) ||
        bytes.size() < PYTHON_STUB_START.size() + PYTHON_STUB_END.size()) {
        return false;
    }
    const std::string_view literal = bytes.substr(
        PYTHON_STUB_START.size(), bytes.size() - PYTHON_STUB_START.size() - PYTHON_STUB_END.size());
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\') {
            if (i + 3 >= literal.size() || literal[i + 1] != 'x' || !is_hex_digit(literal[i + 2]) ||
                !is_hex_digit(literal[i + 3])) {
                return false;
            }
            i += 3;
        } else if (!is_plain_path_byte(literal[i])) {
            return false;
        }
    }
    return true;
}

// A folder of this user's that nobody else can write; `exactly_private` also asks that nobody
// else can read or enter it.
bool is_own_folder(const std::string& path, bool exactly_private) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() &&
           (status.st_mode & (exactly_private ? mode_t{077} : mode_t{022})) == 0;
}

// The folder of cached runners, created (0700) when missing; "" when there is none that is
// provably private.
std::string private_runner_cache() {
    const std::filesystem::path cache = paths::cache_folder();
    if (cache.empty()) {
        return {};
    }
    const std::filesystem::path folder = cache / "script_runners";
    for (const std::filesystem::path& level : {cache.parent_path(), cache, folder}) {
        if (mkdir(level.c_str(), 0700) == 0) {
            chmod(level.c_str(), 0700);  // mkdir honours the umask
            // Run as root for a user, the user's cache stays theirs; root then does not trust
            // it (is_own_folder) and goes without.
            paths::give_to_session_user(level);
        }
    }
    if (!is_own_folder(cache.string(), false) || !is_own_folder(folder.string(), true)) {
        return {};
    }
    return folder.string() + "/";
}

// Fills `bytes` from the start of the open file; false when it holds fewer.
bool read_whole(int descriptor, std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count =
            pread(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Whether the open file is this user's, writable by nobody else, and holds exactly `text`.
bool holds_exactly(int descriptor, const std::string& text) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 022) != 0 || static_cast<std::size_t>(status.st_size) != text.size()) {
        return false;
    }
    std::string bytes(text.size(), '\0');
    return read_whole(descriptor, bytes) && bytes == text;
}

bool write_all(int descriptor, const std::string& text) {
    return ruvo_plugin::file_io::write_all(descriptor, text.data(), text.size()) == 0;
}

// The runner at `path` in the private cache, written when it is missing or differs. A new copy
// is written whole under a temporary name and renamed into place, so that a run never loads
// a half-written runner.
bool ensure_cached_runner(const std::string& path, const std::string& runner) {
    const int existing = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (existing >= 0) {
        const bool same = holds_exactly(existing, runner);
        close(existing);
        if (same) {
            return true;
        }
    }
    const std::string temporary =
        path + "." + std::to_string(number_source(script_family::direct).next()) + ".tmp";
    const int descriptor =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return false;
    }
    const bool written = write_all(descriptor, runner);
    if (close(descriptor) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

namespace warm_interpreter {

// The built-in runner in the private cache, written when missing; "" when there is no private
// cache or the runner is none of the built-in ones.
std::string cached_runner_path(std::string_view encoded_runner) {
    const built_in_runner* found = nullptr;
    for (const built_in_runner& runner : built_in_runners()) {
        if (*runner.encoded == encoded_runner) {
            found = &runner;
        }
    }
    const std::string folder = found == nullptr ? std::string() : private_runner_cache();
    if (folder.empty()) {
        return {};
    }
    const std::string path =
        folder + create_sha_hash(found->decoded) +
        std::string(found->language->extension.begin(), found->language->extension.end());
    return ensure_cached_runner(path, found->decoded) ? path : std::string();
}

}  // namespace warm_interpreter

namespace {

// The encoded stub that runs `encoded_runner` from the private cache; "" when the runner is no
// built-in Python runner or the cache cannot be used.
std::string python_stub(std::string_view encoded_runner) {
    const built_in_runner* found = nullptr;
    for (const built_in_runner& runner : built_in_runners()) {
        if (*runner.encoded == encoded_runner) {
            found = &runner;
        }
    }
    if (found == nullptr || found->language->command != u"python") {
        return {};
    }
    const std::string folder = private_runner_cache();
    if (folder.empty()) {
        return {};
    }
    const std::string& runner = found->decoded;
    const std::string path = folder + create_sha_hash(runner) + ".py";
    if (!ensure_cached_runner(path, runner)) {
        return {};
    }
    std::string stub(PYTHON_STUB_START);
    stub += python_bytes_literal(path);
    stub += PYTHON_STUB_END;
    return utility::url_encode(stub);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct script_file_access::impl {
    u16string path;
    // Open and locked while the run lasts: the lock tells a later host that the file's owner
    // still lives (remove_stale_runner_files).
    int descriptor = -1;
};

script_file_access::script_file_access(const u16string& folder, const u16string& name,
                                       std::string_view encoded_runner)
    : impl_(std::make_unique<impl>()) {
    impl_->path = folder + name;
    const std::string decoded = decoded_runner(encoded_runner);
    if (utility::check_file_existence(impl_->path)) {
        if (utility::read_file(impl_->path) != decoded) {
            throw std::runtime_error("script_file_access::script_file_access() : fault.");
        }
        return;
    }
    static const char* const write_fault = "utility::write_file() : fault.";
    const std::string native = string_encode::WideCharToMultiByteFilePath(impl_->path.c_str());
    // Created new, never through a link; locked before a byte is written, so that the file is
    // never whole and unlocked while its owner lives.
    const int descriptor =
        native.empty()
            ? -1
            : open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        throw std::runtime_error(write_fault);
    }
    while (flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (!write_all(descriptor, decoded)) {
        unlink(native.c_str());
        close(descriptor);
        throw std::runtime_error(write_fault);
    }
    impl_->descriptor = descriptor;
}

script_file_access::~script_file_access() {
    utility::remove_file(impl_->path);
    if (impl_->descriptor >= 0) {
        close(impl_->descriptor);
    }
}

const u16string& script_file_access::path() const {
    return impl_->path;
}

namespace {

// A runner file name: 40 upper-case hexadecimal digits and a script extension.
bool is_runner_file_name(std::string_view name) {
    if (name.size() <= 40) {
        return false;
    }
    const std::string_view extension = name.substr(40);
    bool known = false;
    for (const script_language& language : SCRIPT_LANGUAGES) {
        known = known || std::equal(extension.begin(), extension.end(), language.extension.begin(),
                                    language.extension.end());
    }
    if (!known) {
        return false;
    }
    for (const char c : name.substr(0, 40)) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Whether the open file holds exactly one of the built-in runners.
bool holds_built_in_runner(int descriptor, std::size_t size) {
    std::string bytes(size, '\0');
    if (!read_whole(descriptor, bytes)) {
        return false;
    }
    for (const built_in_runner& runner : built_in_runners()) {
        if (runner.decoded == bytes) {
            return true;
        }
    }
    return is_python_stub(bytes);
}

}  // namespace

void remove_stale_runner_files(const u16string& folder) {
    const std::string native = string_encode::WideCharToMultiByteFilePath(folder.c_str());
    if (native.empty()) {
        return;
    }
    const int folder_descriptor =
        open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder_descriptor < 0) {
        return;
    }
    DIR* entries = fdopendir(folder_descriptor);
    if (entries == nullptr) {
        close(folder_descriptor);
        return;
    }
    const uid_t self = geteuid();
    while (const dirent* entry = readdir(entries)) {
        const std::string_view name(entry->d_name);
        if (!is_runner_file_name(name)) {
            continue;
        }
        const int descriptor = openat(folder_descriptor, entry->d_name,
                                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (descriptor < 0) {
            continue;
        }
        struct stat status {};
        // Ours beyond doubt: a plain file of this user, holding one of the built-in runners,
        // and no process holds its lock, which every running host keeps on its own file.
        if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == self &&
            flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
            holds_built_in_runner(descriptor, static_cast<std::size_t>(status.st_size))) {
            unlinkat(folder_descriptor, entry->d_name, 0);
        }
        close(descriptor);
    }
    closedir(entries);
}

u16string get_unique_script_file_name(script_family family, const u16string& folder,
                                      const u16string& extension) {
    const std::string& prefix = family == script_family::direct
                                    ? RUVO_PLUGIN_SCRIPT_RUN_FILE_NAME
                                    : RUVO_RT_PLUGIN_SCRIPT_RUN_FILE_NAME;
    const std::uint64_t number = number_source(family).next();
    u16string name = widen_ascii(create_sha_hash(prefix + std::to_string(number))) + extension;
    if (utility::check_file_existence(folder + name)) {
        return {};
    }
    return name;
}

bool is_script_file_name(const u16string& file_name, const u16string& extension) {
    return file_name.size() > extension.size() &&
           utility::is_same_extensions(file_name.substr(file_name.size() - extension.size()),
                                       extension);
}

std::string make_script_argument(const u16string& text) {
    return utility::url_encode(string_encode::WideCharToMultiByteUTF8(text.c_str()));
}

std::vector<std::string> make_script_request_arguments(
    const u16string& first, const u16string& second, const u16string& proxy_name,
    std::uint32_t proxy_port, const u16string& proxy_username, const u16string& proxy_password) {
    return {make_script_argument(first),          make_script_argument(second),
            make_script_argument(proxy_name),     std::to_string(proxy_port),
            make_script_argument(proxy_username), make_script_argument(proxy_password)};
}

std::string make_script_input(const std::vector<std::string>& arguments) {
    std::string input;
    for (const std::string& argument : arguments) {
        input += argument;
        input += '\n';
    }
    return input;
}

bool is_syntax_ok_output(const std::string& output) {
    return utility::toupper_string(output).starts_with(
        utility::toupper_string(RUVO_PLUGIN_SCRIPT_SYNTAX_OK_MESSAGE));
}

// ---------------------------------------------------------------------------------------------

namespace {

// A host that was killed leaves its runner files behind; the first run of a process in a work
// folder removes them.
void remove_stale_runner_files_once(const u16string& folder) {
    static std::mutex mutex;
    static std::set<u16string> cleaned;
    std::lock_guard lock(mutex);
    if (cleaned.insert(folder).second) {
        remove_stale_runner_files(folder);
    }
}

}  // namespace

struct script_invoker::impl {
    settings values;
    int pass_limit = utility::RUVO_PLUGIN_RUN_COMMAND_PASS_LIMIT;
    std::string last_output;
    std::string last_error;
    int last_result = SCRIPT_COMMAND_NOT_RUN;

    u16string script_path() const { return values.folder + values.file_name; }

    // The plug-in path as the runner receives it: URL-encoded bytes of the path.
    std::string encoded_script_path() const {
        const u16string path = script_path();
        const std::string bytes = values.script_path_as_utf8
                                      ? string_encode::WideCharToMultiByteUTF8(path.c_str())
                                      : string_encode::WideCharToMultiByteFilePath(path.c_str());
        return utility::url_encode(bytes);
    }

    u16string file_creation_error() const {
        return values.file_name + ERROR_MESSAGE_SCRIPT_RUVO_USERPREF_DIR_NOT_FOUND1 +
               values.work_folder + ERROR_MESSAGE_SCRIPT_RUVO_USERPREF_DIR_NOT_FOUND2;
    }
};

script_invoker::script_invoker(settings values) : impl_(std::make_unique<impl>()) {
    impl_->values = std::move(values);
}

script_invoker::~script_invoker() = default;

std::string script_invoker::run(const u16string& method, const std::vector<std::string>& arguments,
                                bool time_limit, u16string& load_error) {
    impl& state = *impl_;
    state.last_result = SCRIPT_COMMAND_NOT_RUN;
    if (!utility::check_file_existence(state.script_path())) {
        return {};
    }
    // Without a work folder the runner would land in whatever the current folder is.
    if (state.values.work_folder.empty()) {
        load_error = state.file_creation_error();
        return {};
    }
    // Started by its absolute path: nothing in the work folder can stand in for it.
    const std::string interpreter = script_support::find_interpreter(
        string_encode::WideCharToMultiByteUTF8(state.values.interpreter.c_str()));
    if (interpreter.empty()) {
        // What a shell would have said, for the author who reads standard error.
        state.last_output.clear();
        state.last_error =
            string_encode::WideCharToMultiByteUTF8(state.values.interpreter.c_str()) +
            ": not found\n";
        state.last_result = utility::RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;
        return {};
    }
    remove_stale_runner_files_once(state.values.work_folder);
    const u16string name = get_unique_script_file_name(
        state.values.family, state.values.work_folder, state.values.extension);
    if (name.empty()) {
        return {};
    }

    // The runner's own arguments name only the plug-in and the method; the request follows on
    // standard input.
    std::vector<std::string> command = {interpreter,
                                        string_encode::WideCharToMultiByteFilePath(name.c_str()),
                                        state.encoded_script_path()};
    if (!method.empty()) {
        command.push_back(string_encode::WideCharToMultiByteUTF8(method.c_str()));
    }
    utility::run_command_options options;
    options.time_limit = time_limit;
    options.pass_limit = state.pass_limit;
    if (!arguments.empty()) {
        options.input = make_script_input(arguments);
    }
    // One byte more than a readable document, so that a larger one is still recognised as too
    // large; past that the plug-in is stopped rather than let it grow the host.
    options.output_limit = xml_access_library::XML_ACCESS_MAX_DOCUMENT_BYTES + 1;
    options.error_limit = SCRIPT_ERROR_OUTPUT_LIMIT;

    // The warm interpreter when there is one: no runner file per call, and no interpreter start.
    warm_interpreter::call warm;
    warm.interpreter = interpreter;
    warm.family = state.values.family;
    warm.encoded_runner = state.values.runner;
    warm.folder = string_encode::WideCharToMultiByteFilePath(state.values.work_folder.c_str());
    warm.arguments.assign(command.begin() + 2, command.end());
    std::vector<char> warm_output;
    std::vector<char> warm_error;
    // A work folder that takes no files fails the call as a runner file that cannot be written
    // does, so that it goes the old way and reports the same error. The syntax check proves
    // that the interpreter starts and runs the runner, which only a process of its own shows;
    // it runs once per process anyway.
    const bool folder_usable = access(warm.folder.c_str(), W_OK | X_OK) == 0;
    const bool warm_call = folder_usable && method != u"syntax_check";
    if (const std::optional<int> result =
            warm_call ? warm_interpreter::run(warm, warm_output, warm_error, options)
                      : std::nullopt) {
        state.last_result = *result;
        if (*result != utility::RUVO_PLUGIN_RUN_COMMAND_OK) {
            return {};
        }
        state.last_output = up_to_first_zero(warm_output);
        state.last_error = up_to_first_zero(warm_error);
        return state.last_output;
    }

    try {
        // Removed when the run ends, whichever way it ends.
        const std::string stub = python_stub(state.values.runner);
        const script_file_access runner_file(state.values.work_folder, name,
                                             stub.empty() ? state.values.runner : stub);
        std::vector<char> output;
        std::vector<char> error;
        const int result =
            utility::run_command(command, state.values.work_folder, output, error, options);
        if (warm_call) {
            warm_interpreter::start_after_call(warm);
        }
        state.last_result = result;
        if (result != utility::RUVO_PLUGIN_RUN_COMMAND_OK) {
            return {};
        }
        state.last_output = up_to_first_zero(output);
        state.last_error = up_to_first_zero(error);
        return state.last_output;
    } catch (const std::runtime_error&) {
        load_error = state.file_creation_error();
        return {};
    }
}

bool script_invoker::compile_check() {
    impl& state = *impl_;
    state.last_result = SCRIPT_COMMAND_NOT_RUN;
    const std::string command_name =
        string_encode::WideCharToMultiByteUTF8(state.values.interpreter.c_str());
    const std::string interpreter = script_support::find_interpreter(command_name);
    if (interpreter.empty()) {
        state.last_output.clear();
        state.last_error = command_name + ": not found\n";
        state.last_result = utility::RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED;
        return false;
    }
    const std::string script =
        string_encode::WideCharToMultiByteFilePath(state.script_path().c_str());
    // Perl and Ruby say "syntax OK" themselves; Python's compile is silent, so the check says
    // it after compiling.
    const std::vector<std::string> command =
        state.values.interpreter == RUVO_PLUGIN_PYTHON_SCRIPT_RUN_COMMAND_NAME
            ? std::vector<std::string>{interpreter, "-c",
                                       "import sys\n"
                                       "with open(sys.argv[1], 'rb') as f: source = f.read()\n"
                                       "compile(source, sys.argv[1], 'exec')\n"
                                       "print('Syntax OK')\n",
                                       script}
            : std::vector<std::string>{interpreter, "-c", script};
    utility::run_command_options options;
    options.time_limit = true;
    options.pass_limit = state.pass_limit;
    options.output_limit = SCRIPT_ERROR_OUTPUT_LIMIT;
    options.error_limit = SCRIPT_ERROR_OUTPUT_LIMIT;
    std::vector<char> output;
    std::vector<char> error;
    // In the plug-in's folder, where a script's relative "use lib" and imports look.
    state.last_result = utility::run_command(command, state.values.folder, output, error, options);
    if (state.last_result != utility::RUVO_PLUGIN_RUN_COMMAND_OK) {
        return false;
    }
    state.last_output = up_to_first_zero(output);
    state.last_error = up_to_first_zero(error);
    const std::string said = utility::toupper_string(state.last_output + state.last_error);
    return said.find("SYNTAX OK") != std::string::npos;
}

int script_invoker::get_last_run_result() const {
    return impl_->last_result;
}

std::string script_invoker::get_last_std_output_string() const {
    return impl_->last_output;
}

std::string script_invoker::get_last_std_err_output_string() const {
    return impl_->last_error;
}

void script_invoker::set_pass_limit(int passes) {
    impl_->pass_limit = passes;
}

}  // namespace ruvo_plugin
