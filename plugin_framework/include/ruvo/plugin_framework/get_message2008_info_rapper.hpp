#pragma once
// Reads the message library's processing and palette messages, which 2008 bundles fill, and
// writes their answers as item-list documents.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/plugin_message/run_palette.hpp"
#include "ruvo/plugin_message/run_processing.hpp"

namespace ruvo_plugin {

class get_message2008_info_rapper {
public:
    get_message2008_info_rapper() = delete;

    // Readers. Each throws "get_message2008_info_rapper::<reader>() fault." when the library
    // refuses the read or the message is null.
    static std::vector<std::u16string> get_message_candidate_hyoki(
        const ruvo_plugin_message_run_processing* message);
    static std::vector<std::u16string> get_message_candidate_comment(
        const ruvo_plugin_message_run_processing* message);
    // Pairs of (type word, target); the type word is "definite_string" or "url_jump_string".
    static std::vector<std::pair<std::u16string, std::u16string>> get_message_candidate_alternative(
        const ruvo_plugin_message_run_processing* message);
    static std::u16string get_message_text(const ruvo_plugin_message_run_processing* message);
    static std::u16string get_message_text_url(const ruvo_plugin_message_run_processing* message);
    static std::u16string get_message_text_url_description(
        const ruvo_plugin_message_run_processing* message);
    static std::u16string get_message_error_notify_on(
        const ruvo_plugin_message_run_processing* message);
    static std::u16string get_message_error_notify_off(
        const ruvo_plugin_message_run_processing* message);
    static std::u16string get_message_palette_notify(
        const ruvo_plugin_message_run_palette* message);

    // Writers: item-list documents in UTF-8.
    static std::string make_xml_string_to_candidate(
        const ruvo_plugin_message_run_processing* message, std::uint32_t plugin_index,
        std::uint32_t generation_id);
    static std::string make_xml_string_to_text(const ruvo_plugin_message_run_processing* message);
    // Writes the shown and the logged error text, when not empty, to the plug-in error log.
    static std::string make_xml_string_to_error_and_output_log(
        const ruvo_plugin_message_run_processing* message);
    static std::string make_xml_string_to_palette_notify(
        const ruvo_plugin_message_run_palette* message);
};

}  // namespace ruvo_plugin
