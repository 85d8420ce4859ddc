#pragma once
// What the bundle kinds (2008, 2009 and RT 2010) share: the file-name rule, loading, the load
// checks, entry-point lookup, guarded calls into plug-in code and the texts plug-ins hand over.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/platform/bundle.hpp"
#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_message/request_data.h"

namespace ruvo_plugin::bundle_support {

// Left in the message of a plug-in the host gave up waiting for.
inline const std::u16string TIMEOUT_ERROR = u"timeout error.";

// A bundle's file name ends in ".bundle", in any letter case, and has something before it. The
// name is compared as UTF-16: a name that has no file-system form still counts, and then fails
// to load, so that the user learns why it was refused.
bool is_bundle_file_name(const std::u16string& file_name);

// What an instance keeps of its bundle file.
struct bundle_file {
    std::u16string file_name;        // prefixes the error texts
    utility::bundle_reference code;  // null when not a bundle name or not loadable
    bool digital_signature = false;
    // is_load() is constant to its callers but records why it refused.
    mutable std::u16string load_error;
};

// Opens folder + file_name when file_name is a bundle name: records the signature flag and
// loads the code. Code that cannot be loaded (no executable, a missing library, a foreign
// architecture) leaves the name followed by `load_fault` as the error text, so that such a
// bundle is reported as one that failed to load rather than as one lacking its functions.
// Another kind's file records nothing.
bundle_file open_bundle(const std::u16string& folder, const std::u16string& file_name,
                        const std::u16string& load_fault);

// One entry point the interface requires, and the text after the file name when it is missing.
struct required_entry {
    bool present;
    const std::u16string* missing_text;
};

// The load check: false without code; otherwise the first missing entry point's text is recorded
// after the file name and the answer is false; true when all are there.
bool accept_entries(const bundle_file& file, std::initializer_list<required_entry> required);

template <typename Function>
Function find_entry(const utility::bundle_reference& bundle, const char* name) {
    return reinterpret_cast<Function>(utility::get_function_address(bundle, name));
}

// Runs plug-in code and turns anything it throws into `fallback`; a thread cancellation passes
// through (abandonable_worker.hpp).
template <typename Result, typename Call>
Result call_or(Result fallback, Call&& call) {
    return catch_all_but_cancellation(std::forward<Call>(call), [&fallback] { return fallback; });
}

// The same for calls whose failure is only to be dropped; true when the call returned.
template <typename Call>
bool call_and_drop(Call&& call) {
    return catch_all_but_cancellation(
        [&call] {
            std::forward<Call>(call)();
            return true;
        },
        [] { return false; });
}

// A value getter's answer: 0 when the getter is missing or throws.
template <typename Getter>
std::uint32_t read_value(Getter getter) {
    return getter == nullptr ? 0 : call_or(std::uint32_t{0}, getter);
}

// A yes-or-no entry point's answer: false when it is missing or throws.
inline bool ask(bool (*question)()) {
    return question != nullptr && call_or(false, question);
}

// Calls an entry point without a result that the bundle may lack; true when it is missing or
// returned, false when it threw.
template <typename Function, typename... Arguments>
bool call_if_present(Function function, Arguments... arguments) {
    return function == nullptr || call_and_drop([&] { function(arguments...); });
}

// One question of the processing-type collection and the type it stands for.
struct processing_question {
    bool (*question)();
    const std::u16string* type;
};

// The processing types a plug-in offers, asking its questions in order. A missing question is
// skipped; one that throws ends the collection, and what was collected before stays.
processing_type_set collect_processing_types(std::initializer_list<processing_question> questions);

// A text getter's answer from a buffer of `capacity` code units: empty when the getter is
// missing, throws or reports 0 or less; a count beyond the buffer is taken as the buffer.
template <typename Getter>
std::u16string read_text(Getter getter, std::uint32_t capacity) {
    if (getter == nullptr) {
        return {};
    }
    std::vector<ruvo_plugin_char16> buffer(capacity, 0);
    const int written = call_or(0, [&] { return getter(buffer.data(), capacity); });
    if (written <= 0) {
        return {};
    }
    const auto used = std::min<std::uint32_t>(static_cast<std::uint32_t>(written), capacity);
    return std::u16string(buffer.begin(), buffer.begin() + used);
}

// A text a plug-in hands to a result function: empty for a null pointer or a zero length. Only
// the first `limit` units are read, since the message would cut the rest anyway, so a wrong
// length cannot make the host read far past the plug-in's buffer.
std::u16string take_text(const ruvo_plugin_char16* text, std::uint32_t length, std::size_t limit);

// The answer of a result table's quit-flag function, whose context is the host's
// abstract_quit_flag: `go_on` without a flag or while it is clear (also when it throws), `stop`
// once the host set it.
int answer_quit_flag(const void* quit_context, int go_on, int stop);

}  // namespace ruvo_plugin::bundle_support
