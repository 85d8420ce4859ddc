#include "plugin_host.hpp"

#include <filesystem>
#include <utility>

#include "ruvo/platform/paths.hpp"
#include "ruvo/plugin_framework/framework.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/rt_instance_script.hpp"

namespace ruvo_plugin_host {

void split_plugin_path(const std::string& path, std::string& folder, std::string& file_name) {
    std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
    std::string text = absolute.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    const std::size_t slash = text.rfind('/');
    folder = text.substr(0, slash + 1);
    file_name = text.substr(slash + 1);
}

created_plugin create_plugin(const u16string& folder, const u16string& file_name,
                             plugin_family_filter family) {
    ruvo_plugin::setup_ruvo_plugin_instance_factory factory(family);
    // Every run is a process of its own: without the kept checks each would start the
    // interpreter twice.
    if (const std::filesystem::path cache = ruvo_plugin::paths::cache_folder(); !cache.empty()) {
        factory.set_syntax_check_cache_file(cache / SYNTAX_CHECK_CACHE_FILE_NAME);
    }
    created_plugin result;
    result.instance = factory.create_instance(folder, file_name);
    if (!result.instance) {
        result.load_errors = factory.get_load_error_messages();
    }
    return result;
}

std::unique_ptr<ruvo_plugin::module_thread_access> describe_plugin(
    const std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance>& instance) {
    if (dynamic_cast<const ruvo_plugin::ruvo_rt_plugin_instance*>(instance.get()) != nullptr) {
        return ruvo_plugin::rt_plugin_framework::get_instance().create_module_thread_access(
            instance);
    }
    return ruvo_plugin::direct_plugin_framework::get_instance().create_module_thread_access(
        instance);
}

bool set_script_limit(ruvo_plugin::abstract_ruvo_plugin_instance& instance,
                      std::uint32_t limit_ms) {
    const int passes = static_cast<int>((static_cast<std::uint64_t>(limit_ms) + 99) / 100);
    if (auto* script = dynamic_cast<ruvo_plugin::ruvo_plugin_instance_script*>(&instance)) {
        script->set_run_pass_limit(passes);
        return true;
    }
    if (auto* script = dynamic_cast<ruvo_plugin::ruvo_rtplugin_instance_script*>(&instance)) {
        script->set_run_pass_limit(passes);
        return true;
    }
    return false;
}

}  // namespace ruvo_plugin_host
