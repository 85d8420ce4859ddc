#pragma once
// Reading and writing the plug-in manager's preferences: its settings (carried forward from
// older product versions), its plug-in list and the installed-plug-in entries that the setup
// tool writes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/manager_prefs/manager_preference_data.hpp"
#include "ruvo/manager_prefs/plugin_module_info.hpp"

namespace ruvo_plugin {

// Settings domains of the manager, newest first; only the first is ever written.
inline constexpr const char16_t* APPLICATION_ID_USER_PREF_ALL_ARR[] = {
    u"com.tessaly.ruvo30.PluginManager", u"com.tessaly.ruvo29.PluginManager",
    u"com.tessaly.ruvo28.PluginManager", u"com.tessaly.ruvo27.PluginManager",
    u"com.tessaly.ruvo26.PluginManager", u"com.tessaly.ruvo25.PluginManager",
    u"com.tessaly.ruvo24.PluginManager", u"com.tessaly.ruvo23.PluginManager",
    u"com.tessaly.ruvo22.PluginManager", u"com.tessaly.ruvo21.PluginManager",
};
// Domains of the manager's plug-in list, the current one first.
inline constexpr const char16_t* APPLICATION_ID_USER_ALL_ARR[] = {
    u"com.tessaly.ruvo.Plugin2",
    u"com.tessaly.ruvo22.PluginManager",
    u"com.tessaly.ruvo21.PluginManager",
};
// Domains of the Direct family's installed-plug-in entries (system scope).
inline constexpr const char16_t* APPLICATION_ID_SETUP_ALL_ARR[] = {
    u"com.tessaly.ruvo.Plugin2",
    u"com.tessaly.ruvo22.PluginManager",
    u"com.tessaly.ruvo21.PluginManager",
};
// The RT family's domain of installed-plug-in entries (system scope).
inline constexpr const char16_t* APPLICATION_ID_SETUP_ALL_RT_ARR[] = {
    u"com.tessaly.ruvo.RtPlugin1",
};

inline constexpr const char16_t* APPLICATION_ID_CURRENT_USER_PREF =
    u"com.tessaly.ruvo30.PluginManager";

// Keys of the manager's settings.
inline constexpr const char* PREF_KEY_AUTOMATICALLY_DISPLAYED_CANDIDATE =
    "automatically_displayed_candidate";
inline constexpr const char* PREF_KEY_PLUGIN_CANDIDATE_CHANGE = "key_plugin_candidate_change";
inline constexpr const char* PREF_KEY_PLUGIN_NAMES[] = {
    "key_1_plugin_name", "key_2_plugin_name", "key_3_plugin_name",
    "key_4_plugin_name", "key_5_plugin_name",
};
// Keys of the plug-in list and of its entries.
inline constexpr const char* PREF_KEY_PLUGIN_COUNT = "plugin_count";
inline constexpr const char* PREF_KEY_PLUGIN = "plugin";
inline constexpr const char* PREF_KEY_PLUGIN_PATH = "plugin_path";
inline constexpr const char* PREF_KEY_PLUGIN_NAME = "plugin_name";
inline constexpr const char* PREF_KEY_PLUGIN_ENABLE = "plugin_enable";
inline constexpr const char* PREF_KEY_ONLY_INDIVIDUAL_RUN = "only_individual_run";
// Keys of the installed-plug-in entries.
inline constexpr const char* PREF_KEY_PLUGIN_SETUP_INFO = "plugin_setup_info";
inline constexpr const char* PREF_KEY_ADD_POSITION = "add_position";

// The plug-in list never holds more entries than this.
inline constexpr std::size_t MAX_PLUGIN_LIST_COUNT = 100;

// The first count entries of the array, in order (never more than the array holds).
template <std::size_t N>
std::vector<std::u16string> get_all_version_application_id_array(const char16_t* const (&array)[N],
                                                                 std::size_t count) {
    return std::vector<std::u16string>(array, array + std::min(count, N));
}

// The first domain, in order, in which the current user has at least one key; default_domain
// when none has any.
std::u16string get_existing_latest_version_user_pref_application_id(
    const std::u16string& default_domain, const std::vector<std::u16string>& domains);
template <std::size_t N>
std::u16string get_existing_latest_version_user_pref_application_id(
    const std::u16string& default_domain, const char16_t* const (&array)[N], std::size_t count) {
    return get_existing_latest_version_user_pref_application_id(
        default_domain, get_all_version_application_id_array(array, count));
}

// Replaces folder and file_name by the file system's own absolute spelling of the existing file
// they name together (symbolic links and "." and ".." resolved). False, with both left alone,
// when nothing exists there, the file name is empty or the names cannot be converted.
bool makeFilePath(std::u16string& folder, std::u16string& file_name);

class manager_preference_access {
public:
    using module_info_list = std::vector<std::shared_ptr<const ruvo_plugin_module_info>>;

    // Orders entries by folder + file name, code unit by code unit; a prefix comes first.
    struct ruvo_plugin_info_compare {
        bool operator()(const std::shared_ptr<const ruvo_plugin_module_info>& left,
                        const std::shared_ptr<const ruvo_plugin_module_info>& right) const;
    };

    virtual ~manager_preference_access();
    virtual std::shared_ptr<manager_preference_data> read_manager_preference() const = 0;
    virtual void save_manager_preference(
        const std::shared_ptr<const manager_preference_data>& record) const = 0;
    virtual module_info_list read_plugin_info_list() const = 0;
    virtual module_info_list read_plugin_setup_info_list() const = 0;
    virtual void save_plugin_info_list(const module_info_list& list) const = 0;
    virtual std::shared_ptr<manager_preference_data> get_existing_latest_version_pref() const = 0;

protected:
    manager_preference_access() = default;
};

// The Direct family's access. Writes throw std::runtime_error when the preference file cannot
// be written.
class direct_manager_preference_access : public manager_preference_access {
public:
    direct_manager_preference_access() = default;

    // The settings of the newest version that has any, with defaults for what is missing or of
    // the wrong kind. Settings found only in an older version's domain are written forward into
    // the current version's domain; when that write fails the settings are still returned.
    std::shared_ptr<manager_preference_data> read_manager_preference() const override;
    // The record must be a direct_manager_preference_data (else std::bad_cast).
    void save_manager_preference(
        const std::shared_ptr<const manager_preference_data>& record) const override;
    // The user's plug-in list: the first list domain holding "plugin" decides; at most 100
    // entries, only those whose module exists.
    module_info_list read_plugin_info_list() const override;
    // The installed plug-ins of all Direct domains, ordered by ruvo_plugin_info_compare.
    module_info_list read_plugin_setup_info_list() const override;
    void save_plugin_info_list(const module_info_list& list) const override;
    // Not used by this family: always null.
    std::shared_ptr<manager_preference_data> get_existing_latest_version_pref() const override;
};

}  // namespace ruvo_plugin
