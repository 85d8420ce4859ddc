// The property-list reader the privileged helper runs, as root, on the file a user hands to
// "setup_userDefault": any bytes give a dictionary or nothing, and merging what was read stays
// within it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_require.hpp"
#include "fuzz_round_trip.hpp"
#include "ruvo/setup_helper/helper_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ruvo_fuzz::require;
    using ruvo_plugin::preference_value;
    using ruvo_plugin::setup_helper::obj_recursive_merge;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto read = ruvo_plugin::setup_helper::read_user_property_list(bytes);
    if (!read) {
        return 0;
    }
    // Merging into nothing keeps every key; merging into itself adds none.
    const preference_value::dictionary alone = obj_recursive_merge({}, *read);
    const preference_value::dictionary twice = obj_recursive_merge(*read, *read);
    require(alone.size() == read->size() && twice.size() == read->size(), "keys changed");
    for (const auto& [key, value] : *read) {
        require(alone.count(key) == 1 && twice.count(key) == 1, "a key went missing");
    }
    // Writing it back either works or is refused with the store's clear error.
    if (!ruvo_fuzz::small_enough_to_round_trip(preference_value(*read))) {
        return 0;
    }
    try {
        const std::string xml = ruvo_plugin::preference_value_to_xml(preference_value(*read));
        require(ruvo_plugin::setup_helper::read_user_property_list(xml).has_value(),
                "a written dictionary does not read back");
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
