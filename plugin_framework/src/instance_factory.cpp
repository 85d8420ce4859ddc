#include "ruvo/plugin_framework/instance_factory.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "ruvo/plugin_framework/instance_dll2008.hpp"
#include "ruvo/plugin_framework/instance_dll2009.hpp"
#include "ruvo/plugin_framework/instance_dll2010.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/rt_instance_script.hpp"
#include "ruvo/plugin_framework/script_language.hpp"
#include "syntax_check_cache.hpp"

namespace ruvo_plugin {

namespace {

// The script kinds whose syntax check is remembered: one per language and family.
constexpr std::size_t SCRIPT_KIND_COUNT = SCRIPT_LANGUAGES.size() * 2;

struct script_kind {
    const script_language* language;
    script_family family;

    std::size_t index() const {
        return static_cast<std::size_t>(language - SCRIPT_LANGUAGES.data()) * 2 +
               (family == script_family::rt ? 1 : 0);
    }
};

// A check starts an interpreter and may take a minute, so its result stands for the rest of the
// process. The lock makes a concurrent first use wait for the one check instead of repeating it.
struct remembered_check {
    std::mutex mutex;
    std::optional<bool> result;
};

std::array<remembered_check, SCRIPT_KIND_COUNT>& remembered_checks() {
    static std::array<remembered_check, SCRIPT_KIND_COUNT> checks;
    return checks;
}

// One kind the factory tries. Bundle kinds are accepted when they load; script kinds must also
// pass the remembered syntax check of their kind.
struct factory_row {
    std::function<std::shared_ptr<abstract_ruvo_plugin_instance>(const u16string& folder,
                                                                 const u16string& file_name)>
        create;
    std::optional<script_kind> check_kind;
    std::function<bool(abstract_ruvo_plugin_instance&)> syntax_check;
    // The row's family when it is known without building an instance.
    std::optional<plugin_family_filter> family;
    // What a script kind's check depends on besides the plug-in: the interpreter command and
    // the runner.
    std::string interpreter = {};
    std::string_view runner = {};
};

template <class Instance>
factory_row script_row(const script_language& language) {
    constexpr script_family family = std::is_base_of_v<ruvo_rt_plugin_instance, Instance>
                                         ? script_family::rt
                                         : script_family::direct;
    factory_row row;
    row.create = [&language](const u16string& folder, const u16string& file_name) {
        return std::make_shared<Instance>(folder, file_name, language);
    };
    row.check_kind = script_kind{&language, family};
    row.family =
        family == script_family::rt ? plugin_family_filter::rt : plugin_family_filter::direct;
    row.syntax_check = [](abstract_ruvo_plugin_instance& instance) {
        return static_cast<Instance&>(instance).syntax_check();
    };
    row.interpreter.assign(language.command.begin(), language.command.end());  // ASCII
    row.runner = *language.runner(family).code;
    return row;
}

// The kinds in the order they are tried. A file that could be read as several kinds becomes
// the first that accepts it, so bundles of the newer interface come before older ones and
// direct kinds before RT kinds; bundle kinds join this table in their places.
const std::vector<factory_row>& factory_rows() {
    static const std::vector<factory_row> rows = [] {
        std::vector<factory_row> table = {
            // 2009 bundles, then 2008 bundles.
            factory_row{[](const u16string& folder, const u16string& file_name) {
                            return std::make_shared<ruvo_plugin_instance_dll2009>(folder,
                                                                                  file_name);
                        },
                        std::nullopt, nullptr, plugin_family_filter::direct},
            factory_row{[](const u16string& folder, const u16string& file_name) {
                            return std::make_shared<ruvo_plugin_instance_dll2008>(folder,
                                                                                  file_name);
                        },
                        std::nullopt, nullptr, plugin_family_filter::direct},
        };
        for (const script_language& language : SCRIPT_LANGUAGES) {
            table.push_back(script_row<ruvo_plugin_instance_script>(language));
        }
        // RT 2010 bundles.
        table.push_back(factory_row{[](const u16string& folder, const u16string& file_name) {
                                        return std::make_shared<ruvo_rt_plugin_instance_dll2010>(
                                            folder, file_name);
                                    },
                                    std::nullopt, nullptr, plugin_family_filter::rt});
        for (const script_language& language : SCRIPT_LANGUAGES) {
            table.push_back(script_row<ruvo_rtplugin_instance_script>(language));
        }
        return table;
    }();
    return rows;
}

namespace fs = std::filesystem;

bool passes_syntax_check(const factory_row& row, abstract_ruvo_plugin_instance& instance,
                         const fs::path& cache_file) {
    const script_kind kind = *row.check_kind;
    remembered_check& memory = remembered_checks()[kind.index()];
    const std::string name = script_kind_name(*kind.language, kind.family);
    std::lock_guard lock(memory.mutex);
    if (memory.result) {
        return *memory.result;
    }
    const std::string identity =
        cache_file.empty() ? std::string()
                           : syntax_check_cache::identity(name, row.interpreter, row.runner);
    if (!identity.empty() && syntax_check_cache::holds(cache_file, identity)) {
        memory.result = true;
    } else {
        memory.result = row.syntax_check(instance);
        if (*memory.result && !identity.empty()) {
            syntax_check_cache::keep(cache_file, name, identity);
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
    return instance.family() ==
           (wanted == plugin_family_filter::rt ? plugin_family::rt : plugin_family::direct);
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
