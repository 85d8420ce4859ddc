#include "bundle_instance_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define RUVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUVO_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef RUVO_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace ruvo_plugin::bundle_support {

namespace {

constexpr std::u16string_view BUNDLE_EXTENSION = u".bundle";

char16_t ascii_lower(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

}  // namespace

void clear_abandoned_stack() {
#ifdef RUVO_ADDRESS_SANITIZER
    // The abandoned frames lie below this call; they are dead, so clearing is safe.
    constexpr std::size_t dead_area = 64 * 1024;
    char* const frame = static_cast<char*>(__builtin_frame_address(0));
    __asan_unpoison_memory_region(frame - dead_area, dead_area);
#endif
}

bool is_bundle_file_name(const std::u16string& file_name) {
    if (file_name.size() <= BUNDLE_EXTENSION.size()) {
        return false;
    }
    const std::u16string_view tail =
        std::u16string_view(file_name).substr(file_name.size() - BUNDLE_EXTENSION.size());
    return std::equal(tail.begin(), tail.end(), BUNDLE_EXTENSION.begin(),
                      [](char16_t a, char16_t b) { return ascii_lower(a) == b; });
}

utility::bundle_reference load_bundle_code(const std::u16string& path) {
    utility::bundle_reference bundle = utility::load_library(path);
    if (!bundle) {
        return nullptr;
    }
    // The code is loaded by the first lookup; the name itself does not matter.
    utility::get_function_address(bundle, "ruvo_plugin_bundle_probe");
    if (!bundle->is_loaded()) {
        utility::free_library(bundle);
        return nullptr;
    }
    return bundle;
}

}  // namespace ruvo_plugin::bundle_support
