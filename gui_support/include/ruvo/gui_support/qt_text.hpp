#pragma once
// Conversions between the toolkit's UTF-16 strings and Qt's, without a round trip through UTF-8.

#include <QString>
#include <cstddef>
#include <string>

namespace ruvo_plugin::gui {

inline QString to_qstring(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string from_qstring(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

}  // namespace ruvo_plugin::gui
