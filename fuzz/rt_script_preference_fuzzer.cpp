/*
 * Fuzzes the preference-script reader through with_reader: whatever the bytes, the record after
 * one parse keeps its three strings and both versions within fixed bounds and its content and
 * language types at zero, and a reader that filled any text refuses a second parse.
 */
#include "fuzz_check.hpp"
#include "ruvo/xml_access/rt_script_preference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using xml_access_library::rt_script_preference;
    ruvo_fuzz::with_reader<rt_script_preference>(data, size, [](rt_script_preference& reader) {
        const bool parsed = reader.parse();
        const auto record = reader.get_plugin_preference_data();
        ruvo_fuzz::require(record.name.size() <= 100, "name over 100");
        ruvo_fuzz::require(record.description.size() <= 256, "description over 256");
        ruvo_fuzz::require(record.copyright.size() <= 256, "copyright over 256");
        ruvo_fuzz::require(record.major_version >= 0 && record.major_version <= 100,
                           "major_version out of range");
        ruvo_fuzz::require(record.minor_version >= 0 && record.minor_version <= 100,
                           "minor_version out of range");
        ruvo_fuzz::require(record.content_type == 0 && record.language_type == 0,
                           "content or language type set");
        // A failed parse must leave the name empty and the preference unset.
        if (!parsed) {
            ruvo_fuzz::require(record.name.empty() && !record.preference,
                               "a failed parse filled the record");
        }
        // Any filled text field counts as a filled reader, and a filled reader must refuse to
        // parse again.
        if (!record.name.empty() || !record.description.empty() || !record.copyright.empty()) {
            ruvo_fuzz::require(!reader.parse(), "second parse accepted");
        }
    });
    return 0;
}
