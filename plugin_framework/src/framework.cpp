/*
 * Supplies the two framework variants, direct and rt, each as a single shared object with its own
 * setup message texts and its own kind of module-thread access. plugin_framework_for chooses
 * between them by family.
 */
#include "ruvo/plugin_framework/framework.hpp"

namespace ruvo_plugin {

const char* direct_plugin_strings::get_message_to_release_plugin() const {
    return "[Setup => PluginManager] message for release plugin";
}
const char* direct_plugin_strings::get_message_to_update_plugin_list() const {
    return "[Setup => PluginManager] message for update plugin list";
}

const char* rt_plugin_strings::get_message_to_release_plugin() const {
    return "[Setup => rt_PluginManager] message for release plugin";
}
const char* rt_plugin_strings::get_message_to_update_plugin_list() const {
    return "[Setup => rt_PluginManager] message for update plugin list";
}

const direct_plugin_framework& direct_plugin_framework::get_instance() {
    // A function-local static is built once, in a thread-safe way, on the first call, and lasts
    // until the program ends.
    static const direct_plugin_framework instance;
    return instance;
}

std::unique_ptr<module_thread_access> direct_plugin_framework::create_module_thread_access(
    const std::shared_ptr<abstract_ruvo_plugin_instance>& instance) const {
    // Each call makes a new access object that shares ownership of the instance.
    return std::make_unique<direct_module_thread_access>(instance);
}

const rt_plugin_framework& rt_plugin_framework::get_instance() {
    static const rt_plugin_framework instance;
    return instance;
}

std::unique_ptr<module_thread_access> rt_plugin_framework::create_module_thread_access(
    const std::shared_ptr<abstract_ruvo_plugin_instance>& instance) const {
    return std::make_unique<rt_module_thread_access>(instance);
}

const plugin_framework& plugin_framework_for(plugin_family family) {
    // Every family other than rt gets the direct framework.
    if (family == plugin_family::rt) {
        return rt_plugin_framework::get_instance();
    }
    return direct_plugin_framework::get_instance();
}

}  // namespace ruvo_plugin
