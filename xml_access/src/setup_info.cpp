#include "ruvo/xml_access/setup_info.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

namespace {

// node_text(node) == u"true", read straight from the tree when the text is plain ASCII.
bool flag_of(const xmlNode* node) {
    if (const char* ascii = detail::ascii_only_text(node)) {
        return std::strcmp(ascii, "true") == 0;
    }
    return detail::node_text(node) == u"true";
}

// number_from_text(node_text(node)), the same way.
std::int32_t number_of(const xmlNode* node) {
    if (const char* ascii = detail::ascii_only_text(node)) {
        return detail::number_from_ascii(ascii);
    }
    return detail::number_from_text(detail::node_text(node));
}

}  // namespace

bool ruvo_plugin_setup_info::parse() {
    if (!impl_->records.empty()) {
        return false;
    }
    return detail::run_parse([this] {
        xml_access_utility& xml = impl_->xml;
        const auto root = xml.get_root_node();
        xmlNode* const top = detail::node_access::node_of(*root);
        // Every setup_info element in document order, and the first element of each name below
        // it, found in one walk of the entry while its nodes are at hand.
        enum field { FOLDER, FILE, ENABLE, INDIVIDUAL, POSITION };
        const std::vector<detail::tag_name> fields = {
            detail::tag_name(u"data_folder_name", top), detail::tag_name(u"plugin_file_name", top),
            detail::tag_name(u"plugin_enable", top), detail::tag_name(u"only_individual_run", top),
            detail::tag_name(u"add_position", top)};
        const detail::tag_name entry_tag(u"setup_info", top);
        std::vector<xmlNode*> found;
        detail::for_each_element(top, entry_tag, [&](xmlNode* entry) {
            // An entry holding no further entry need not be walked again.
            const bool nested = detail::first_elements(entry, fields, found, &entry_tag);
            auto record = std::make_shared<setup_info_data>();
            record->data_folder_name = detail::node_text(found[FOLDER]);
            record->plugin_file_name = detail::node_text(found[FILE]);
            record->plugin_enable = flag_of(found[ENABLE]);
            record->only_individual_run = flag_of(found[INDIVIDUAL]);
            record->add_position = std::max(0, number_of(found[POSITION]));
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
