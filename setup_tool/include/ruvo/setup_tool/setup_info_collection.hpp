#pragma once
// Reads a setup package: its setup-info documents, one record per plug-in entry, each plug-in
// loaded once to learn its name, description, copyright and kind.

#include <set>
#include <string>
#include <vector>

#include "ruvo/setup_tool/setup_info_records.hpp"
#include "ruvo/setup_tool/setup_model.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"

namespace ruvo_plugin::setup {

struct module_setup_info_array {
    std::vector<setup_info_ptr> setup_infos;  // document order
    int loaded_count = 0;
    std::set<std::u16string> load_errors;  // sorted, no duplicates
};

// Throws std::runtime_error with the collection's failure texts (a document that does not
// parse, a folder or file named twice, a folder "..", a name holding "/") and passes on the
// exceptions of what it calls.
module_setup_info_array get_module_setup_info_array(const setup_bundle& bundle,
                                                    const setup_model& model);

}  // namespace ruvo_plugin::setup
