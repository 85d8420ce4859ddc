/*
 * Fuzzes the script-load reader through with_reader: after one parse the markup text stays within
 * 102400 bytes and is empty whenever the parse failed, and a reader holding markup refuses a
 * second parse and keeps its text.
 */
#include "fuzz_check.hpp"
#include "ruvo/xml_access/rt_script_load.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using xml_access_library::rt_script_load;
    ruvo_fuzz::with_reader<rt_script_load>(data, size, [](rt_script_load& reader) {
        const bool parsed = reader.parse();
        const auto markup = reader.get_markuptext_data();
        ruvo_fuzz::require(markup.size() <= 102400, "markup over 102400");
        ruvo_fuzz::require(parsed || markup.empty(), "a failed parse kept markup");
        if (!markup.empty()) {
            ruvo_fuzz::require(!reader.parse(), "second parse accepted");
            ruvo_fuzz::require(reader.get_markuptext_data() == markup, "markup changed");
        }
    });
    return 0;
}
