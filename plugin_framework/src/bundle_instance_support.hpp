#pragma once
// What the bundle kinds share: the file-name rule, loading, entry-point lookup and guarded calls
// into plug-in code.

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/platform/bundle.hpp"

namespace ruvo_plugin::bundle_support {

// A bundle's file name ends in ".bundle", in any letter case, and has something before it.
bool is_bundle_file_name(const std::u16string& file_name);

// The bundle at `path` with its code loaded; null when the path is not a bundle or its code
// cannot be loaded (no executable, a missing library, a foreign architecture), so that such a
// bundle is reported as one that failed to load rather than as one lacking its functions.
utility::bundle_reference load_bundle_code(const std::u16string& path);

template <typename Function>
Function find_entry(const utility::bundle_reference& bundle, const char* name) {
    return reinterpret_cast<Function>(utility::get_function_address(bundle, name));
}

// Called by a handler of abi::__forced_unwind just before it rethrows: a cancellation starts
// unwinding inside the C library, which abandons the frames below the handler with their
// address-sanitizer stack markings in place, and the sanitizer's own work on the rethrow would
// trip over them. Does nothing in other builds.
void clear_abandoned_stack();

// Runs plug-in code and turns anything it throws into `fallback`. A thread cancellation passes
// through: it unwinds with abi::__forced_unwind, which must not be swallowed (binding it to the
// handler's reference is, harmlessly, a null reference, so that check is off here).
template <typename Result, typename Call>
__attribute__((no_sanitize("null"))) Result call_or(Result fallback, Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (abi::__forced_unwind&) {
        clear_abandoned_stack();
        throw;
    } catch (...) {
        return fallback;
    }
}

// The same for calls whose failure is only to be dropped; true when the call returned.
template <typename Call>
__attribute__((no_sanitize("null"))) bool call_and_drop(Call&& call) {
    try {
        std::forward<Call>(call)();
        return true;
    } catch (abi::__forced_unwind&) {
        clear_abandoned_stack();
        throw;
    } catch (...) {
        return false;
    }
}

// A text getter's answer from a buffer of `capacity` code units: empty when the getter is
// missing, throws or reports 0 or less; a count beyond the buffer is taken as the buffer.
template <typename Getter>
std::u16string read_text(Getter getter, std::uint32_t capacity) {
    if (getter == nullptr) {
        return {};
    }
    std::vector<std::uint16_t> buffer(capacity, 0);
    const int written = call_or(0, [&] { return getter(buffer.data(), capacity); });
    if (written <= 0) {
        return {};
    }
    const auto used = std::min<std::uint32_t>(static_cast<std::uint32_t>(written), capacity);
    return std::u16string(buffer.begin(), buffer.begin() + used);
}

}  // namespace ruvo_plugin::bundle_support
