/*
 * Holds one answer of an RT 2010 plug-in: a markup text with its type, an error text, or a through
 * setting. get_return_type decides which of these the host sees: an error first, then a through
 * setting, then the markup. The make_xml_ methods turn the stored values into documents.
 */
#include "ruvo/plugin_framework/message_rt2010.hpp"

#include "item_list_xml.hpp"
#include "ruvo/platform/string_utility.hpp"

namespace ruvo_plugin {

struct message_rt2010::impl {
    markuptext markup;
    std::u16string error;
    bool is_error = false;
    // Stays -1 until set_through gets 0 or 1; while it is -1, the markup decides the return type.
    int through = -1;
};

message_rt2010::message_rt2010() : impl_(std::make_unique<impl>()) {}
message_rt2010::~message_rt2010() = default;

void message_rt2010::set_markuptext(const markuptext& value) {
    // Only the text is cut, to MARKUP_LIMIT units; the type is copied as given.
    impl_->markup.text = utility::cut_utf16(value.text, MARKUP_LIMIT);
    impl_->markup.type = value.type;
}

void message_rt2010::set_error(const std::u16string& text) {
    // The flag is set even for an empty text, so any call makes the return type 1, whatever else
    // was set.
    impl_->is_error = true;
    impl_->error = utility::cut_utf16(text, ERROR_LIMIT);
}

void message_rt2010::set_through(int through) {
    // Any other value is ignored and the last accepted setting stays.
    if (through == 0 || through == 1) {
        impl_->through = through;
    }
}

// The order gives the precedence. For example, with an error set and through 1, the result is 1;
// with only through 0 and a markup, it is 2.
int message_rt2010::get_return_type() const {
    if (impl_->is_error) {
        return 1;
    }
    if (impl_->through == 0) {
        return 2;
    }
    if (impl_->through == 1) {
        return 3;
    }
    // The markup ends at its first NUL: one that begins with it has nothing to show.
    return item_list_xml::cut_at_nul(impl_->markup.text).empty() ? 2 : 0;
}

const message_rt2010::markuptext& message_rt2010::get_markuptext() const {
    return impl_->markup;
}
const std::u16string& message_rt2010::get_error() const {
    return impl_->error;
}
bool message_rt2010::is_error() const {
    return impl_->is_error;
}
int message_rt2010::get_through() const {
    return impl_->through;
}

std::string message_rt2010::make_xml_string_to_markuptext(std::uint32_t, std::uint32_t) const {
    return item_list_xml::make_contents_document(impl_->markup.text, impl_->markup.type);
}

std::string message_rt2010::make_xml_string_to_error_and_output_log() const {
    return item_list_xml::make_error_document(impl_->error);
}

}  // namespace ruvo_plugin
