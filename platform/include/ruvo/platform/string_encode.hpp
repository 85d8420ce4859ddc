#pragma once
// Conversions between UTF-16 text and 8-bit encodings (UTF-8, Shift_JIS).
// None of them throws for bad input: an empty result is the only failure signal.

#include <cstdint>
#include <string>

namespace ruvo_plugin {
using u16string = std::u16string;
}

// Encoding identifiers accepted by the general converters.
inline constexpr std::uint32_t RUVO_ENCODING_MAC_JAPANESE = 1;  // Shift_JIS variant
inline constexpr std::uint32_t RUVO_ENCODING_UTF8 = 0x08000100;

// 8-bit NUL-terminated text in `encoding` to UTF-16; null or invalid bytes give "".
std::u16string StringToWcharString(const char* text, std::uint32_t encoding);

// NUL-terminated UTF-16 text to `encoding`. With loss_byte 0 an unmappable character fails the
// whole conversion; otherwise each such character becomes loss_byte. `ignored` has no effect.
std::string WcharStringToString(const char16_t* text, std::uint32_t encoding, bool ignored,
                                char loss_byte);

namespace ruvo_plugin::string_encode {
std::u16string MultiByteUTF8ToWideChar(const char* text);
std::string WideCharToMultiByteUTF8(const char16_t* text);
std::string WideCharToMultiByteFilePath(const char16_t* text);
std::string WideCharToMultiByteShiftJis(const char16_t* text);

// The short forms for std::string values, used where UTF-16 names meet file-system calls
// (native paths) and preference files or terminals (UTF-8). Each stops at an embedded NUL.
inline std::string to_utf8(const std::u16string& text) {
    return WideCharToMultiByteUTF8(text.c_str());
}
inline std::u16string to_u16(const std::string& utf8) {
    return MultiByteUTF8ToWideChar(utf8.c_str());
}
inline std::string to_native(const std::u16string& text) {
    return WideCharToMultiByteFilePath(text.c_str());
}
}  // namespace ruvo_plugin::string_encode
