#pragma once
// Reads the installed-plug-in entries of the four setup domains back into records, and the
// matching rules between records.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/platform/preference_store.hpp"
#include "ruvo/setup_tool/setup_info_records.hpp"
#include "ruvo/setup_tool/setup_model.hpp"
#include "ruvo/setup_tool/uninstall_info_records.hpp"

namespace ruvo_plugin::setup {

// All four domains, whatever the model; duplicates (same plugin_path + plugin_name) merged into
// the first. Never throws: a failure ends the reading with what was collected.
std::vector<std::shared_ptr<ruvo_plugin_module_uninstall_info>> read_plugin_uninstall_info_list(
    const setup_model& model);

// prefix + each element; a ".py" element (any case) also gives its ".pyc" beside it. Empty for
// a missing value or one that is not an array.
std::vector<std::u16string> convert_array_of_string(const preference_value* array,
                                                    const std::u16string& prefix);

// Two installed records describe the same plug-in: equal plugin_path + plugin_name.
class module_uninstall_info_functor {
public:
    explicit module_uninstall_info_functor(const ruvo_plugin_module_uninstall_info& record)
        : record_(record) {}
    bool operator()(const ruvo_plugin_module_uninstall_info& other) const;

private:
    const ruvo_plugin_module_uninstall_info& record_;
};

// An installed record is this setup record's plug-in: its plugin_name equals plugin_file_name.
class module_info_functor {
public:
    explicit module_info_functor(const ruvo_plugin_module_setup_info& record) : record_(record) {}
    bool operator()(const ruvo_plugin_module_uninstall_info& installed) const;

private:
    const ruvo_plugin_module_setup_info& record_;
};

// The unique id to store for an RT plug-in being installed.
std::uint32_t get_setup_plugin_unique_id(const ruvo_plugin_rt_module_setup_info& info);

}  // namespace ruvo_plugin::setup
