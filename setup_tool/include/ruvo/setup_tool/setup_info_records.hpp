#pragma once
// Plug-in setup records: one per plug-in entry of a setup package, built while the package is
// collected and read-only afterwards. Records are plain data shared through shared_ptr; a
// polymorphic copy goes through do_clone.

#include <cstdint>
#include <memory>
#include <string>

namespace ruvo_plugin {

class ruvo_plugin_module_setup_info {
public:
    virtual ~ruvo_plugin_module_setup_info() = default;
    virtual ruvo_plugin_module_setup_info* do_clone() const = 0;

    bool is_loaded = false;
    std::u16string plugin_folder_path;  // ends with "/"
    std::u16string plugin_file_name;
    std::u16string plugin_data_name;
    std::u16string plugin_data_description;
    std::u16string plugin_data_copyright;
    std::u16string module_type;
    bool is_digital_signature = false;

protected:
    ruvo_plugin_module_setup_info() = default;
    ruvo_plugin_module_setup_info(const ruvo_plugin_module_setup_info&) = default;
    ruvo_plugin_module_setup_info& operator=(const ruvo_plugin_module_setup_info&) = default;
};

class ruvo_plugin_direct_module_setup_info : public ruvo_plugin_module_setup_info {
public:
    ruvo_plugin_direct_module_setup_info() = default;
    ruvo_plugin_direct_module_setup_info(const ruvo_plugin_direct_module_setup_info&) = default;
    ruvo_plugin_direct_module_setup_info* do_clone() const override {
        return new ruvo_plugin_direct_module_setup_info(*this);
    }

    bool plugin_enable = false;
    bool only_individual_run = false;
    std::int32_t add_position = 0;
};

class ruvo_plugin_rt_module_setup_info : public ruvo_plugin_module_setup_info {
public:
    ruvo_plugin_rt_module_setup_info() = default;
    ruvo_plugin_rt_module_setup_info(const ruvo_plugin_rt_module_setup_info&) = default;
    ruvo_plugin_rt_module_setup_info* do_clone() const override {
        return new ruvo_plugin_rt_module_setup_info(*this);
    }

    std::uint32_t content_type = 0;
    std::uint32_t lang_type = 0;
};

using setup_info_ptr = std::shared_ptr<const ruvo_plugin_module_setup_info>;

}  // namespace ruvo_plugin
