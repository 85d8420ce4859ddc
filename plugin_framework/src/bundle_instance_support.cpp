/*
 * Holds the helpers that the bundle-based instances share: the file-name test, opening and loading
 * a bundle, the entry-point check, a bounded copy of plug-in texts, processing-type collection and
 * the quit-flag answer. open_bundle fills a bundle_file once, with its name, signature flag, code
 * and any load error. Later, accept_entries writes the first missing entry point's text into that
 * same file's mutable load_error. Calls into plug-in code go through call_or, so anything a
 * plug-in throws becomes a fallback value.
 */
#include "bundle_instance_support.hpp"

#include <cstring>
#include <exception>

#include "ruvo/platform/file_utility.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"

namespace ruvo_plugin::bundle_support {

namespace {

constexpr std::u16string_view BUNDLE_EXTENSION = u".bundle";

// Only A to Z are folded, so other units compare as they are: 'B' becomes 'b', and a non-ASCII
// letter never matches.
char16_t ascii_lower(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// The bundle at `path` with its code loaded; null when the path is not a bundle or its code
// cannot be loaded.
utility::bundle_reference load_bundle_code(const std::u16string& path) {
    utility::bundle_reference bundle = utility::load_library(path);
    if (!bundle) {
        return nullptr;
    }
    // The code is loaded by the first lookup; the name itself does not matter.
    utility::get_function_address(bundle, "ruvo_plugin_bundle_probe");
    // A bundle whose code did not load is freed here, so every non-null result the caller receives
    // has its code loaded.
    if (!bundle->is_loaded()) {
        utility::free_library(bundle);
        return nullptr;
    }
    return bundle;
}

}  // namespace

bool is_bundle_file_name(const std::u16string& file_name) {
    // The `<=` rejects a name that is only the extension: ".bundle" (7 units) fails, while
    // "a.bundle" (8 units) goes on to compare its last 7 units.
    if (file_name.size() <= BUNDLE_EXTENSION.size()) {
        return false;
    }
    const std::u16string_view tail =
        std::u16string_view(file_name).substr(file_name.size() - BUNDLE_EXTENSION.size());
    // Each unit of the name is lowered before the compare and the extension is stored lower-case,
    // so "X.BUNDLE" matches.
    return std::equal(tail.begin(), tail.end(), BUNDLE_EXTENSION.begin(),
                      [](char16_t a, char16_t b) { return ascii_lower(a) == b; });
}

bundle_file open_bundle(const std::u16string& folder, const std::u16string& file_name,
                        const std::u16string& load_fault) {
    bundle_file file;
    file.file_name = file_name;
    // A name of another kind leaves the code null and the error empty, so the file is passed over
    // without an error text of its own.
    if (!is_bundle_file_name(file_name)) {
        return file;
    }
    const std::u16string path = folder + file_name;
    // The signature is checked before loading, so it is recorded even for a bundle whose code then
    // fails to load.
    file.digital_signature = utility::check_digital_signature(path);
    try {
        file.code = load_bundle_code(path);
    } catch (const std::exception&) {
        // A throw while loading counts the same as a load that returned null.
        file.code = nullptr;
    }
    if (!file.code) {
        file.load_error = file_name + load_fault;
    }
    return file;
}

bool accept_entries(const bundle_file& file, std::initializer_list<required_entry> required) {
    // Without code, the text set by open_bundle stays as it is, or stays empty for a name that is
    // not a bundle name.
    if (!file.code) {
        return false;
    }
    for (const required_entry& entry : required) {
        if (!entry.present) {
            file.load_error = file.file_name + *entry.missing_text;
            return false;
        }
    }
    return true;
}

std::u16string take_text(const ruvo_plugin_char16* text, std::uint32_t length, std::size_t limit) {
    if (text == nullptr || length == 0) {
        return {};
    }
    // One unit past the limit is read, to tell whether the limit splits a surrogate pair.
    const std::size_t offered = std::min<std::size_t>(length, limit) + (length > limit ? 1 : 0);
    std::u16string result(offered, u'\0');
    std::memcpy(result.data(), text, offered * sizeof(char16_t));
    // The extra unit exists only for this cut, which takes the copy back to at most `limit` units.
    utility::cut_utf16_in_place(result, limit);
    return result;
}

processing_type_set collect_processing_types(std::initializer_list<processing_question> questions) {
    processing_type_set types;
    for (const processing_question& entry : questions) {
        if (entry.question == nullptr) {
            continue;
        }
        // -1 can never come from the lambda, which yields only 0 or 1, so it marks a throw without
        // doubt.
        constexpr int THREW = -1;
        const int enabled = call_or(THREW, [&] { return entry.question() ? 1 : 0; });
        if (enabled == THREW) {
            // A throw stops the whole collection, so later questions are not asked at all.
            break;
        }
        if (enabled == 1) {
            types.insert(*entry.type);
        }
    }
    return types;
}

int answer_quit_flag(const void* quit_context, int go_on, int stop) {
    if (quit_context == nullptr) {
        return go_on;
    }
    // The caller must pass an abstract_quit_flag as the context, because the cast is not checked.
    const auto* flag = static_cast<const abstract_quit_flag*>(quit_context);
    return call_or(go_on, [&] { return flag->get() ? stop : go_on; });
}

}  // namespace ruvo_plugin::bundle_support
