/*
 * Fuzzes the candidate-script reader through with_reader; the parse result is ignored and only the
 * records it keeps are checked. Their count stays within MAX_CANDIDATES, each text field within
 * its own bound, and each alternative type is empty or one of four known kinds.
 */
#include "fuzz_check.hpp"
#include "ruvo/xml_access/script_load.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using xml_access_library::script_load;
    ruvo_fuzz::with_reader<script_load>(data, size, [](script_load& reader) {
        reader.parse();
        const auto records = reader.get_candidate_data_array();
        ruvo_fuzz::require(records.size() <= script_load::MAX_CANDIDATES, "over 101 records");
        for (const auto& record : records) {
            ruvo_fuzz::require(record.title.size() <= 100, "title over 100");
            ruvo_fuzz::require(record.comment.size() <= 10240, "comment over 10240");
            ruvo_fuzz::require(record.alternative.size() <= 512, "alternative over 512");
            ruvo_fuzz::require(record.alternative_alias.size() <= 100, "alias over 100");
            ruvo_fuzz::require(record.info.size() <= 64, "info over 64");
            const auto& type = record.alternative_type;
            // Only the definite-string and URL-jump types may carry alternative text; an empty,
            // research or callback-only type must leave it empty.
            const bool carries_text = type == RUVO_PLUGIN_ALTERNATIVE_TYPE_DEFINITE_STRING ||
                                      type == RUVO_PLUGIN_ALTERNATIVE_TYPE_URL_JUMP_STRING;
            ruvo_fuzz::require(carries_text || type.empty() ||
                                   type == RUVO_PLUGIN_ALTERNATIVE_TYPE_RESEARCH_FUNCTION ||
                                   type == RUVO_PLUGIN_ALTERNATIVE_TYPE_CALLBACK_ONLY_FUNCTION,
                               "unknown alternative type");
            ruvo_fuzz::require(carries_text || record.alternative.empty(),
                               "alternative text without a text type");
        }
        // A reader that produced records must refuse to parse again and keep the same number of
        // records.
        if (!records.empty()) {
            ruvo_fuzz::require(!reader.parse(), "second parse accepted");
            ruvo_fuzz::require(reader.get_candidate_data_array().size() == records.size(),
                               "records changed");
        }
    });
    return 0;
}
