#include "ruvo/plugin_framework/instance_factory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "ruvo/platform/file_io.hpp"
#include "ruvo/plugin_framework/instance_dll2008.hpp"
#include "ruvo/plugin_framework/instance_dll2009.hpp"
#include "ruvo/plugin_framework/instance_dll2010.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/rt_instance_script.hpp"
#include "ruvo/plugin_framework/script_runner_code.hpp"

namespace ruvo_plugin {

namespace {

// The script kinds whose syntax check is remembered, one per language and family.
enum class syntax_kind : std::size_t {
    direct_perl,
    direct_ruby,
    direct_python,
    rt_perl,
    rt_ruby,
    rt_python,
    count
};

// A check starts an interpreter and may take a minute, so its result stands for the rest of the
// process. The lock makes a concurrent first use wait for the one check instead of repeating it.
struct remembered_check {
    std::mutex mutex;
    std::optional<bool> result;
};

std::array<remembered_check, static_cast<std::size_t>(syntax_kind::count)>& remembered_checks() {
    static std::array<remembered_check, static_cast<std::size_t>(syntax_kind::count)> checks;
    return checks;
}

const char* kind_name(syntax_kind kind) {
    switch (kind) {
        case syntax_kind::direct_perl:
            return "direct-perl";
        case syntax_kind::direct_ruby:
            return "direct-ruby";
        case syntax_kind::direct_python:
            return "direct-python";
        case syntax_kind::rt_perl:
            return "rt-perl";
        case syntax_kind::rt_ruby:
            return "rt-ruby";
        default:
            return "rt-python";
    }
}

// ---- successful checks kept across processes --------------------------------------------------

namespace fs = std::filesystem;

constexpr std::string_view CACHE_HEADER = "ruvo script syntax checks 1";
// Kind, interpreter path, size, modification time, file identity, runner hash.
constexpr std::size_t CACHE_FIELDS = 6;
// Six short lines; anything much larger is not a file this code wrote.
constexpr std::uintmax_t CACHE_SIZE_LIMIT = 64 * 1024;

// The file the shell would start for `command`: the first executable regular file of that name
// in a PATH folder, with links resolved. Empty when there is none, and when an empty or relative
// PATH entry comes first: the shell resolves those against the work folder, not ours.
fs::path find_interpreter(const std::string& command) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return {};
    }
    const std::string_view folders(path);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path folder(folders.substr(start, end - start));
        if (!folder.is_absolute()) {
            return {};
        }
        const fs::path candidate = folder / command;
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            std::error_code error;
            fs::path resolved = fs::canonical(candidate, error);
            return error ? fs::path() : resolved;
        }
        if (end == folders.size()) {
            return {};
        }
        start = end + 1;
    }
}

// FNV-1a over the runner, in hex: enough to tell runners apart, and unlike a cryptographic hash
// it needs no library set-up in a process that may not otherwise want one.
std::string runner_hash(std::string_view runner) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : runner) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The cache line that stands for a successful check of `kind` with the interpreter and runner
// as they are now; empty when they cannot be named safely, so that nothing is kept.
std::string cache_identity(syntax_kind kind, const std::string& command, std::string_view runner) {
    const fs::path interpreter = find_interpreter(command);
    struct stat status {};
    if (interpreter.empty() || stat(interpreter.c_str(), &status) != 0) {
        return {};
    }
    const std::string path = interpreter.string();
    if (path.find_first_of("\t\n\r") != std::string::npos) {
        return {};
    }
    return std::string(kind_name(kind)) + "\t" + path + "\t" + std::to_string(status.st_size) +
           "\t" + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec) + "\t" + std::to_string(status.st_dev) + ":" +
           std::to_string(status.st_ino) + "\t" + runner_hash(runner);
}

// The entries of the cache file; empty when it is missing or damaged in any way.
std::vector<std::string> read_cache(const fs::path& file) {
    const std::string text =
        ruvo_plugin::file_io::read_file_or_empty(file, static_cast<std::size_t>(CACHE_SIZE_LIMIT));
    if (text.empty() || text.back() != '\n') {
        return {};
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.front() != CACHE_HEADER) {
        return {};
    }
    lines.erase(lines.begin());
    for (const std::string& line : lines) {
        if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) !=
            CACHE_FIELDS - 1) {
            return {};
        }
    }
    return lines;
}

// Creates the missing levels of `folder`, each private to the user.
void create_private_folders(const fs::path& folder) {
    fs::path current;
    for (const fs::path& part : folder) {
        current /= part;
        mkdir(current.c_str(), 0700);
    }
}

// Replaces the file with `lines` under the header: a reader sees the old file or the new one,
// never half of one. Failures are ignored: the cache only saves work.
void write_cache(const fs::path& file, const std::vector<std::string>& lines) {
    create_private_folders(file.parent_path());
    std::string text = std::string(CACHE_HEADER) + "\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    try {
        ruvo_plugin::file_io::replace_file(file, text, {.mode = 0600});
    } catch (const std::system_error&) {
        // Failures are ignored: the cache only saves work.
    }
}

bool cache_holds(const fs::path& file, const std::string& identity) {
    const std::vector<std::string> lines = read_cache(file);
    return std::find(lines.begin(), lines.end(), identity) != lines.end();
}

// Keeps `identity` as its kind's one entry.
void cache_keep(const fs::path& file, syntax_kind kind, const std::string& identity) {
    // Two kinds may finish their checks at once; within a process their updates take turns.
    static std::mutex writing;
    std::lock_guard lock(writing);
    const std::string prefix = std::string(kind_name(kind)) + "\t";
    std::vector<std::string> lines = read_cache(file);
    std::erase_if(lines, [&prefix](const std::string& line) { return line.starts_with(prefix); });
    lines.push_back(identity);
    write_cache(file, lines);
}

// One kind the factory tries. Bundle kinds are accepted when they load; script kinds must also
// pass the remembered syntax check of their kind.
struct factory_row {
    std::function<std::shared_ptr<abstract_ruvo_plugin_instance>(const u16string& folder,
                                                                 const u16string& file_name)>
        create;
    std::optional<syntax_kind> check_kind;
    std::function<bool(abstract_ruvo_plugin_instance&)> syntax_check;
    // The row's family when it is known without building an instance.
    std::optional<plugin_family_filter> family;
    // What a script kind's check depends on besides the plug-in: the interpreter command and
    // the runner.
    std::string interpreter = {};
    std::string_view runner = {};
};

template <class Instance>
factory_row script_row(syntax_kind kind, const u16string& interpreter, const u16string& extension,
                       const u16string& module_type, std::string_view runner) {
    factory_row row;
    row.create = [=](const u16string& folder, const u16string& file_name) {
        return std::make_shared<Instance>(folder, file_name, interpreter, extension, module_type,
                                          runner);
    };
    row.check_kind = kind;
    row.family = std::is_base_of_v<ruvo_rt_plugin_instance, Instance>
                     ? plugin_family_filter::rt
                     : plugin_family_filter::direct;
    row.syntax_check = [](abstract_ruvo_plugin_instance& instance) {
        return static_cast<Instance&>(instance).syntax_check();
    };
    row.interpreter.assign(interpreter.begin(), interpreter.end());  // an ASCII command name
    row.runner = runner;
    return row;
}

// The kinds in the order they are tried. A file that could be read as several kinds becomes
// the first that accepts it, so bundles of the newer interface come before older ones and
// direct kinds before RT kinds; bundle kinds join this table in their places.
const std::vector<factory_row>& factory_rows() {
    static const std::vector<factory_row> rows = {
        // 2009 bundles, then 2008 bundles.
        factory_row{[](const u16string& folder, const u16string& file_name) {
                        return std::make_shared<ruvo_plugin_instance_dll2009>(folder, file_name);
                    },
                    std::nullopt, nullptr, plugin_family_filter::direct},
        factory_row{[](const u16string& folder, const u16string& file_name) {
                        return std::make_shared<ruvo_plugin_instance_dll2008>(folder, file_name);
                    },
                    std::nullopt, nullptr, plugin_family_filter::direct},
        script_row<ruvo_plugin_instance_script>(
            syntax_kind::direct_perl, RUVO_PLUGIN_PERL_SCRIPT_RUN_COMMAND_NAME,
            RUVO_PLUGIN_PERL_SCRIPT_EXTENSION_NAME, RUVO_PLUGIN_MODULE_TYPE_PERL, script_perl_code),
        script_row<ruvo_plugin_instance_script>(
            syntax_kind::direct_ruby, RUVO_PLUGIN_RUBY_SCRIPT_RUN_COMMAND_NAME,
            RUVO_PLUGIN_RUBY_SCRIPT_EXTENSION_NAME, RUVO_PLUGIN_MODULE_TYPE_RUBY, script_ruby_code),
        script_row<ruvo_plugin_instance_script>(syntax_kind::direct_python,
                                                RUVO_PLUGIN_PYTHON_SCRIPT_RUN_COMMAND_NAME,
                                                RUVO_PLUGIN_PYTHON_SCRIPT_EXTENSION_NAME,
                                                RUVO_PLUGIN_MODULE_TYPE_PYTHON, script_python_code),
        // RT 2010 bundles.
        factory_row{[](const u16string& folder, const u16string& file_name) {
                        return std::make_shared<ruvo_rt_plugin_instance_dll2010>(folder, file_name);
                    },
                    std::nullopt, nullptr, plugin_family_filter::rt},
        script_row<ruvo_rtplugin_instance_script>(
            syntax_kind::rt_perl, RUVO_PLUGIN_PERL_SCRIPT_RUN_COMMAND_NAME,
            RUVO_PLUGIN_PERL_SCRIPT_EXTENSION_NAME, RUVO_PLUGIN_MODULE_TYPE_PERL,
            script_rt_perl_code),
        script_row<ruvo_rtplugin_instance_script>(
            syntax_kind::rt_ruby, RUVO_PLUGIN_RUBY_SCRIPT_RUN_COMMAND_NAME,
            RUVO_PLUGIN_RUBY_SCRIPT_EXTENSION_NAME, RUVO_PLUGIN_MODULE_TYPE_RUBY,
            script_rt_ruby_code),
        script_row<ruvo_rtplugin_instance_script>(
            syntax_kind::rt_python, RUVO_PLUGIN_PYTHON_SCRIPT_RUN_COMMAND_NAME,
            RUVO_PLUGIN_PYTHON_SCRIPT_EXTENSION_NAME, RUVO_PLUGIN_MODULE_TYPE_PYTHON,
            script_rt_python_code),
    };
    return rows;
}

bool passes_syntax_check(const factory_row& row, abstract_ruvo_plugin_instance& instance,
                         const fs::path& cache_file) {
    const syntax_kind kind = *row.check_kind;
    remembered_check& memory = remembered_checks()[static_cast<std::size_t>(kind)];
    std::lock_guard lock(memory.mutex);
    if (memory.result) {
        return *memory.result;
    }
    const std::string identity =
        cache_file.empty() ? std::string() : cache_identity(kind, row.interpreter, row.runner);
    if (!identity.empty() && cache_holds(cache_file, identity)) {
        memory.result = true;
    } else {
        memory.result = row.syntax_check(instance);
        if (*memory.result && !identity.empty()) {
            cache_keep(cache_file, kind, identity);
        }
    }
    return *memory.result;
}

bool is_accepted(const factory_row& row, abstract_ruvo_plugin_instance& instance,
                 const fs::path& cache_file) {
    if (!instance.is_load()) {
        return false;
    }
    return !row.check_kind || passes_syntax_check(row, instance, cache_file);
}

bool is_of_family(plugin_family_filter wanted, const abstract_ruvo_plugin_instance& instance) {
    if (wanted == plugin_family_filter::any) {
        return true;
    }
    const bool rt = dynamic_cast<const ruvo_rt_plugin_instance*>(&instance) != nullptr;
    return rt == (wanted == plugin_family_filter::rt);
}

}  // namespace

struct setup_ruvo_plugin_instance_factory::impl {
    plugin_family_filter family = plugin_family_filter::any;
    fs::path syntax_check_cache_file;
    // create_instance is constant to its callers but reports through this list.
    mutable std::vector<u16string> load_error_messages;
};

setup_ruvo_plugin_instance_factory::setup_ruvo_plugin_instance_factory(plugin_family_filter family)
    : impl_(std::make_unique<impl>()) {
    impl_->family = family;
}

setup_ruvo_plugin_instance_factory::~setup_ruvo_plugin_instance_factory() = default;

std::shared_ptr<abstract_ruvo_plugin_instance> setup_ruvo_plugin_instance_factory::create_instance(
    const u16string& folder, const u16string& file_name) const {
    impl_->load_error_messages.clear();
    for (const factory_row& row : factory_rows()) {
        if (impl_->family != plugin_family_filter::any && row.family &&
            *row.family != impl_->family) {
            continue;  // another family's kind: not tried, nothing to report
        }
        std::shared_ptr<abstract_ruvo_plugin_instance> instance;
        try {
            instance = row.create(folder, file_name);
            if (!is_of_family(impl_->family, *instance)) {
                continue;
            }
            if (is_accepted(row, *instance, impl_->syntax_check_cache_file)) {
                impl_->load_error_messages.clear();
                return instance;
            }
        } catch (const std::exception&) {
            // A kind that fails this way is refused like one that does not load.
        }
        if (instance) {
            u16string message = instance->get_load_error_message();
            if (!message.empty()) {
                impl_->load_error_messages.push_back(std::move(message));
            }
        }
    }
    return {};
}

std::vector<u16string> setup_ruvo_plugin_instance_factory::get_load_error_messages() const {
    return impl_->load_error_messages;
}

void setup_ruvo_plugin_instance_factory::set_syntax_check_cache_file(
    const std::filesystem::path& cache_file) {
    impl_->syntax_check_cache_file = cache_file;
}

namespace instance_factory_detail {

void forget_syntax_checks_for_testing() {
    for (remembered_check& memory : remembered_checks()) {
        std::lock_guard lock(memory.mutex);
        memory.result.reset();
    }
}

}  // namespace instance_factory_detail

}  // namespace ruvo_plugin
