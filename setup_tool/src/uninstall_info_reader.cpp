/*
 * Reads the installed plug-in records kept in the system-scope preferences of the known setup
 * domains. Each entry becomes an uninstall record holding its files, folders, ids and the
 * preference keys it came from. Entries with the same plug-in path and name, even under different
 * domains, merge into one record, so one removal can clear every key. The old domain keeps its
 * file lists in an install_items dictionary, two of them relative to fixed folders, while the
 * other domains keep full paths under their own keys. get_setup_plugin_unique_id uses the merged
 * list to reuse or allot an RT plug-in's number.
 */
#include "ruvo/setup_tool/uninstall_info_reader.hpp"

#include <algorithm>

#include "ruvo/manager_prefs/manager_preference_access.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/setup_tool/privileged_operations.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"

namespace ruvo_plugin::setup {

namespace {

// Entries under this one domain use the older layout: an install_items dictionary of file lists
// and no folder list.
constexpr const char16_t* OLD_DOMAIN = u"com.tessaly.ruvo21.PluginManager";

using string_encode::to_u16;
using string_encode::to_utf8;

// Gives empty text both for a missing key and for a value that is not a string.
std::u16string string_of(const preference_value::dictionary& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end()) {
        return {};
    }
    const std::string* text = found->second.as_string();
    return text ? to_u16(*text) : std::u16string();
}

// The pointer refers into entry, so it stays valid only while that dictionary lives.
const preference_value* value_of(const preference_value::dictionary& entry, const char* key) {
    const auto found = entry.find(key);
    return found == entry.end() ? nullptr : &found->second;
}

void append(std::vector<std::u16string>& to, const std::vector<std::u16string>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Prefixes each item. A .py item, matched without regard to case after the last '/', also yields
// its .pyc sibling, so prefix "/p/" with "lib/a.Py" gives "/p/lib/a.Py" and "/p/lib/a.pyc". A dot
// before the last slash, as in "x.py/run", adds nothing. A non-string item still adds the bare
// prefix, and a null or non-array value gives an empty list.
std::vector<std::u16string> convert_array_of_string(const preference_value* array,
                                                    const std::u16string& prefix) {
    std::vector<std::u16string> list;
    const preference_value::array* items = array ? array->as_array() : nullptr;
    if (!items) {
        return list;
    }
    for (const auto& item : *items) {
        const std::string* text = item.as_string();
        const std::u16string element = text ? to_u16(*text) : std::u16string();
        list.push_back(prefix + element);
        const auto dot = element.rfind(u'.');
        const auto slash = element.rfind(u'/');
        if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) &&
            utility::toupper_string(element.substr(dot + 1)) == u"PY") {
            list.push_back(prefix + element.substr(0, dot + 1) + u"pyc");
        }
    }
    return list;
}

// Two records are the same plug-in when folder plus file name match exactly, case included.
bool module_uninstall_info_functor::operator()(
    const ruvo_plugin_module_uninstall_info& other) const {
    return record_.plugin_path + record_.plugin_name == other.plugin_path + other.plugin_name;
}

// Matches an installed record against a setup record by file name alone.
bool module_info_functor::operator()(const ruvo_plugin_module_uninstall_info& installed) const {
    return installed.plugin_name == record_.plugin_file_name;
}

// Each domain's plugin_setup_info dictionary yields one candidate record per key, read in the
// dictionary's order.
std::vector<std::shared_ptr<ruvo_plugin_module_uninstall_info>> read_plugin_uninstall_info_list(
    const setup_model&) {
    std::vector<std::shared_ptr<ruvo_plugin_module_uninstall_info>> result;
    try {
        // General domains come first, then RT ones.
        std::vector<std::u16string> domains = get_all_version_application_id_array(
            APPLICATION_ID_SETUP_ALL_ARR, std::size(APPLICATION_ID_SETUP_ALL_ARR));
        const std::vector<std::u16string> rt_domains = get_all_version_application_id_array(
            APPLICATION_ID_SETUP_ALL_RT_ARR, std::size(APPLICATION_ID_SETUP_ALL_RT_ARR));
        domains.insert(domains.end(), rt_domains.begin(), rt_domains.end());

        auto& store = preference_store::shared();
        for (const auto& domain : domains) {
            const std::string domain_name = to_utf8(domain);
            // A domain counts as RT when the RT list holds it, even if the general list holds it
            // too.
            const bool rt =
                std::find(rt_domains.begin(), rt_domains.end(), domain) != rt_domains.end();
            store.synchronize(domain_name, preference_scope::system);
            const std::optional<preference_value> value =
                store.copy_value("plugin_setup_info", domain_name, preference_scope::system);
            const preference_value::dictionary* entries = value ? value->as_dictionary() : nullptr;
            if (!entries || entries->empty()) {
                continue;
            }
            for (const auto& [key, entry_value] : *entries) {
                // An empty key ends all of this domain's remaining entries, not just this one.
                if (key.empty()) {
                    break;
                }
                // The model picks the concrete record type, and the dynamic_cast below relies on
                // it to find RT records.
                std::shared_ptr<ruvo_plugin_module_uninstall_info> record(
                    rt ? get_rt_setup_model().create_module_uninstall_info()
                       : get_direct_setup_model().create_module_uninstall_info());
                const preference_value::dictionary* entry = entry_value.as_dictionary();
                if (!entry) {
                    continue;
                }
                record->plugin_path = string_of(*entry, "plugin_path");
                record->plugin_name = string_of(*entry, "plugin_name");
                record->plugin_data_name = string_of(*entry, "plugin_data_name");
                record->plugin_data_description = string_of(*entry, "plugin_data_description");
                record->plugin_data_copyright = string_of(*entry, "plugin_data_copyright");
                // An empty nubrel value adds no id.
                if (std::u16string id = string_of(*entry, "nubrel"); !id.empty()) {
                    record->nubrel_ids.push_back(std::move(id));
                }
                // Old-domain plug-in files are relative to the direct plug-in folder, which is
                // only looked up here and not created. Receipts are relative to the receipts
                // folder, and other paths are used as given. If the local library folder is
                // missing, that lookup throws, which ends the whole read with what was gathered so
                // far.
                if (domain == OLD_DOMAIN) {
                    const preference_value* items = value_of(*entry, "install_items");
                    const preference_value::dictionary* lists =
                        items ? items->as_dictionary() : nullptr;
                    if (lists) {
                        append(record->install_files,
                               convert_array_of_string(
                                   value_of(*lists, "plugin_files"),
                                   get_plugin_setup_path(
                                       false,
                                       std::make_shared<ruvo_plugin_direct_module_setup_info>())));
                        append(record->install_files,
                               convert_array_of_string(value_of(*lists, "receipts_files"),
                                                       get_setup_receipts_path()));
                        append(record->install_files,
                               convert_array_of_string(value_of(*lists, "OTHER_FILE_PATHS"), u""));
                    }
                } else {
                    record->install_files = convert_array_of_string(
                        value_of(*entry, "install_file_sort_by_tree_deep"), u"");
                }
                if (auto* rt_record =
                        dynamic_cast<ruvo_plugin_rt_module_uninstall_info*>(record.get())) {
                    if (const preference_value* id = value_of(*entry, "unique_id")) {
                        // An id is taken only when it fits in 32 bits; a larger value or a
                        // non-number leaves the record's own value.
                        if (auto number = id->as_uint64(); number && *number <= UINT32_MAX) {
                            rt_record->unique_id = static_cast<std::uint32_t>(*number);
                        }
                    }
                }
                // Old-domain records get no folder list.
                if (domain != OLD_DOMAIN) {
                    record->install_folders = convert_array_of_string(
                        value_of(*entry, "install_folder_sort_by_tree_deep"), u"");
                }
                // An entry naming neither files nor folders has nothing to remove, so it is
                // dropped before it can join a merge.
                if (record->install_files.empty() && record->install_folders.empty()) {
                    continue;
                }
                // Falls back to the file name, so the record always has a name to show.
                if (record->plugin_data_name.empty()) {
                    record->plugin_data_name = record->plugin_name;
                }
                // Each record starts with the one (domain, key) pair it was read from; the merge
                // below gathers the others.
                record->setup_info_keys.emplace_back(domain, to_u16(key));

                const module_uninstall_info_functor same(*record);
                const auto found = std::find_if(result.begin(), result.end(),
                                                [&](const auto& known) { return same(*known); });
                // Merging concatenates the lists without removing repeats and keeps the first
                // record's names and ids.
                if (found != result.end()) {
                    append((*found)->install_files, record->install_files);
                    append((*found)->install_folders, record->install_folders);
                    (*found)->setup_info_keys.push_back(record->setup_info_keys.front());
                } else {
                    result.push_back(std::move(record));
                }
            }
        }
    } catch (...) {
        // What was read so far stands.
    }
    return result;
}

// Reuses the number of an installed RT plug-in whose file name and display name both match without
// regard to case; otherwise it allots a new number. With ids {3, 7} the new number is 8. When all
// ids are 0, or the largest is 4096 or more, the lowest unused number from 1 to 4095 is taken, so
// {0} gives 1 and {1, 2, 5000} gives 3. Only when every number from 1 to 4095 is taken does it
// return 4096.
std::uint32_t get_setup_plugin_unique_id(const ruvo_plugin_rt_module_setup_info& info) {
    const auto installed = read_plugin_uninstall_info_list(get_rt_setup_model());
    // No installed records at all means number 1.
    if (installed.empty()) {
        return 1;
    }
    std::vector<std::uint32_t> ids;
    for (const auto& record : installed) {
        const auto* rt = dynamic_cast<const ruvo_plugin_rt_module_uninstall_info*>(record.get());
        if (!rt) {
            continue;
        }
        if (utility::toupper_string(rt->plugin_name) ==
                utility::toupper_string(info.plugin_file_name) &&
            utility::toupper_string(rt->plugin_data_name) ==
                utility::toupper_string(info.plugin_data_name)) {
            return rt->unique_id;
        }
    }
    for (const auto& record : installed) {
        if (const auto* rt =
                dynamic_cast<const ruvo_plugin_rt_module_uninstall_info*>(record.get())) {
            ids.push_back(rt->unique_id);
        }
    }
    // The largest id plus one is used only while it stays below 4096 and at least one id is above
    // zero.
    if (!ids.empty()) {
        const std::uint32_t max = *std::max_element(ids.begin(), ids.end());
        const bool some_above_zero =
            std::any_of(ids.begin(), ids.end(), [](std::uint32_t id) { return id > 0; });
        if (some_above_zero && max < 4096) {
            return max + 1;
        }
    }
    for (std::uint32_t candidate = 1; candidate < 4096; ++candidate) {
        if (std::find(ids.begin(), ids.end(), candidate) == ids.end()) {
            return candidate;
        }
    }
    return 4096;
}

}  // namespace ruvo_plugin::setup
