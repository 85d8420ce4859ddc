// A processing plug-in of the 2008 interface. For a reading it answers three candidates:
// the reading in corner brackets, in lenticular brackets and in parentheses, each with a
// comment and an alternative (a text to insert, or a page to open).

#include <ruvo/plugin_message/ruvo_plugin_message.hpp>

#include <cstdint>
#include <string>

namespace {

const std::u16string NAME = u"Sample bracket plug-in";
const std::u16string DESCRIPTION = u"Offers the reading in brackets.";
const std::u16string COPYRIGHT = u"Public domain sample";

int copy_out(const std::u16string& text, std::uint16_t* buffer, std::uint32_t capacity) {
    std::uint32_t count = 0;
    for (; count < text.size() && count < capacity; ++count) {
        buffer[count] = text[count];
    }
    return static_cast<int>(count);
}

std::int32_t add_text(std::int32_t (ruvo_plugin_message_run_processing::*adder)(const char16_t*,
                                                                                std::uint32_t),
                      ruvo_plugin_message_run_processing& message, const std::u16string& text) {
    return (message.*adder)(text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace

extern "C" {

RUVO_PLUGIN_EXPORT bool ruvo_plugin_initialize(const std::u16string& /*file_name*/) {
    return true;
}

RUVO_PLUGIN_EXPORT void ruvo_plugin_destroy() {}

RUVO_PLUGIN_EXPORT int ruvo_plugin_get_name(std::uint16_t* buffer, std::uint32_t capacity) {
    return copy_out(NAME, buffer, capacity);
}

RUVO_PLUGIN_EXPORT int ruvo_plugin_get_description(std::uint16_t* buffer, std::uint32_t capacity) {
    return copy_out(DESCRIPTION, buffer, capacity);
}

RUVO_PLUGIN_EXPORT int ruvo_plugin_get_copyright(std::uint16_t* buffer, std::uint32_t capacity) {
    return copy_out(COPYRIGHT, buffer, capacity);
}

RUVO_PLUGIN_EXPORT std::uint32_t ruvo_plugin_get_major_version() {
    return 1;
}
RUVO_PLUGIN_EXPORT std::uint32_t ruvo_plugin_get_minor_version() {
    return 2;
}

RUVO_PLUGIN_EXPORT bool ruvo_plugin_is_corresponding_auto_search() {
    return true;
}
RUVO_PLUGIN_EXPORT bool ruvo_plugin_is_enable_candidate() {
    return true;
}
RUVO_PLUGIN_EXPORT bool ruvo_plugin_is_enable_text() {
    return false;
}
RUVO_PLUGIN_EXPORT bool ruvo_plugin_is_enable_tooltip() {
    return false;
}

RUVO_PLUGIN_EXPORT void ruvo_plugin_run_process(ruvo_plugin_message_run_processing* message,
                                                const ruvo_plugin_request_data* request,
                                                ruvo_plugin_message_quit_flag* quit) {
    if (message == nullptr || request == nullptr) {
        return;
    }
    std::uint32_t count = request->reading_string_count;
    if (count > 200) {
        count = 200;
    }
    const std::u16string reading(reinterpret_cast<const char16_t*>(request->reading_string), count);
    if (reading.empty()) {
        return;  // nothing to offer; the host shows no answer
    }

    using message_type = ruvo_plugin_message_run_processing;
    const std::u16string break_mark = RUVO_JIKOHO_COMMENT_DELIMITER;
    const std::u16string red_mark = COMMON_COMMENT_DECORATION_A;

    // Every candidate gets a comment and an alternative, so entry n of each list belongs to
    // candidate n.
    struct candidate {
        std::u16string notation;
        std::u16string comment;
        std::u16string alternative;
        std::int32_t alternative_type;  // 0 text to insert, 1 page to open
    };
    const candidate candidates[] = {
        {u"「" + reading + u"」",
         red_mark + u"Quotation" + break_mark + u"Corner brackets mark a quotation.",
         u"「" + reading + u"」", 0},
        {u"【" + reading + u"】", u"Heading\nLenticular brackets mark a heading.",
         u"https://www.example.org/brackets", 1},
        {u"（" + reading + u"）", u"Aside: parentheses & notes", u"（" + reading + u"）", 0},
    };

    for (const candidate& c : candidates) {
        // The host may ask the plug-in to stop at any time.
        if (quit != nullptr && quit->get_flag()) {
            return;
        }
        if (add_text(&message_type::add_candidate_hyoki, *message, c.notation) != 0 ||
            add_text(&message_type::add_candidate_comment, *message, c.comment) != 0 ||
            message->add_candidate_alternative(c.alternative.data(),
                                               static_cast<std::uint32_t>(c.alternative.size()),
                                               c.alternative_type) != 0) {
            const std::u16string shown = u"Sample plug-in failed";
            const std::u16string logged = u"could not store a candidate";
            message->set_error(shown.data(), static_cast<std::uint32_t>(shown.size()),
                               logged.data(), static_cast<std::uint32_t>(logged.size()));
            return;
        }
    }
}

}  // extern "C"
