#pragma once
// What ruvo-plugin does with one plug-in, apart from reading its command line: find its kind,
// load and describe it. Requests run on ruvo_plugin::abandonable_worker.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"

namespace ruvo_plugin_host {

using ruvo_plugin::u16string;

// Which rows of the factory to try.
using ruvo_plugin::plugin_family_filter;

// The plug-in at `path` as the factory builds it, or the reasons it did not.
struct created_plugin {
    std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance> instance;
    std::vector<u16string> load_errors;
};

// Splits `path` into its folder (ending in "/") and its last name, after making it absolute
// (a script runs in the work folder, so a relative path would point elsewhere) and dropping a
// trailing "/" of a bundle folder.
void split_plugin_path(const std::string& path, std::string& folder, std::string& file_name);

// The file in the user's cache folder that keeps successful interpreter checks between runs.
inline constexpr const char* SYNTAX_CHECK_CACHE_FILE_NAME = "syntax_checks";

// Finds the plug-in's kind; successful interpreter checks are kept in the cache file.
created_plugin create_plugin(const u16string& folder, const u16string& file_name,
                             plugin_family_filter family);

// The family's module thread access for `instance`.
std::unique_ptr<ruvo_plugin::module_thread_access> describe_plugin(
    const std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance>& instance);

// Sets the time limit of a script instance's runs (rounded up to 100 ms passes); false when
// the instance is no script.
bool set_script_limit(ruvo_plugin::abstract_ruvo_plugin_instance& instance, std::uint32_t limit_ms);

}  // namespace ruvo_plugin_host
