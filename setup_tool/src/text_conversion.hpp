#pragma once
// The setup tool keeps names and paths as UTF-16 text; these convert at the edges, where
// file-system calls want native paths and preference files want UTF-8.

#include <string>

#include "ruvo/platform/string_encode.hpp"

namespace ruvo_plugin::setup::text_conversion {

inline std::u16string to_u16(const std::string& utf8) {
    return string_encode::MultiByteUTF8ToWideChar(utf8.c_str());
}
inline std::string to_native(const std::u16string& text) {
    return string_encode::WideCharToMultiByteFilePath(text.c_str());
}
inline std::string to_utf8(const std::u16string& text) {
    return string_encode::WideCharToMultiByteUTF8(text.c_str());
}

}  // namespace ruvo_plugin::setup::text_conversion
