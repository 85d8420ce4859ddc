#include "ruvo/xml_access/setup_info.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "node_access.hpp"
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
        // Every setup_info element in document order, and the first element of each name below
        // it, found in one walk of the entry while its nodes are at hand.
        enum field { FOLDER, FILE, ENABLE, INDIVIDUAL, POSITION };
        const std::vector<detail::tag_name> fields = {
            detail::tag_name(u"data_folder_name"), detail::tag_name(u"plugin_file_name"),
            detail::tag_name(u"plugin_enable"), detail::tag_name(u"only_individual_run"),
            detail::tag_name(u"add_position")};
        const detail::tag_name entry_tag(u"setup_info");
        std::vector<xmlNode*> found;
        detail::for_each_element(
            detail::node_access::node_of(*root), entry_tag, [&](xmlNode* entry) {
                // An entry holding no further entry need not be walked again.
                const bool nested = detail::first_elements(entry, fields, found, &entry_tag);
                auto record = std::make_shared<setup_info_data>();
                record->data_folder_name = detail::node_text(found[FOLDER]);
                record->plugin_file_name = detail::node_text(found[FILE]);
                record->plugin_enable = detail::node_text(found[ENABLE]) == u"true";
                record->only_individual_run = detail::node_text(found[INDIVIDUAL]) == u"true";
                record->add_position =
                    std::max(0, detail::number_from_text(detail::node_text(found[POSITION])));
                impl_->records.push_back(std::move(record));
                return nested ? detail::walk_step::go_on : detail::walk_step::skip_below;
            });
        return true;
    });
}

ruvo_plugin_setup_info::setup_info_data_array ruvo_plugin_setup_info::get_setup_info_data_array()
    const {
    return impl_->records;
}

}  // namespace xml_access_library
