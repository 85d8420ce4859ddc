#pragma once
// Installed-plug-in records: what one install left in the plug-in manager's system-wide
// preferences, read back for the limits, the uninstaller and the RT unique ids.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ruvo_plugin {

class ruvo_plugin_module_uninstall_info {
public:
    virtual ~ruvo_plugin_module_uninstall_info() = default;
    virtual ruvo_plugin_module_uninstall_info* do_clone() const = 0;

    // (preference domain, key of the entry in that domain's "plugin_setup_info")
    std::vector<std::pair<std::u16string, std::u16string>> setup_info_keys;
    std::u16string plugin_path;
    std::u16string plugin_name;
    std::u16string plugin_data_name;
    std::u16string plugin_data_description;
    std::u16string plugin_data_copyright;
    std::vector<std::u16string> install_files;    // deepest first
    std::vector<std::u16string> install_folders;  // deepest first
    std::vector<std::u16string> nubrel_ids;

protected:
    ruvo_plugin_module_uninstall_info() = default;
    ruvo_plugin_module_uninstall_info(const ruvo_plugin_module_uninstall_info&) = default;
    ruvo_plugin_module_uninstall_info& operator=(const ruvo_plugin_module_uninstall_info&) =
        default;
};

class ruvo_plugin_direct_module_uninstall_info : public ruvo_plugin_module_uninstall_info {
public:
    ruvo_plugin_direct_module_uninstall_info() = default;
    ruvo_plugin_direct_module_uninstall_info(const ruvo_plugin_direct_module_uninstall_info&) =
        default;
    ruvo_plugin_direct_module_uninstall_info* do_clone() const override {
        return new ruvo_plugin_direct_module_uninstall_info(*this);
    }
};

class ruvo_plugin_rt_module_uninstall_info : public ruvo_plugin_module_uninstall_info {
public:
    ruvo_plugin_rt_module_uninstall_info() = default;
    ruvo_plugin_rt_module_uninstall_info(const ruvo_plugin_rt_module_uninstall_info&) = default;
    ruvo_plugin_rt_module_uninstall_info* do_clone() const override {
        return new ruvo_plugin_rt_module_uninstall_info(*this);
    }

    std::uint32_t unique_id = 0;
};

using uninstall_info_ptr = std::shared_ptr<const ruvo_plugin_module_uninstall_info>;

}  // namespace ruvo_plugin
