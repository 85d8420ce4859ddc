/*
 * Two holders of the XML documents a plug-in answer becomes. The direct holder keeps two
 * documents, and the RT holder keeps a data document and an error document. Each one answers the
 * other family's getters with a shared empty string, so a caller can ask either holder for any
 * document.
 */
#include "ruvo/plugin_framework/receive_data.hpp"

#include <utility>

namespace {
// What the getters of the other family's documents return.
const std::string NO_DOCUMENT;
}  // namespace

struct ruvo_direct_plugin_receive_data::impl {
    std::string xml_data1;
    std::string xml_data2;
};

ruvo_direct_plugin_receive_data::ruvo_direct_plugin_receive_data()
    : impl_(std::make_unique<impl>()) {}
ruvo_direct_plugin_receive_data::~ruvo_direct_plugin_receive_data() = default;

// Taken by value and moved in, so a caller that moves its string in causes no copy.
void ruvo_direct_plugin_receive_data::set_xml_data1(std::string xml) {
    impl_->xml_data1 = std::move(xml);
}
const std::string& ruvo_direct_plugin_receive_data::get_xml_data1() const {
    return impl_->xml_data1;
}
void ruvo_direct_plugin_receive_data::set_xml_data2(std::string xml) {
    impl_->xml_data2 = std::move(xml);
}
const std::string& ruvo_direct_plugin_receive_data::get_xml_data2() const {
    return impl_->xml_data2;
}
// Always empty, whatever was set on this object.
const std::string& ruvo_direct_plugin_receive_data::get_rt_data_xml() const {
    return NO_DOCUMENT;
}
const std::string& ruvo_direct_plugin_receive_data::get_rt_error_xml() const {
    return NO_DOCUMENT;
}

struct ruvo_rt_plugin_receive_data::impl {
    std::string rt_data_xml;
    std::string rt_error_xml;
};

ruvo_rt_plugin_receive_data::ruvo_rt_plugin_receive_data() : impl_(std::make_unique<impl>()) {}
ruvo_rt_plugin_receive_data::~ruvo_rt_plugin_receive_data() = default;

void ruvo_rt_plugin_receive_data::set_rt_data_xml(std::string xml) {
    impl_->rt_data_xml = std::move(xml);
}
const std::string& ruvo_rt_plugin_receive_data::get_rt_data_xml() const {
    return impl_->rt_data_xml;
}
void ruvo_rt_plugin_receive_data::set_rt_error_xml(std::string xml) {
    impl_->rt_error_xml = std::move(xml);
}
const std::string& ruvo_rt_plugin_receive_data::get_rt_error_xml() const {
    return impl_->rt_error_xml;
}
// Always empty, whatever was set on this object.
const std::string& ruvo_rt_plugin_receive_data::get_xml_data1() const {
    return NO_DOCUMENT;
}
const std::string& ruvo_rt_plugin_receive_data::get_xml_data2() const {
    return NO_DOCUMENT;
}
