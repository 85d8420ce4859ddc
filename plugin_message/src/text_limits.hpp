#pragma once
// Helpers shared by the message classes: taking a caller's text under a limit, copying a
// stored text into a caller's buffer, and turning exceptions into return codes.

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/platform/string_utility.hpp"

namespace ruvo_plugin_message_detail {

// The first min(length, limit) code units (one less rather than half a surrogate pair), ended at
// the first zero unit among them. Reads at most one unit past the limit, to see a pair there.
inline std::u16string take_text(const char16_t* text, std::uint32_t length, std::uint32_t limit) {
    if (text == nullptr || length == 0 || limit == 0) {
        return {};
    }
    const std::u16string_view offered(text, std::min(length, limit) + (length > limit ? 1U : 0U));
    const std::u16string_view taken = offered.substr(
        0, std::min<std::size_t>(ruvo_plugin::utility::utf16_cut_length(offered, limit),
                                 offered.find(u'\0')));
    return std::u16string(taken);
}

// Copies the whole text (no terminator) or nothing at all.
inline bool copy_text(const std::u16string& text, char16_t* buffer, std::uint32_t buffer_length) {
    if (buffer_length < text.size()) {
        return false;
    }
    if (!text.empty()) {
        if (buffer == nullptr) {
            return false;
        }
        std::copy(text.begin(), text.end(), buffer);
    }
    return true;
}

// Runs an adding or setting operation so that nothing escapes across the library boundary:
// memory exhaustion answers 1, any other failure 2. Plug-ins call these on workers the host may
// cancel, and a cancellation must go on unwinding (abandonable_worker.hpp).
template <class Operation>
std::int32_t guarded(Operation&& operation) {
    return ruvo_plugin::catch_all_but_cancellation(std::forward<Operation>(operation), [] {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            return std::int32_t{1};
        } catch (...) {
            return std::int32_t{2};
        }
    });
}

}  // namespace ruvo_plugin_message_detail
