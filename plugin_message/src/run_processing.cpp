/*
 * Holds one plug-in's answer to a processing request: three candidate lists, a text with its URL
 * and description, a tooltip, and an error with a shown and a logged message, each stored as a
 * UTF-16 copy cut to its own limit by take_text. Each adder and setter runs its work in a lambda
 * passed to guarded and returns what guarded gives back. The host reads the answer in pairs of
 * calls: get_size_* for the length, then the matching getter with a buffer, which copy_text fills
 * or refuses. Comments are converted to an XHTML fragment when added, so their getters return the
 * converted form. get_return_type summarises the answer after the plug-in has finished.
 */
#include "ruvo/plugin_message/run_processing.hpp"

#include <string>
#include <utility>
#include <vector>

#include "comment_conversion.hpp"
#include "text_limits.hpp"

using ruvo_plugin_message_detail::copy_text;
using ruvo_plugin_message_detail::guarded;
using ruvo_plugin_message_detail::take_text;

namespace {

// The codes these functions return themselves, matching the header's list.
constexpr std::int32_t CODE_STORED = 0;
constexpr std::int32_t CODE_FAILURE = 2;
constexpr std::int32_t CODE_LIST_FULL = 4;
constexpr std::int32_t CODE_TOO_LONG = 5;

// What a get_size_* returns for an index past the end; no stored entry comes near this length, so
// it cannot be mistaken for a real size.
constexpr std::uint32_t NO_SUCH_ENTRY = 0xFFFFFFFFu;

// Each of the three candidate lists holds at most 100 entries; the 101st add returns
// CODE_LIST_FULL and stores nothing.
constexpr std::size_t CANDIDATE_LIST_LIMIT = 100;
// Per-entry limits in UTF-16 code units; the comment limit applies to the plug-in's text before
// conversion, so a stored comment can be longer than 1024.
constexpr std::uint32_t HYOKI_LIMIT = 100;
constexpr std::uint32_t COMMENT_LIMIT = 1024;
constexpr std::uint32_t ALTERNATIVE_LIMIT = 512;
constexpr std::uint32_t TEXT_LIMIT = 1024;
constexpr std::uint32_t TEXT_URL_LIMIT = 512;
constexpr std::uint32_t TEXT_URL_DESCRIPTION_LIMIT = 100;
constexpr std::uint32_t TOOLTIP_LIMIT = 512;
constexpr std::uint32_t ERROR_NOTIFY_ON_LIMIT = 64;
constexpr std::uint32_t ERROR_NOTIFY_OFF_LIMIT = 1024;

// The only accepted alternative types; any other type returns CODE_FAILURE and stores nothing.
constexpr std::int32_t ALTERNATIVE_DEFINITE_STRING = 0;
constexpr std::int32_t ALTERNATIVE_URL = 1;

// Narrows a size to the 32-bit interface; every stored text is bounded by the limits above or by
// the conversion of a bounded comment, so it fits.
std::uint32_t size_of(const std::u16string& text) {
    return static_cast<std::uint32_t>(text.size());
}

}  // namespace

// Entries keep the order of successful adds, so index i in a getter is the i-th stored entry of
// that list; error is set only by set_error and never cleared.
class plugin_run_processing_impl {
public:
    std::vector<std::u16string> hyoki;
    std::vector<std::u16string> comments;
    // Each alternative keeps its type beside its text so the getter can hand both back together.
    std::vector<std::pair<std::int32_t, std::u16string>> alternatives;
    std::u16string text;
    std::u16string text_url;
    std::u16string text_url_description;
    std::u16string tooltip;
    std::u16string error_notify_on;
    std::u16string error_notify_off;
    bool error = false;
};

ruvo_plugin_message_run_processing::ruvo_plugin_message_run_processing()
    : impl_(std::make_unique<plugin_run_processing_impl>()) {}

ruvo_plugin_message_run_processing::~ruvo_plugin_message_run_processing() = default;

// Candidate notations.

std::int32_t ruvo_plugin_message_run_processing::add_candidate_hyoki(const char16_t* text,
                                                                     std::uint32_t length) {
    // The list-full check comes before take_text, so a full list copies nothing.
    return guarded([&] {
        if (impl_->hyoki.size() >= CANDIDATE_LIST_LIMIT) {
            return CODE_LIST_FULL;
        }
        // A notation over 100 units is cut, not refused; e.g. a 150-unit notation is stored as its
        // first 100 units.
        impl_->hyoki.push_back(take_text(text, length, HYOKI_LIMIT));
        return CODE_STORED;
    });
}

std::uint32_t ruvo_plugin_message_run_processing::get_count_candidate_hyoki() const {
    return static_cast<std::uint32_t>(impl_->hyoki.size());
}

std::uint32_t ruvo_plugin_message_run_processing::get_size_candidate_hyoki(
    std::uint32_t index) const {
    // An out-of-range index gives NO_SUCH_ENTRY rather than 0, so a missing entry stays distinct
    // from an empty one.
    return index < impl_->hyoki.size() ? size_of(impl_->hyoki[index]) : NO_SUCH_ENTRY;
}

bool ruvo_plugin_message_run_processing::get_candidate_hyoki(std::uint32_t index, char16_t* buffer,
                                                             std::uint32_t buffer_length) const {
    // The && keeps copy_text from seeing an out-of-range index; false means either no such entry
    // or a buffer copy_text refused.
    return index < impl_->hyoki.size() && copy_text(impl_->hyoki[index], buffer, buffer_length);
}

// Candidate comments.

std::int32_t ruvo_plugin_message_run_processing::add_candidate_comment(const char16_t* text,
                                                                       std::uint32_t length) {
    return guarded([&] {
        if (impl_->comments.size() >= CANDIDATE_LIST_LIMIT) {
            return CODE_LIST_FULL;
        }
        // Cut at the first zero unit before converting: cutting afterwards could end the
        // fragment inside a red section and leave its font element open.
        impl_->comments.push_back(
            ruvo_plugin_message_detail::convert_comment(take_text(text, length, COMMENT_LIMIT)));
        return CODE_STORED;
    });
}

std::uint32_t ruvo_plugin_message_run_processing::get_count_candidate_comment() const {
    return static_cast<std::uint32_t>(impl_->comments.size());
}

std::uint32_t ruvo_plugin_message_run_processing::get_size_candidate_comment(
    std::uint32_t index) const {
    // The size is that of the converted fragment, so a host must size its buffer from this and not
    // from the length the plug-in passed; e.g. an added "a<b" of 3 units is stored as "a&lt;b", 6
    // units.
    return index < impl_->comments.size() ? size_of(impl_->comments[index]) : NO_SUCH_ENTRY;
}

bool ruvo_plugin_message_run_processing::get_candidate_comment(std::uint32_t index,
                                                               char16_t* buffer,
                                                               std::uint32_t buffer_length) const {
    return index < impl_->comments.size() &&
           copy_text(impl_->comments[index], buffer, buffer_length);
}

// Candidate alternatives.

std::int32_t ruvo_plugin_message_run_processing::add_candidate_alternative(const char16_t* text,
                                                                           std::uint32_t length,
                                                                           std::int32_t type) {
    return guarded([&] {
        if (impl_->alternatives.size() >= CANDIDATE_LIST_LIMIT) {
            return CODE_LIST_FULL;
        }
        // The type decides whether an over-long text is cut or refused.
        switch (type) {
            case ALTERNATIVE_DEFINITE_STRING:
                // A definite string over 512 units is cut, like most texts here.
                impl_->alternatives.emplace_back(type, take_text(text, length, ALTERNATIVE_LIMIT));
                return CODE_STORED;
            case ALTERNATIVE_URL:
                // A URL cut short would open the wrong page, so a long one is refused.
                if (length > ALTERNATIVE_LIMIT) {
                    return CODE_TOO_LONG;
                }
                // length is at most 512 here, so the limit never shortens the URL.
                impl_->alternatives.emplace_back(type, take_text(text, length, ALTERNATIVE_LIMIT));
                return CODE_STORED;
            // An unknown type leaves the list as it was.
            default:
                return CODE_FAILURE;
        }
    });
}

std::uint32_t ruvo_plugin_message_run_processing::get_count_candidate_alternative() const {
    return static_cast<std::uint32_t>(impl_->alternatives.size());
}

std::uint32_t ruvo_plugin_message_run_processing::get_size_candidate_alternative(
    std::uint32_t index) const {
    return index < impl_->alternatives.size() ? size_of(impl_->alternatives[index].second)
                                              : NO_SUCH_ENTRY;
}

bool ruvo_plugin_message_run_processing::get_candidate_alternative(std::uint32_t index,
                                                                   char16_t* buffer,
                                                                   std::uint32_t buffer_length,
                                                                   std::int32_t& type) const {
    // type is written only after a successful copy; on false the caller's variable keeps its old
    // value.
    if (index >= impl_->alternatives.size()) {
        return false;
    }
    const auto& alternative = impl_->alternatives[index];
    if (!copy_text(alternative.second, buffer, buffer_length)) {
        return false;
    }
    type = alternative.first;
    return true;
}

// Text, its URL and description, tooltip.

std::int32_t ruvo_plugin_message_run_processing::set_text(const char16_t* text,
                                                          std::uint32_t length) {
    return guarded([&] {
        // Replaces any earlier text; over-long text is cut to 1024 units rather than refused.
        impl_->text = take_text(text, length, TEXT_LIMIT);
        return CODE_STORED;
    });
}

std::uint32_t ruvo_plugin_message_run_processing::get_size_text() const {
    return size_of(impl_->text);
}

bool ruvo_plugin_message_run_processing::get_text(char16_t* buffer,
                                                  std::uint32_t buffer_length) const {
    return copy_text(impl_->text, buffer, buffer_length);
}

std::int32_t ruvo_plugin_message_run_processing::set_text_url(const char16_t* text,
                                                              std::uint32_t length) {
    return guarded([&] {
        // Unlike the text, a URL over 512 units is refused and the earlier URL stays stored; e.g.
        // length 513 returns CODE_TOO_LONG while 512 is stored.
        if (length > TEXT_URL_LIMIT) {
            return CODE_TOO_LONG;
        }
        impl_->text_url = take_text(text, length, TEXT_URL_LIMIT);
        return CODE_STORED;
    });
}

std::uint32_t ruvo_plugin_message_run_processing::get_size_text_url() const {
    return size_of(impl_->text_url);
}

bool ruvo_plugin_message_run_processing::get_text_url(char16_t* buffer,
                                                      std::uint32_t buffer_length) const {
    return copy_text(impl_->text_url, buffer, buffer_length);
}

std::int32_t ruvo_plugin_message_run_processing::set_text_url_description(const char16_t* text,
                                                                          std::uint32_t length) {
    return guarded([&] {
        // Cut to 100 units, not refused.
        impl_->text_url_description = take_text(text, length, TEXT_URL_DESCRIPTION_LIMIT);
        return CODE_STORED;
    });
}

std::uint32_t ruvo_plugin_message_run_processing::get_size_text_url_description() const {
    return size_of(impl_->text_url_description);
}

bool ruvo_plugin_message_run_processing::get_text_url_description(
    char16_t* buffer, std::uint32_t buffer_length) const {
    return copy_text(impl_->text_url_description, buffer, buffer_length);
}

std::int32_t ruvo_plugin_message_run_processing::set_tooltip(const char16_t* text,
                                                             std::uint32_t length) {
    return guarded([&] {
        impl_->tooltip = take_text(text, length, TOOLTIP_LIMIT);
        return CODE_STORED;
    });
}

std::uint32_t ruvo_plugin_message_run_processing::get_size_tooltip() const {
    return size_of(impl_->tooltip);
}

bool ruvo_plugin_message_run_processing::get_tooltip(char16_t* buffer,
                                                     std::uint32_t buffer_length) const {
    return copy_text(impl_->tooltip, buffer, buffer_length);
}

// Error.

std::int32_t ruvo_plugin_message_run_processing::set_error(const char16_t* shown,
                                                           std::uint32_t shown_length,
                                                           const char16_t* logged,
                                                           std::uint32_t logged_length) {
    // The flag goes first: a plug-in that reports an error must be shown as failed even when
    // its texts cannot be copied.
    impl_->error = true;
    // Both texts are copied into locals and moved in only after both copies are made, so the two
    // stored messages are replaced together or not at all.
    return guarded([&] {
        std::u16string notify_on = take_text(shown, shown_length, ERROR_NOTIFY_ON_LIMIT);
        std::u16string notify_off = take_text(logged, logged_length, ERROR_NOTIFY_OFF_LIMIT);
        impl_->error_notify_on = std::move(notify_on);
        impl_->error_notify_off = std::move(notify_off);
        return CODE_STORED;
    });
}

// error_notify_on is the shown message (limit 64), error_notify_off the logged one (limit 1024).
std::uint32_t ruvo_plugin_message_run_processing::get_size_error_notify_on() const {
    return size_of(impl_->error_notify_on);
}

bool ruvo_plugin_message_run_processing::get_error_notify_on(char16_t* buffer,
                                                             std::uint32_t buffer_length) const {
    return copy_text(impl_->error_notify_on, buffer, buffer_length);
}

std::uint32_t ruvo_plugin_message_run_processing::get_size_error_notify_off() const {
    return size_of(impl_->error_notify_off);
}

bool ruvo_plugin_message_run_processing::get_error_notify_off(char16_t* buffer,
                                                              std::uint32_t buffer_length) const {
    return copy_text(impl_->error_notify_off, buffer, buffer_length);
}

std::int32_t ruvo_plugin_message_run_processing::get_return_type() const {
    // An error outranks any answer: a plug-in that added candidates and then called set_error
    // still gets 1.
    if (impl_->error) {
        return 1;
    }
    // The text URL, its description and the error texts do not count here; e.g. an answer where
    // only set_text_url was called gives 2.
    const bool has_answer = !impl_->hyoki.empty() || !impl_->comments.empty() ||
                            !impl_->alternatives.empty() || !impl_->text.empty() ||
                            !impl_->tooltip.empty();
    return has_answer ? 0 : 2;
}
