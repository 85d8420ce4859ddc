#pragma once
// Filling the C request records that bundles receive. The records of the 2008, 2009 and RT 2010
// interfaces begin with the same fields under the same names; each interface adds its own.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ruvo/plugin_framework/request.hpp"

namespace ruvo_plugin::request_record {

// Copies the used units only; the rest of the record's array stays zero, so nothing the host
// left behind the count reaches the plug-in.
template <std::size_t N>
void copy_text(const ruvo_fixed_text<N>& text, ruvo_plugin_char16 (&units)[N],
               std::uint32_t& count) {
    const std::u16string_view used = text.view();
    std::copy(used.begin(), used.end(), units);
    count = static_cast<std::uint32_t>(used.size());
}

// The two texts, the opaque areas byte for byte and the opaque values. Expects a zeroed record.
template <class Record>
void fill_shared_fields(Record& record, const ruvo_plugin_request& request) {
    copy_text(request.composition_string, record.composition_string,
              record.composition_string_count);
    copy_text(request.reading_string, record.reading_string, record.reading_string_count);
    std::memcpy(record.opaque_area1, request.opaque_area1.data(), sizeof record.opaque_area1);
    std::memcpy(record.opaque_area2, request.opaque_area2.data(), sizeof record.opaque_area2);
    std::memcpy(record.opaque_area3, request.opaque_area3.data(), sizeof record.opaque_area3);
    std::memcpy(record.opaque_area4, request.opaque_area4.data(), sizeof record.opaque_area4);
    std::memcpy(record.opaque_area5, request.opaque_area5.data(), sizeof record.opaque_area5);
    record.opaque_value1 = request.opaque_values[0];
    record.opaque_value2 = request.opaque_values[1];
    record.opaque_value3 = request.opaque_values[2];
}

// The proxy settings of a request or a callback. Expects a zeroed record.
template <class Record, class Source>
void fill_proxy_fields(Record& record, const Source& source) {
    copy_text(source.proxy_name, record.proxy_name, record.proxy_name_count);
    record.proxy_port = source.proxy_port;
    copy_text(source.proxy_username, record.proxy_username, record.proxy_username_count);
    copy_text(source.proxy_password, record.proxy_password, record.proxy_password_count);
}

}  // namespace ruvo_plugin::request_record
