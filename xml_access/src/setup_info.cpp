#include "ruvo/xml_access/setup_info.hpp"

#include <algorithm>
#include <utility>

#include "reader_guard.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"
#include "value_rules.hpp"

namespace xml_access_library {

struct ruvo_plugin_setup_info::impl {
    explicit impl(std::string document) : xml(std::move(document)) {}
    xml_access_utility xml;
    setup_info_data_array records;
};

ruvo_plugin_setup_info::ruvo_plugin_setup_info(std::string document)
    : impl_(std::make_unique<impl>(std::move(document))) {}

ruvo_plugin_setup_info::~ruvo_plugin_setup_info() = default;

bool ruvo_plugin_setup_info::parse() {
    if (!impl_->records.empty()) {
        return false;
    }
    return detail::run_parse([this] {
        xml_access_utility& xml = impl_->xml;
        const auto root = xml.get_root_node();
        const auto entries = xml.get_node_list_by_name_tag(*root, u"setup_info");
        const std::uint32_t count = xml.get_node_list_length(*entries);
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto entry = xml.get_node_by_node_list(*entries, i);
            auto record = std::make_shared<setup_info_data>();
            record->data_folder_name = detail::text_value(xml, *entry, u"data_folder_name");
            record->plugin_file_name = detail::text_value(xml, *entry, u"plugin_file_name");
            record->plugin_enable = detail::flag_value(xml, *entry, u"plugin_enable");
            record->only_individual_run = detail::flag_value(xml, *entry, u"only_individual_run");
            record->add_position = std::max(0, detail::number_value(xml, *entry, u"add_position"));
            impl_->records.push_back(std::move(record));
        }
        return true;
    });
}

ruvo_plugin_setup_info::setup_info_data_array ruvo_plugin_setup_info::get_setup_info_data_array()
    const {
    return impl_->records;
}

}  // namespace xml_access_library
