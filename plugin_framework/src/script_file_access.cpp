#include "ruvo/plugin_framework/script_file_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "ruvo/platform/command_runner.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/platform/sha_hash.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/script_runner_code.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"
#include "script_interpreter.hpp"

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

// A built-in runner, decoded on its first use and then kept, since every run writes its runner
// again. Never destroyed: a run still going on another thread at exit may need it.
template <const std::string_view& encoded>
const std::string& decoded_built_in_runner() {
    static const std::string& decoded = *new std::string(utility::url_decode(std::string(encoded)));
    return decoded;
}

struct built_in_runner {
    const std::string_view* encoded;
    const std::string& (*decoded)();
};

constexpr built_in_runner BUILT_IN_RUNNERS[] = {
    {&script_perl_code, decoded_built_in_runner<script_perl_code>},
    {&script_ruby_code, decoded_built_in_runner<script_ruby_code>},
    {&script_python_code, decoded_built_in_runner<script_python_code>},
    {&script_rt_perl_code, decoded_built_in_runner<script_rt_perl_code>},
    {&script_rt_ruby_code, decoded_built_in_runner<script_rt_ruby_code>},
    {&script_rt_python_code, decoded_built_in_runner<script_rt_python_code>},
};

// The runner as it goes on disk. Callers hand over copies of the built-in runners, so they are
// recognised by their text; any other runner is decoded on each call.
std::string decoded_runner(std::string_view encoded) {
    for (const built_in_runner& runner : BUILT_IN_RUNNERS) {
        if (*runner.encoded == encoded) {
            return runner.decoded();
        }
    }
    return utility::url_decode(std::string(encoded));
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
    std::size_t written = 0;
    while (written < decoded.size()) {
        const ssize_t count = write(descriptor, decoded.data() + written, decoded.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            unlink(native.c_str());
            close(descriptor);
            throw std::runtime_error(write_fault);
        }
        written += static_cast<std::size_t>(count);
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
    const std::string_view extension = name.size() == 43 ? name.substr(40) : std::string_view();
    if (extension != ".pl" && extension != ".rb" && extension != ".py") {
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
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count =
            pread(descriptor, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    for (const built_in_runner& runner : BUILT_IN_RUNNERS) {
        if (runner.decoded() == bytes) {
            return true;
        }
    }
    return false;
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

    try {
        // Removed when the run ends, whichever way it ends.
        const script_file_access runner_file(state.values.work_folder, name, state.values.runner);
        std::vector<char> output;
        std::vector<char> error;
        const int result =
            utility::run_command(command, state.values.work_folder, output, error, options);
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
