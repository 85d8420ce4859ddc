/*
 * Collects the candidates a script plug-in offers and turns them into a candidate list document.
 * Here the alternative type is a word given by the script, and type_word_of keeps only the words
 * the list accepts.
 */
#include "ruvo/plugin_framework/message_script.hpp"

#include "item_list_xml.hpp"

namespace ruvo_plugin {

namespace {

// Scripts may only offer a definite string or a web address; other words get no alternative
// element.
std::u16string_view type_word_of(const message_script::candidate& value) {
    // The script's own word is returned, and it equals the known word.
    if (value.alternative_type == item_list_xml::TYPE_WORD_DEFINITE_STRING) {
        return value.alternative_type;
    }
    // A web address also needs a target that begins_with_http accepts.
    if (value.alternative_type == item_list_xml::TYPE_WORD_URL_JUMP_STRING &&
        item_list_xml::begins_with_http(value.alternative)) {
        return value.alternative_type;
    }
    return {};
}

}  // namespace

struct message_script::impl {
    std::vector<candidate> candidates;
};

message_script::message_script() : impl_(std::make_unique<impl>()) {}
message_script::~message_script() = default;

// Stored as given: there is no count limit and no text is cut.
void message_script::add_candidate(const candidate& value) {
    impl_->candidates.push_back(value);
}

int message_script::get_return_type() const {
    // 0 as soon as one candidate is stored, even if its alternative is dropped later.
    return impl_->candidates.empty() ? 2 : 0;
}

const std::vector<message_script::candidate>& message_script::get_candidates() const {
    return impl_->candidates;
}

std::string message_script::make_xml_string_to_candidate(std::uint32_t plugin_index,
                                                         std::uint32_t generation_id) const {
    std::vector<item_list_xml::candidate_item> items;
    items.reserve(impl_->candidates.size());
    for (const candidate& value : impl_->candidates) {
        items.push_back({value.title, value.comment, type_word_of(value), value.alternative,
                         value.alternative_alias, value.info});
    }
    return item_list_xml::make_candidate_list(items, plugin_index, generation_id);
}

}  // namespace ruvo_plugin
