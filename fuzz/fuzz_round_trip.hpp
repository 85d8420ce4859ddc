#pragma once
// How large a property-list tree the fuzzers write out and read back.

#include <cstddef>

#include "ruvo/platform/preference_value.hpp"

namespace ruvo_fuzz {

// The values in the tree, counted up to `cap`.
inline std::size_t count_values(const ruvo_plugin::preference_value& value, std::size_t cap) {
    std::size_t count = 1;
    if (const auto* items = value.as_array()) {
        for (const auto& item : *items) {
            if (count >= cap) {
                break;
            }
            count += count_values(item, cap - count);
        }
    } else if (const auto* entries = value.as_dictionary()) {
        for (const auto& entry : *entries) {
            if (count >= cap) {
                break;
            }
            count += count_values(entry.second, cap - count);
        }
    }
    return count;
}

// A small binary list may expand to the reader's node limit through shared references. Writing
// such a tree out as XML and reading it back takes seconds under the sanitizers, mostly copying
// and faulting in growing buffers, past the fuzzer's time limit, and tells nothing a smaller
// tree does not: the round trip is checked up to this many values.
inline constexpr std::size_t MAX_ROUND_TRIP_VALUES = 100000;

inline bool small_enough_to_round_trip(const ruvo_plugin::preference_value& value) {
    return count_values(value, MAX_ROUND_TRIP_VALUES + 1) <= MAX_ROUND_TRIP_VALUES;
}

}  // namespace ruvo_fuzz
