#include "ruvo/plugin_framework/message2009.hpp"

#include <utility>

#include "item_list_xml.hpp"
#include "ruvo/platform/plugin_error_log.hpp"
#include "ruvo/platform/string_utility.hpp"

namespace ruvo_plugin {

namespace {

std::u16string cut(const std::u16string& text, std::size_t limit) {
    return utility::cut_utf16(text, limit);
}

// Cuts in place; a text that was much longer gives its room back, as the candidates are kept
// for the whole answer.
void cut_in_place(std::u16string& text, std::size_t limit) {
    if (text.size() > limit) {
        utility::cut_utf16_in_place(text, limit);
        text.shrink_to_fit();
    }
}

// The type word of a 2009 alternative; empty for a type the input method does not know, which
// then gets no alternative element.
std::u16string_view type_word_of(const message2009::candidate& value) {
    switch (value.alternative_type) {
        case message2009::ALTERNATIVE_DEFINITE_STRING:
            return item_list_xml::TYPE_WORD_DEFINITE_STRING;
        case message2009::ALTERNATIVE_URL_JUMP:
            return item_list_xml::begins_with_http(value.alternative)
                       ? item_list_xml::TYPE_WORD_URL_JUMP_STRING
                       : std::u16string_view();
        case message2009::ALTERNATIVE_RESEARCH_FUNCTION:
            return item_list_xml::TYPE_WORD_RESEARCH_FUNCTION;
        case message2009::ALTERNATIVE_CALLBACKONLY_FUNCTION:
            return item_list_xml::TYPE_WORD_CALLBACKONLY_FUNCTION;
        default:
            return {};
    }
}

}  // namespace

struct message2009::impl {
    std::vector<candidate> candidates;
    std::u16string text;
    std::u16string error;
    bool is_error = false;
    int through = -1;
};

message2009::message2009() : impl_(std::make_unique<impl>()) {}
message2009::~message2009() = default;

void message2009::add_candidate(const candidate& value) {
    if (impl_->candidates.size() >= CANDIDATE_LIMIT) {
        return;
    }
    // Copies no more of each text than can be kept; two units more of a target tell the other
    // overload that a URL was too long (a cut keeps one less rather than split a pair).
    const bool target_limited = value.alternative_type == ALTERNATIVE_DEFINITE_STRING ||
                                value.alternative_type == ALTERNATIVE_URL_JUMP;
    add_candidate(
        candidate{cut(value.title, TITLE_LIMIT), cut(value.comment, COMMENT_LIMIT),
                  target_limited ? cut(value.alternative, TARGET_LIMIT + 2) : value.alternative,
                  cut(value.alternative_alias, ALIAS_LIMIT), value.alternative_type,
                  cut(value.info, INFO_LIMIT)});
}

void message2009::add_candidate(candidate&& value) {
    if (impl_->candidates.size() >= CANDIDATE_LIMIT) {
        return;
    }
    cut_in_place(value.title, TITLE_LIMIT);
    cut_in_place(value.comment, COMMENT_LIMIT);
    switch (value.alternative_type) {
        case ALTERNATIVE_DEFINITE_STRING:
            cut_in_place(value.alternative, TARGET_LIMIT);
            break;
        case ALTERNATIVE_URL_JUMP:
            // A URL cut short would open the wrong page: keep it whole or not at all.
            if (!item_list_xml::begins_with_http(value.alternative) ||
                value.alternative.size() > TARGET_LIMIT) {
                value.alternative.clear();
                value.alternative.shrink_to_fit();
            }
            break;
        default:
            break;
    }
    cut_in_place(value.alternative_alias, ALIAS_LIMIT);
    cut_in_place(value.info, INFO_LIMIT);
    impl_->candidates.push_back(std::move(value));
}

void message2009::set_text(const std::u16string& text) {
    impl_->text = cut(text, TEXT_LIMIT);
}

void message2009::set_error(const std::u16string& text) {
    impl_->is_error = true;
    impl_->error = cut(text, ERROR_LIMIT);
}

void message2009::set_through(int through) {
    if (through == 0 || through == 1) {
        impl_->through = through;
    }
}

int message2009::get_return_type() const {
    if (impl_->is_error) {
        return 1;
    }
    if (impl_->through == 0) {
        return 2;
    }
    if (impl_->through == 1) {
        return 3;
    }
    if (!impl_->candidates.empty() || !impl_->text.empty()) {
        return 0;
    }
    return 2;
}

const std::vector<message2009::candidate>& message2009::get_candidates() const {
    return impl_->candidates;
}
const std::u16string& message2009::get_text() const {
    return impl_->text;
}
const std::u16string& message2009::get_error() const {
    return impl_->error;
}
bool message2009::is_error() const {
    return impl_->is_error;
}
int message2009::get_through() const {
    return impl_->through;
}

std::string message2009::make_xml_string_to_candidate(std::uint32_t plugin_index,
                                                      std::uint32_t generation_id) const {
    std::vector<item_list_xml::candidate_item> items;
    items.reserve(impl_->candidates.size());
    for (const candidate& value : impl_->candidates) {
        items.push_back({value.title, value.comment, type_word_of(value), value.alternative,
                         value.alternative_alias, value.info});
    }
    return item_list_xml::make_candidate_list(items, plugin_index, generation_id);
}

std::string message2009::make_xml_string_to_text() const {
    return item_list_xml::make_text_document(impl_->text);
}

std::string message2009::make_xml_string_to_error_and_output_log() const {
    if (!impl_->error.empty()) {
        utility::output_error_log(impl_->error);
    }
    return item_list_xml::make_error_document(impl_->error);
}

}  // namespace ruvo_plugin
