/*
 * Implements the Direct family's access to the plug-in manager's preferences through the shared
 * preference store. Settings come from the newest versioned user domain that has any keys. They
 * are checked against the key-name table and carried forward into the current domain. The plug-in
 * list is read from the first user list domain that holds one and is written to the first domain.
 * Installed-plug-in entries are gathered from every system setup domain and sorted. Each read
 * synchronizes its domain first, and every entry's module path is resolved to an existing absolute
 * file; entries whose module is missing are dropped.
 */
#include "ruvo/manager_prefs/manager_preference_access.hpp"

#include <climits>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <typeinfo>

#include "ruvo/manager_prefs/vmk_key_access.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/platform/string_encode.hpp"

namespace ruvo_plugin {

namespace {

using dictionary = preference_value::dictionary;

// The key-name table that validates the candidate-change key.
constexpr std::uint32_t MANAGER_KEY_TABLE_KIND = 0;
// Versions whose default candidate-change key was tab; their tab is not carried forward.
constexpr const char16_t* TAB_DEFAULT_DOMAINS[] = {
    u"com.tessaly.ruvo23.PluginManager",
    u"com.tessaly.ruvo22.PluginManager",
    u"com.tessaly.ruvo21.PluginManager",
};

using string_encode::to_u16;
using string_encode::to_utf8;

preference_store& store() {
    return preference_store::shared();
}

// Reads one key after synchronising its domain, so that what another process wrote is seen.
std::optional<preference_value> read_synchronized(const std::u16string& domain, const char* key,
                                                  preference_scope scope) {
    const std::string name = to_utf8(domain);
    store().synchronize(name, scope);
    return store().copy_value(key, name, scope);
}

std::optional<std::uint32_t> as_uint32(const preference_value& value) {
    auto number = value.as_uint64();
    // Values that are not unsigned integers, or that need more than 32 bits, give nullopt, so the
    // caller keeps its default; for example, 4294967296 is rejected.
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*number);
}

// A string value as text; anything else as the empty text.
std::u16string text_of(const dictionary& entry, const char* key) {
    auto found = entry.find(key);
    if (found == entry.end() || !found->second.as_string()) {
        return {};
    }
    return to_u16(*found->second.as_string());
}

std::optional<bool> bool_of(const dictionary& entry, const char* key) {
    auto found = entry.find(key);
    // A missing key gives nullopt; otherwise the result is whatever as_bool yields for the stored
    // value.
    return found == entry.end() ? std::nullopt : found->second.as_bool();
}

std::uint32_t checked_key_code(std::uint32_t code) {
    // A code that table 0 does not hold is replaced by Ctrl+0, 0x1030.
    return vmk_key_access::getInstance(MANAGER_KEY_TABLE_KIND)->is_vmk_key(code)
               ? code
               : VMK_DEFAULT_PLUGIN_CANDIDATE_CHANGE_KEY;
}

// A Direct entry from a "plugin" or installed-plug-in dictionary; null when its module does
// not exist.
std::shared_ptr<const ruvo_plugin_module_info> make_entry(const dictionary& entry,
                                                          bool with_position) {
    auto info = std::make_shared<ruvo_direct_plugin_module_info>();
    std::u16string folder = text_of(entry, PREF_KEY_PLUGIN_PATH);
    std::u16string file_name = text_of(entry, PREF_KEY_PLUGIN_NAME);
    // A flag that is missing or not a boolean keeps the default of a freshly built entry.
    if (auto enabled = bool_of(entry, PREF_KEY_PLUGIN_ENABLE)) {
        info->set_enabled(*enabled);
    }
    if (auto only = bool_of(entry, PREF_KEY_ONLY_INDIVIDUAL_RUN)) {
        info->set_only_individual_run(*only);
    }
    if (with_position) {
        // Stored as an unsigned number; -1 written as a signed one reads the same.
        if (auto found = entry.find(PREF_KEY_ADD_POSITION); found != entry.end()) {
            if (auto number = found->second.as_int64();
                number && *number >= std::numeric_limits<std::int32_t>::min() &&
                *number <= std::numeric_limits<std::uint32_t>::max()) {
                // The range check admits INT32_MIN through UINT32_MAX, and the double cast wraps
                // the upper half. For example, 4294967295 becomes -1, the same as a stored -1.
                // Out-of-range values leave the position unset.
                info->set_insertion_position(
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(*number)));
            }
        }
    }
    // Resolution comes last so that an entry whose module does not exist is dropped. On success,
    // folder and file_name now hold the resolved spelling.
    if (!makeFilePath(folder, file_name)) {
        return nullptr;
    }
    info->set_module_folder(folder);
    info->set_module_file_name(file_name);
    return info;
}

}  // namespace

std::u16string get_existing_latest_version_user_pref_application_id(
    const std::u16string& default_domain, const std::vector<std::u16string>& domains) {
    for (const auto& domain : domains) {
        const std::string name = to_utf8(domain);
        store().synchronize(name, preference_scope::user);
        // The first domain with any key at all wins, whatever those keys are.
        if (!store().copy_key_list(name, preference_scope::user).empty()) {
            return domain;
        }
    }
    return default_domain;
}

bool makeFilePath(std::u16string& folder, std::u16string& file_name) {
    // An empty file name fails before the file system is touched.
    if (file_name.empty()) {
        return false;
    }
    std::string path = to_utf8(folder);
    const std::string name = to_utf8(file_name);
    // Non-empty text that converts to empty UTF-8 is treated as a failed conversion.
    if ((path.empty() && !folder.empty()) || name.empty()) {
        return false;
    }
    // An empty folder leaves a bare name, which realpath resolves against the current working
    // directory.
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
    // With a null buffer, realpath allocates the result, which must be released with free. It
    // fails when the path does not exist.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        return false;
    }
    const std::string absolute(resolved);
    std::free(resolved);
    // The split happens after the last slash; for example, "/opt/plugins/a.bundle" becomes
    // "/opt/plugins/" and "a.bundle".
    const auto slash = absolute.rfind('/');
    if (slash == std::string::npos || slash + 1 == absolute.size()) {
        return false;  // the root folder has no name to split off
    }
    std::u16string new_folder = to_u16(absolute.substr(0, slash + 1));
    std::u16string new_name = to_u16(absolute.substr(slash + 1));
    if (new_folder.empty() || new_name.empty()) {
        return false;
    }
    folder = std::move(new_folder);
    file_name = std::move(new_name);
    return true;
}

manager_preference_access::~manager_preference_access() = default;

bool manager_preference_access::ruvo_plugin_info_compare::operator()(
    const std::shared_ptr<const ruvo_plugin_module_info>& left,
    const std::shared_ptr<const ruvo_plugin_module_info>& right) const {
    if (!left || !right) {
        // Null sorts before non-null, and two nulls compare equal, which keeps the ordering strict
        // and weak.
        return !left && right;
    }
    // char16_t is unsigned, so this compares code units as unsigned numbers, prefix first.
    return left->get_module_folder() + left->get_module_file_name() <
           right->get_module_folder() + right->get_module_file_name();
}

std::shared_ptr<manager_preference_data> direct_manager_preference_access::read_manager_preference()
    const {
    const std::u16string domain = get_existing_latest_version_user_pref_application_id(
        APPLICATION_ID_CURRENT_USER_PREF, APPLICATION_ID_USER_PREF_ALL_ARR,
        std::size(APPLICATION_ID_USER_PREF_ALL_ARR));
    const std::string name = to_utf8(domain);
    store().synchronize(name, preference_scope::user);
    // The whole domain is copied once, and each key below is then taken from it only when present
    // and of the right kind.
    const dictionary settings = store().copy_domain(name, preference_scope::user);

    auto record = std::make_shared<direct_manager_preference_data>();
    if (auto found = settings.find(PREF_KEY_AUTOMATICALLY_DISPLAYED_CANDIDATE);
        found != settings.end()) {
        if (auto flag = found->second.as_bool()) {
            record->set_automatically_displayed_candidate(*flag);
        }
    }
    if (auto found = settings.find(PREF_KEY_PLUGIN_CANDIDATE_CHANGE); found != settings.end()) {
        if (auto code = as_uint32(found->second)) {
            record->set_key_plugin_candidate_change(*code);
        }
    }
    for (int number = 1; number <= direct_manager_preference_data::KEY_PLUGIN_NAME_COUNT;
         ++number) {
        // Key names that are not strings keep their empty default.
        if (auto found = settings.find(PREF_KEY_PLUGIN_NAMES[number - 1]);
            found != settings.end() && found->second.as_string()) {
            record->set_key_plugin_name(number, to_u16(*found->second.as_string()));
        }
    }
    // Checked after reading, so a stored code outside the key table becomes Ctrl+0.
    record->set_key_plugin_candidate_change(
        checked_key_code(record->get_key_plugin_candidate_change()));

    // Only settings found in an older domain are written forward; reading the current domain never
    // writes.
    if (domain != APPLICATION_ID_CURRENT_USER_PREF) {
        if (record->get_key_plugin_candidate_change() == VMK_TAB_KEY) {
            // Tab is replaced only when the settings came from versions 21 to 23, where it was the
            // default. Tab stored by version 24 or later is kept.
            for (const char16_t* old : TAB_DEFAULT_DOMAINS) {
                if (domain == old) {
                    record->set_key_plugin_candidate_change(
                        VMK_DEFAULT_PLUGIN_CANDIDATE_CHANGE_KEY);
                }
            }
        }
        try {
            save_manager_preference(record);
        } catch (const std::runtime_error&) {
            // The settings stay valid for this run; the next read tries the carry-forward again.
        }
    }
    return record;
}

void direct_manager_preference_access::save_manager_preference(
    const std::shared_ptr<const manager_preference_data>& record) const {
    if (!record) {
        // A null record throws std::invalid_argument before anything is written.
        throw std::invalid_argument(
            "direct_manager_preference_access::save_manager_preference() : no record");
    }
    // A dynamic_cast on a reference throws std::bad_cast for any other record type.
    const auto& data = dynamic_cast<const direct_manager_preference_data&>(*record);
    dictionary settings;
    settings.emplace(PREF_KEY_AUTOMATICALLY_DISPLAYED_CANDIDATE,
                     data.is_automatically_displayed_candidate());
    // Checked again on write, so a code outside the table is stored as Ctrl+0.
    settings.emplace(PREF_KEY_PLUGIN_CANDIDATE_CHANGE,
                     checked_key_code(data.get_key_plugin_candidate_change()));
    for (int number = 1; number <= direct_manager_preference_data::KEY_PLUGIN_NAME_COUNT;
         ++number) {
        // Each of the five name keys is written, empty names included.
        settings.emplace(PREF_KEY_PLUGIN_NAMES[number - 1],
                         to_utf8(data.get_key_plugin_name(number)));
    }
    // One locked write for all keys, so that a reader never sees half the settings.
    store().merge_domain(settings, to_utf8(APPLICATION_ID_CURRENT_USER_PREF),
                         preference_scope::user);
}

manager_preference_access::module_info_list
direct_manager_preference_access::read_plugin_info_list() const {
    module_info_list result;
    for (const char16_t* domain : APPLICATION_ID_USER_ALL_ARR) {
        // Domains are tried in order; a domain without the "plugin" key passes the choice to the
        // next one.
        auto value = read_synchronized(domain, PREF_KEY_PLUGIN, preference_scope::user);
        if (!value) {
            continue;
        }
        // The first domain that has a list decides, even when its list is unusable.
        const auto* items = value->as_array();
        if (!items) {
            return result;
        }
        // The cap counts stored positions, so of 150 items only the first 100 are examined. Items
        // skipped within those 100 still use up positions.
        const std::size_t count = std::min(items->size(), MAX_PLUGIN_LIST_COUNT);
        for (std::size_t i = 0; i < count; ++i) {
            // Items that are not dictionaries, or whose module cannot be resolved, are left out.
            if (const auto* entry = (*items)[i].as_dictionary()) {
                if (auto info = make_entry(*entry, false)) {
                    result.push_back(std::move(info));
                }
            }
        }
        return result;
    }
    return result;
}

manager_preference_access::module_info_list
direct_manager_preference_access::read_plugin_setup_info_list() const {
    module_info_list result;
    try {
        // Once an exception is thrown, later domains are not read.
        for (const char16_t* domain : APPLICATION_ID_SETUP_ALL_ARR) {
            auto value =
                read_synchronized(domain, PREF_KEY_PLUGIN_SETUP_INFO, preference_scope::system);
            const auto* entries = value ? value->as_dictionary() : nullptr;
            if (!entries) {
                continue;
            }
            for (const auto& [key, entry] : *entries) {
                // Every entry is keyed by its module's file name; a nameless one is skipped.
                if (key.empty()) {
                    continue;
                }
                if (const auto* fields = entry.as_dictionary()) {
                    if (auto info = make_entry(*fields, true)) {
                        result.push_back(std::move(info));
                    }
                }
            }
        }
    } catch (const std::exception&) {
        // What was read so far is still good.
    }
    // Entries are not merged, so a module listed in two domains appears twice. The stable sort
    // keeps those copies in domain order.
    std::stable_sort(result.begin(), result.end(), ruvo_plugin_info_compare());
    return result;
}

void direct_manager_preference_access::save_plugin_info_list(const module_info_list& list) const {
    preference_value::array items;
    for (const auto& info : list) {
        if (!info) {
            continue;
        }
        const std::u16string folder = info->get_module_folder();
        const std::u16string file_name = info->get_module_file_name();
        std::string path = to_utf8(folder);
        std::string name = to_utf8(file_name);
        // Entries whose folder or name cannot be converted to UTF-8 are left out of the stored
        // array.
        if ((path.empty() && !folder.empty()) || (name.empty() && !file_name.empty())) {
            continue;  // not representable as text
        }
        items.emplace_back(dictionary{
            {PREF_KEY_PLUGIN_PATH, std::move(path)},
            {PREF_KEY_PLUGIN_NAME, std::move(name)},
            {PREF_KEY_PLUGIN_ENABLE, info->is_enabled()},
            {PREF_KEY_ONLY_INDIVIDUAL_RUN, info->is_only_individual_run()},
        });
    }
    dictionary values;
    values.emplace(PREF_KEY_PLUGIN_COUNT, static_cast<std::uint32_t>(list.size()));
    values.emplace(PREF_KEY_PLUGIN, std::move(items));
    // Only the first list domain is written. Because read_plugin_info_list checks that domain
    // first, the list saved here is the one read back.
    store().merge_domain(values, to_utf8(APPLICATION_ID_USER_ALL_ARR[0]), preference_scope::user);
}

std::shared_ptr<manager_preference_data>
direct_manager_preference_access::get_existing_latest_version_pref() const {
    return nullptr;
}

}  // namespace ruvo_plugin
