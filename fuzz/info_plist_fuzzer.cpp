// A bundle's Info.plist reader: any bytes give string values or nothing, within the time and
// memory of the file's size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ruvo/platform/bundle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto values = ruvo_plugin::utility::info_plist_strings(bytes);
    static_cast<void>(values);
    return 0;
}
