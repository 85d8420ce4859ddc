/*
 * Fuzzes the setup-info reader through with_reader: every record after one parse is non-null with
 * a non-negative add_position, and a reader holding records refuses a second parse.
 */
#include "fuzz_check.hpp"
#include "ruvo/xml_access/setup_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using xml_access_library::ruvo_plugin_setup_info;
    ruvo_fuzz::with_reader<ruvo_plugin_setup_info>(data, size, [](ruvo_plugin_setup_info& reader) {
        const bool parsed = reader.parse();
        const auto records = reader.get_setup_info_data_array();
        for (const auto& record : records) {
            ruvo_fuzz::require(record != nullptr, "null record");
            ruvo_fuzz::require(record->add_position >= 0, "negative add_position");
        }
        // Only the parse itself can fail, and it fails before any record is made.
        ruvo_fuzz::require(parsed || records.empty(), "a failed parse left records");
        if (!records.empty()) {
            ruvo_fuzz::require(!reader.parse(), "second parse accepted");
            // The elements are pointers, so equality here means the same record objects are still
            // held after the refused parse.
            ruvo_fuzz::require(reader.get_setup_info_data_array() == records, "records changed");
        }
    });
    return 0;
}
