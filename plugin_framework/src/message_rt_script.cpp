#include "ruvo/plugin_framework/message_rt_script.hpp"

#include "item_list_xml.hpp"

namespace ruvo_plugin {

struct message_rt_script::impl {
    markuptext markup;
};

message_rt_script::message_rt_script() : impl_(std::make_unique<impl>()) {}
message_rt_script::~message_rt_script() = default;

void message_rt_script::set_markuptext(const markuptext& value) {
    impl_->markup = value;
}

int message_rt_script::get_return_type() const {
    // The markup ends at its first NUL: one that begins with it has nothing to show.
    return item_list_xml::cut_at_nul(impl_->markup.text).empty() ? 2 : 0;
}

const message_rt_script::markuptext& message_rt_script::get_markuptext() const {
    return impl_->markup;
}

std::string message_rt_script::make_xml_string_to_markuptext(std::uint32_t, std::uint32_t) const {
    return item_list_xml::make_contents_document(impl_->markup.text, impl_->markup.type);
}

}  // namespace ruvo_plugin
