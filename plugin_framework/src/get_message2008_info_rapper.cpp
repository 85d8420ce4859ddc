/*
 * Reads what a 2008 plug-in left in its processing or palette message and turns it into XML
 * documents through item_list_xml. Each text is read in two steps, first its size and then exactly
 * that many units. A null message, a failed fetch or an unknown alternative type throws
 * runtime_error naming the reader. make_xml_string_to_candidate joins three lists by index:
 * notations, comments and alternatives. Error reading also writes both error texts to the error
 * log. The palette notification is read with retries.
 */
#include "ruvo/plugin_framework/get_message2008_info_rapper.hpp"

#include <stdexcept>

#include "item_list_xml.hpp"
#include "ruvo/platform/plugin_error_log.hpp"
#include "ruvo/platform/string_utility.hpp"

namespace ruvo_plugin {

namespace {

using processing = ruvo_plugin_message_run_processing;

// The text reads "get_message2008_info_rapper::<reader>() fault.". Because the function is
// [[noreturn]], callers need no return after it.
[[noreturn]] void fault(const char* reader) {
    throw std::runtime_error(std::string("get_message2008_info_rapper::") + reader + "() fault.");
}

// Asks the library for the size, then fetches exactly that many code units.
template <typename Size, typename Fetch>
std::u16string read_text(const char* reader, Size size_of, Fetch fetch) {
    const std::uint32_t size = size_of();
    // A size of 0 gives an empty text without calling the fetch.
    if (size == 0) {
        return {};
    }
    std::u16string text(size, u'\0');
    // The buffer is filled up to its full size; a fetch that fails throws instead of returning a
    // partly filled text.
    if (!fetch(text.data(), size)) {
        fault(reader);
    }
    return text;
}

template <typename Count, typename Read>
std::vector<std::u16string> read_list(Count count_of, Read read_entry) {
    std::vector<std::u16string> list;
    const std::uint32_t count = count_of();
    list.reserve(count);
    // A throw from read_entry passes out, and the list read so far is lost.
    for (std::uint32_t index = 0; index < count; ++index) {
        list.push_back(read_entry(index));
    }
    return list;
}

// Callers use this only for its throw; it rejects a null message before any read.
const processing* checked(const processing* message, const char* reader) {
    if (message == nullptr) {
        fault(reader);
    }
    return message;
}

// The comment shown beside a 2008 candidate: a small XHTML page with the notation as its
// heading. The library has already turned the plug-in's comment into an XHTML fragment.
std::u16string comment_document(const std::u16string& hyoki, const std::u16string& comment) {
    std::u16string document = u"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
    document += u"<html xmlns=\"http://www.w3.org/1999/xhtml\">";
    document += u"<head>";
    document += u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />";
    document += u"</head>";
    document += u"<body>";
    document += u"<h2>";
    // Only the notation is escaped; the comment goes in as it is.
    document += utility::convert_xml_entity(hyoki);
    document += u"</h2>";
    document += comment;
    document += u"</body></html>";
    return document;
}

}  // namespace

std::vector<std::u16string> get_message2008_info_rapper::get_message_candidate_hyoki(
    const ruvo_plugin_message_run_processing* message) {
    constexpr const char* reader = "get_message_candidate_hyoki";
    checked(message, reader);
    // Notations and comments are counted on their own, so the two lists may differ in length,
    // which make_xml_string_to_candidate allows for.
    return read_list([&] { return message->get_count_candidate_hyoki(); },
                     [&](std::uint32_t index) {
                         return read_text(
                             reader, [&] { return message->get_size_candidate_hyoki(index); },
                             [&](char16_t* buffer, std::uint32_t length) {
                                 return message->get_candidate_hyoki(index, buffer, length);
                             });
                     });
}

std::vector<std::u16string> get_message2008_info_rapper::get_message_candidate_comment(
    const ruvo_plugin_message_run_processing* message) {
    constexpr const char* reader = "get_message_candidate_comment";
    checked(message, reader);
    return read_list([&] { return message->get_count_candidate_comment(); },
                     [&](std::uint32_t index) {
                         return read_text(
                             reader, [&] { return message->get_size_candidate_comment(index); },
                             [&](char16_t* buffer, std::uint32_t length) {
                                 return message->get_candidate_comment(index, buffer, length);
                             });
                     });
}

std::vector<std::pair<std::u16string, std::u16string>>
get_message2008_info_rapper::get_message_candidate_alternative(
    const ruvo_plugin_message_run_processing* message) {
    constexpr const char* reader = "get_message_candidate_alternative";
    checked(message, reader);
    std::vector<std::pair<std::u16string, std::u16string>> list;
    const std::uint32_t count = message->get_count_candidate_alternative();
    list.reserve(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        // Starting at -1 means that a plug-in which never sets the type lands in the default
        // branch below and faults.
        std::int32_t type = -1;
        // Unlike read_text, a size of 0 still calls the fetch, since the type has to be read even
        // for an empty target.
        const std::uint32_t size = message->get_size_candidate_alternative(index);
        std::u16string target(size, u'\0');
        if (!message->get_candidate_alternative(index, target.data(), size, type)) {
            fault(reader);
        }
        // 0 maps to a definite word and 1 to a URL jump; any other value throws and loses the
        // whole list.
        switch (type) {
            case 0:
                list.emplace_back(item_list_xml::TYPE_WORD_DEFINITE_STRING, std::move(target));
                break;
            case 1:
                list.emplace_back(item_list_xml::TYPE_WORD_URL_JUMP_STRING, std::move(target));
                break;
            default:
                fault(reader);
        }
    }
    return list;
}

std::u16string get_message2008_info_rapper::get_message_text(
    const ruvo_plugin_message_run_processing* message) {
    constexpr const char* reader = "get_message_text";
    checked(message, reader);
    return read_text(
        reader, [&] { return message->get_size_text(); },
        [&](char16_t* buffer, std::uint32_t length) { return message->get_text(buffer, length); });
}

std::u16string get_message2008_info_rapper::get_message_text_url(
    const ruvo_plugin_message_run_processing* message) {
    constexpr const char* reader = "get_message_text_url";
    checked(message, reader);
    return read_text(
        reader, [&] { return message->get_size_text_url(); },
        [&](char16_t* buffer, std::uint32_t length) {
            return message->get_text_url(buffer, length);
        });
}

std::u16string get_message2008_info_rapper::get_message_text_url_description(
    const ruvo_plugin_message_run_processing* message) {
    constexpr const char* reader = "get_message_text_url_description";
    checked(message, reader);
    return read_text(
        reader, [&] { return message->get_size_text_url_description(); },
        [&](char16_t* buffer, std::uint32_t length) {
            return message->get_text_url_description(buffer, length);
        });
}

std::u16string get_message2008_info_rapper::get_message_error_notify_on(
    const ruvo_plugin_message_run_processing* message) {
    constexpr const char* reader = "get_message_error_notify_on";
    checked(message, reader);
    return read_text(
        reader, [&] { return message->get_size_error_notify_on(); },
        [&](char16_t* buffer, std::uint32_t length) {
            return message->get_error_notify_on(buffer, length);
        });
}

std::u16string get_message2008_info_rapper::get_message_error_notify_off(
    const ruvo_plugin_message_run_processing* message) {
    constexpr const char* reader = "get_message_error_notify_off";
    checked(message, reader);
    return read_text(
        reader, [&] { return message->get_size_error_notify_off(); },
        [&](char16_t* buffer, std::uint32_t length) {
            return message->get_error_notify_off(buffer, length);
        });
}

std::u16string get_message2008_info_rapper::get_message_palette_notify(
    const ruvo_plugin_message_run_palette* message) {
    constexpr const char* reader = "get_message_palette_notify";
    // Palette messages are a different type from the one checked() accepts, so the null check is
    // made here instead.
    if (message == nullptr) {
        fault(reader);
    }
    // The plug-in may send a new text on its own thread between the size and the fetch. A
    // longer one makes the fetch fail: ask again. A shorter one leaves zero units at the end,
    // which a stored text never holds, so they are cut off.
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::uint32_t size = message->get_size_send_message();
        // A size of 0 on any attempt means there is no text, and the result is empty.
        if (size == 0) {
            return {};
        }
        std::u16string text(size, u'\0');
        if (message->get_send_message(text.data(), size)) {
            return item_list_xml::cut_at_nul(text);
        }
    }
    // Reached only after three failed fetches in a row.
    fault(reader);
}

std::string get_message2008_info_rapper::make_xml_string_to_candidate(
    const ruvo_plugin_message_run_processing* message, std::uint32_t plugin_index,
    std::uint32_t generation_id) {
    // The three lists are read in this order; a fault in any of them passes out of this method.
    const std::vector<std::u16string> hyoki = get_message_candidate_hyoki(message);
    const std::vector<std::u16string> comments = get_message_candidate_comment(message);
    const auto alternatives = get_message_candidate_alternative(message);

    // The items view these texts, so they are all made before the first item.
    std::vector<std::u16string> comment_documents(hyoki.size());
    // The loop bound is the shorter list: with 3 notations and 2 comments, the third document
    // stays empty, and comments beyond the notations are dropped.
    for (std::size_t index = 0; index < hyoki.size() && index < comments.size(); ++index) {
        // An empty comment gives an empty document, not a page that holds only the heading.
        if (!comments[index].empty()) {
            comment_documents[index] = comment_document(hyoki[index], comments[index]);
        }
    }
    std::vector<item_list_xml::candidate_item> items;
    items.reserve(hyoki.size());
    for (std::size_t index = 0; index < hyoki.size(); ++index) {
        item_list_xml::candidate_item item;
        item.title = hyoki[index];
        item.comment = comment_documents[index];
        // A notation without an alternative keeps type_word and target empty; alternatives beyond
        // the notations are ignored.
        if (index < alternatives.size()) {
            const auto& [type_word, target] = alternatives[index];
            // A URL jump is kept only when begins_with_http accepts its target; a definite word is
            // always kept.
            const bool usable = type_word != item_list_xml::TYPE_WORD_URL_JUMP_STRING ||
                                item_list_xml::begins_with_http(target);
            // An empty target drops the alternative even when its type is usable.
            if (usable && !type_word.empty() && !target.empty()) {
                item.type_word = type_word;
                item.target = target;
            }
        }
        items.push_back(item);
    }
    // plugin_index and generation_id are passed straight into the list.
    return item_list_xml::make_candidate_list(items, plugin_index, generation_id);
}

std::string get_message2008_info_rapper::make_xml_string_to_text(
    const ruvo_plugin_message_run_processing* message) {
    return item_list_xml::make_text_document(get_message_text(message));
}

std::string get_message2008_info_rapper::make_xml_string_to_error_and_output_log(
    const ruvo_plugin_message_run_processing* message) {
    // Both texts are read before anything is logged, so a fault in either read logs neither.
    const std::u16string shown = get_message_error_notify_on(message);
    const std::u16string logged = get_message_error_notify_off(message);
    if (!shown.empty()) {
        utility::output_error_log(shown);
    }
    if (!logged.empty()) {
        utility::output_error_log(logged);
    }
    // Only the first text reaches the document; the second goes only to the log.
    return item_list_xml::make_error_document(shown);
}

std::string get_message2008_info_rapper::make_xml_string_to_palette_notify(
    const ruvo_plugin_message_run_palette* message) {
    return item_list_xml::make_palette_notify_document(get_message_palette_notify(message));
}

}  // namespace ruvo_plugin
