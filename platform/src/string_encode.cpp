#include "ruvo/platform/string_encode.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace {

// ICU's canonical name of its Shift_JIS table (the Windows-31J flavour, plain ASCII in
// 0x20-0x7E). "Shift_JIS" is an ambiguous alias in ICU, so the table is named exactly.
constexpr const char* SHIFT_JIS_CONVERTER = "ibm-943_P15A-2003";

enum class codec { none, utf8, shift_jis };

codec codec_for(std::uint32_t encoding) {
    switch (encoding) {
        case RUVO_ENCODING_UTF8:
            return codec::utf8;
        case RUVO_ENCODING_MAC_JAPANESE:
            return codec::shift_jis;
        default:
            return codec::none;
    }
}

struct converter_closer {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using converter_ptr = std::unique_ptr<UConverter, converter_closer>;

// Opening a converter parses its table header; keep one per thread and codec.
UConverter* cached_converter(codec which) {
    thread_local converter_ptr shift_jis;
    thread_local converter_ptr utf8;
    converter_ptr& slot = which == codec::shift_jis ? shift_jis : utf8;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(ucnv_open(which == codec::shift_jis ? SHIFT_JIS_CONVERTER : "UTF-8", &status));
        if (U_FAILURE(status)) {
            slot.reset();
        }
    }
    return slot.get();
}

// Writes the caller's loss byte for every character the target encoding cannot hold, and
// for unpaired surrogates, which no 8-bit encoding can hold either.
void write_loss_byte(const void* context, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                     UChar32, UConverterCallbackReason reason, UErrorCode* status) {
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) {
        return;
    }
    *status = U_ZERO_ERROR;
    ucnv_cbFromUWriteBytes(args, static_cast<const char*>(context), 1, 0, status);
}

// Characters of the classic JIS tables whose Windows-31J code points differ: ICU keeps the
// JIS forms (wave dash, minus sign, em dash, double vertical line, yen sign, overline) as
// fallbacks, which are enabled below. These three have no fallback but the same glyphs exist
// in Shift_JIS as full-width forms.
char16_t to_shift_jis_form(char16_t unit) {
    switch (unit) {
        case u'\u00A2':
            return u'\uFFE0';
        case u'\u00A3':
            return u'\uFFE1';
        case u'\u00AC':
            return u'\uFFE2';
        default:
            return unit;
    }
}

std::string from_utf16_with_converter(codec which, const char16_t* text, std::size_t length,
                                      char loss_byte) {
    UConverter* converter = cached_converter(which);
    if (converter == nullptr) {
        return {};
    }
    std::u16string adjusted;
    const UChar* source = text;
    if (which == codec::shift_jis) {
        adjusted.assign(text, length);
        std::transform(adjusted.begin(), adjusted.end(), adjusted.begin(), to_shift_jis_form);
        source = adjusted.data();
    }
    ucnv_setFallback(converter, which == codec::shift_jis);

    UErrorCode status = U_ZERO_ERROR;
    const char loss[1] = {loss_byte};
    if (loss_byte != 0) {
        ucnv_setFromUCallBack(converter, write_loss_byte, loss, nullptr, nullptr, &status);
    } else {
        ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                              &status);
    }
    if (U_FAILURE(status)) {
        return {};
    }
    const std::size_t capacity =
        length * static_cast<std::size_t>(ucnv_getMaxCharSize(converter)) + 1;
    if (capacity > static_cast<std::size_t>(INT32_MAX)) {
        return {};
    }
    std::string out(capacity, '\0');
    const int32_t written = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(capacity),
                                            source, static_cast<int32_t>(length), &status);
    // Leave the thread's converter without a pointer into this frame.
    UErrorCode reset_status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &reset_status);
    if (U_FAILURE(status) || written < 0) {
        return {};
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string utf16_to_utf8(const char16_t* text, std::size_t length, char loss_byte) {
    // Every UTF-16 unit becomes at most three UTF-8 bytes, so one pass always fits.
    if (length > static_cast<std::size_t>(INT32_MAX / 3)) {
        return {};
    }
    std::string out(length * 3, '\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, text,
                static_cast<int32_t>(length), &status);
    if (U_SUCCESS(status)) {
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    if (status == U_INVALID_CHAR_FOUND && loss_byte != 0) {
        // Unpaired surrogates: the slow path writes the loss byte in their place.
        return from_utf16_with_converter(codec::utf8, text, length, loss_byte);
    }
    return {};
}

std::u16string utf8_to_utf16(const char* text, std::size_t length) {
    // A UTF-8 sequence never yields more UTF-16 units than it has bytes.
    if (length > static_cast<std::size_t>(INT32_MAX)) {
        return {};
    }
    std::u16string out(length, u'\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &written,
                  text, static_cast<int32_t>(length), &status);
    if (U_FAILURE(status)) {
        return {};
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::u16string shift_jis_to_utf16(const char* text, std::size_t length) {
    UConverter* converter = cached_converter(codec::shift_jis);
    if (converter == nullptr || length > static_cast<std::size_t>(INT32_MAX / 2 - 1)) {
        return {};
    }
    ucnv_setFallback(converter, false);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string out(length * 2 + 1, u'\0');
    const int32_t written = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()),
                                          static_cast<int32_t>(out.size()), text,
                                          static_cast<int32_t>(length), &status);
    if (U_FAILURE(status) || written < 0) {
        return {};
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

std::u16string StringToWcharString(const char* text, std::uint32_t encoding) {
    if (text == nullptr) {
        return {};
    }
    const std::size_t length = std::strlen(text);
    std::u16string result;
    switch (codec_for(encoding)) {
        case codec::utf8:
            result = utf8_to_utf16(text, length);
            break;
        case codec::shift_jis:
            result = shift_jis_to_utf16(text, length);
            break;
        case codec::none:
            return {};
    }
    // The input ends at its first zero byte, so the text cannot hold a zero unit; kept for
    // encodings that might decode something else to U+0000.
    if (const auto zero = result.find(u'\0'); zero != std::u16string::npos) {
        result.resize(zero);
    }
    return result;
}

std::string WcharStringToString(const char16_t* text, std::uint32_t encoding, bool /*ignored*/,
                                char loss_byte) {
    const codec which = codec_for(encoding);
    if (text == nullptr || which == codec::none || text[0] == u'\0') {
        return {};
    }
    const std::size_t length = std::char_traits<char16_t>::length(text);
    std::string result = which == codec::utf8
                             ? utf16_to_utf8(text, length, loss_byte)
                             : from_utf16_with_converter(which, text, length, loss_byte);
    if (const auto zero = result.find('\0'); zero != std::string::npos) {
        result.resize(zero);
    }
    return result;
}

namespace ruvo_plugin::string_encode {

std::u16string MultiByteUTF8ToWideChar(const char* text) {
    return StringToWcharString(text, RUVO_ENCODING_UTF8);
}

std::string WideCharToMultiByteUTF8(const char16_t* text) {
    return WcharStringToString(text, RUVO_ENCODING_UTF8, false, 0);
}

std::string WideCharToMultiByteFilePath(const char16_t* text) {
    return WcharStringToString(text, RUVO_ENCODING_UTF8, false, 0);
}

std::string WideCharToMultiByteShiftJis(const char16_t* text) {
    return WcharStringToString(text, RUVO_ENCODING_MAC_JAPANESE, false, 0);
}

}  // namespace ruvo_plugin::string_encode
