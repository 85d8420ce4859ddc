/*
 * Reads one plug-in preference record from the document. parse() fills a local
 * plugin_preference_data from the first element of each field name and moves it into impl_ only
 * after every read has run, so a throw part way leaves the held record as it was.
 * get_plugin_preference_data() returns a copy.
 */
#include "ruvo/xml_access/rt_script_preference.hpp"

#include <utility>

#include "reader_guard.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"
#include "value_rules.hpp"

namespace xml_access_library {

struct rt_script_preference::impl {
    explicit impl(std::string document) : xml(std::move(document)) {}
    xml_access_utility xml;
    plugin_preference_data record;
};

rt_script_preference::rt_script_preference(std::string document)
    : impl_(std::make_unique<impl>(std::move(document))) {}

rt_script_preference::~rt_script_preference() = default;

bool rt_script_preference::parse() {
    const plugin_preference_data& held = impl_->record;
    // A record counts as already read when any of its three texts is non-empty. A document whose
    // three texts were all empty can therefore be parsed again.
    if (!held.name.empty() || !held.description.empty() || !held.copyright.empty()) {
        return false;
    }
    return detail::run_parse([this] {
        xml_access_utility& xml = impl_->xml;
        const auto root = xml.get_root_node();
        plugin_preference_data read;
        read.name = detail::text_value(xml, *root, u"name", 100);
        read.description = detail::text_value(xml, *root, u"description", 256);
        read.copyright = detail::text_value(xml, *root, u"copyright", 256);
        // Versions outside 0 to 100, or not in strict number form, read as 0.
        read.major_version = detail::version_value(xml, *root, u"major_version");
        read.minor_version = detail::version_value(xml, *root, u"minor_version");
        read.preference = detail::flag_value(xml, *root, u"preference");
        impl_->record = std::move(read);
        return true;
    });
}

rt_script_preference::plugin_preference_data rt_script_preference::get_plugin_preference_data()
    const {
    return impl_->record;
}

}  // namespace xml_access_library
