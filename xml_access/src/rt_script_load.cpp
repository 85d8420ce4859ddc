/*
 * Reads a script document's markup text. parse() checks that the root element carries
 * type="script_content" and keeps the text of the first content element, cut to MARKUP_LIMIT
 * UTF-16 units. get_markuptext_data() then returns a copy of that text.
 */
#include "ruvo/xml_access/rt_script_load.hpp"

#include <utility>

#include "reader_guard.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"
#include "value_rules.hpp"

namespace xml_access_library {

namespace {
constexpr std::size_t MARKUP_LIMIT = 102400;
}

struct rt_script_load::impl {
    explicit impl(std::string document) : xml(std::move(document)) {}
    xml_access_utility xml;
    std::u16string markup;
};

rt_script_load::rt_script_load(std::string document)
    : impl_(std::make_unique<impl>(std::move(document))) {}

rt_script_load::~rt_script_load() = default;

bool rt_script_load::parse() {
    // Non-empty markup means an earlier parse already stored text, so the call is refused. An
    // empty result leaves the object open to another parse.
    if (!impl_->markup.empty()) {
        return false;
    }
    return detail::run_parse([this] {
        xml_access_utility& xml = impl_->xml;
        const auto root = xml.get_root_node();
        if (!xml.check_node_attribute(*root, u"type", u"script_content")) {
            // A wrong or missing type still counts as success, with the markup left empty.
            return true;
        }
        impl_->markup = detail::text_value(xml, *root, u"content", MARKUP_LIMIT);
        return true;
    });
}

std::u16string rt_script_load::get_markuptext_data() const {
    return impl_->markup;
}

}  // namespace xml_access_library
