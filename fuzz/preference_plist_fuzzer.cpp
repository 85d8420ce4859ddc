// The preference store's property-list reader: any bytes give a value or nothing, within the
// time and memory of the file's size, and what it accepts and can write survives a round trip.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_require.hpp"
#include "fuzz_round_trip.hpp"
#include "ruvo/platform/plist_limits.hpp"
#include "ruvo/platform/preference_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ruvo_fuzz::require;
    using ruvo_plugin::preference_value;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // A binary list of a few hundred bytes may expand through shared references to the
    // reader's limit of a million values; libplist copies every shared value, and a tree of
    // 100,000 values still takes tens of milliseconds to build and free under the sanitizers.
    // Such inputs held the smoke run to a few hundred executions and show nothing a tree of
    // 10,000 values does not. The limit itself is the unit tests' (plist_limits).
    constexpr std::size_t max_values = 10000;
    if (!ruvo_plugin::plist_limits::within_limits(bytes, {.max_nodes = max_values})) {
        return 0;
    }
    const auto parsed = ruvo_plugin::preference_value_from_bytes(bytes);
    if (!parsed) {
        return 0;
    }
    try {
        ruvo_plugin::validate_preference_value(*parsed);
    } catch (const std::invalid_argument&) {
        return 0;  // readable but not writable (a control character, a far date)
    }
    if (!ruvo_fuzz::small_enough_to_round_trip(*parsed)) {
        return 0;
    }
    const std::string xml = ruvo_plugin::preference_value_to_xml(*parsed);
    const auto again = ruvo_plugin::preference_value_from_bytes(xml);
    require(again.has_value(), "what the store writes does not read back");
    require(again->get_kind() == parsed->get_kind(), "the top-level kind changed");
    return 0;
}
