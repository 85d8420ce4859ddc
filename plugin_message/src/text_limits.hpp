#pragma once
// Helpers shared by the message classes: taking a caller's text under a limit, copying a
// stored text into a caller's buffer, and turning exceptions into return codes.

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

namespace ruvo_plugin_message_detail {

// The first min(length, limit) code units, ended at the first zero unit among them.
inline std::u16string take_text(const char16_t* text, std::uint32_t length, std::uint32_t limit) {
    const std::uint32_t taken = std::min(length, limit);
    if (text == nullptr || taken == 0) {
        return {};
    }
    return std::u16string(text, std::find(text, text + taken, u'\0'));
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
// memory exhaustion answers 1, any other failure 2.
template <class Operation>
std::int32_t guarded(Operation&& operation) noexcept {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return 1;
    } catch (...) {
        return 2;
    }
}

}  // namespace ruvo_plugin_message_detail
