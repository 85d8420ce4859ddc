#pragma once
// What a host hands to a plug-in: a conversion request, a chosen-candidate callback record.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ruvo/platform/string_utility.hpp"
#include "ruvo/plugin_message/request_data.h"

// A fixed array of UTF-16 code units with the count of units used (not terminated).
template <std::size_t N>
struct ruvo_fixed_text {
    std::array<char16_t, N> units{};
    std::uint32_t count = 0;

    static constexpr std::size_t capacity = N;

    // Keeps the first N units of `text`, one less rather than half a surrogate pair.
    void assign(std::u16string_view text) {
        units.fill(0);
        count = static_cast<std::uint32_t>(ruvo_plugin::utility::utf16_cut_length(text, N));
        std::copy_n(text.begin(), count, units.begin());
    }
    // A count beyond the array is clamped: records come from hosts and must never be read past.
    std::uint32_t used() const { return std::min<std::uint32_t>(count, N); }
    std::u16string_view view() const { return {units.data(), used()}; }
    std::u16string str() const { return std::u16string(view()); }
};

// The fields every request carries; the opaque areas are passed to bundles untouched.
struct ruvo_plugin_request_fields {
    ruvo_fixed_text<200> composition_string;
    ruvo_fixed_text<200> reading_string;
    std::array<std::uint8_t, 800> opaque_area1{};
    std::array<std::uint8_t, 800> opaque_area2{};
    std::array<std::uint8_t, 200> opaque_area3{};
    std::array<std::uint8_t, 200> opaque_area4{};
    std::array<std::uint8_t, 200> opaque_area5{};
    std::array<std::uint32_t, 3> opaque_values{};
    ruvo_fixed_text<512> proxy_name;
    std::uint32_t proxy_port = 0;
    ruvo_fixed_text<100> proxy_username;
    ruvo_fixed_text<100> proxy_password;
};

class ruvo_plugin_request : public ruvo_plugin_request_fields {
public:
    virtual ~ruvo_plugin_request() = default;
    virtual void set_request_type(int type) = 0;
    virtual int get_request_type() const = 0;
    virtual void set_requested_by_auto_search(bool value) = 0;
    virtual bool is_requested_by_auto_search() const = 0;
    // A new copy owned by the caller.
    virtual ruvo_plugin_request* do_clone() const = 0;

protected:
    ruvo_plugin_request() = default;
    ruvo_plugin_request(const ruvo_plugin_request&) = default;
    ruvo_plugin_request& operator=(const ruvo_plugin_request&) = default;
};

class ruvo_direct_plugin_request : public ruvo_plugin_request {
public:
    ruvo_direct_plugin_request() = default;
    ruvo_direct_plugin_request(const ruvo_direct_plugin_request&) = default;
    ruvo_direct_plugin_request& operator=(const ruvo_direct_plugin_request&) = default;

    void set_request_type(int type) override { request_type = type; }
    int get_request_type() const override { return request_type; }
    void set_requested_by_auto_search(bool value) override { requested_by_auto_search = value; }
    bool is_requested_by_auto_search() const override { return requested_by_auto_search; }
    ruvo_plugin_request* do_clone() const override { return new ruvo_direct_plugin_request(*this); }

    int request_type = 0;
    bool requested_by_auto_search = false;
};

// The record of a chosen candidate.
struct ruvo_plugin_callback {
    ruvo_fixed_text<200> candidate_string;
    std::uint32_t pass_through1 = 0;
    std::uint32_t pass_through2 = 0;
    ruvo_fixed_text<200> composition_string;
    ruvo_fixed_text<512> proxy_name;
    std::uint32_t proxy_port = 0;
    ruvo_fixed_text<100> proxy_username;
    ruvo_fixed_text<100> proxy_password;
};

namespace ruvo_plugin {

// The record a 2008 bundle and the palette message receive: the texts (counts clamped to their
// arrays), the opaque areas and values byte for byte, the request type and the auto-search flag;
// padding and reserved bytes are zero.
ruvo_plugin_request_data request_to_requestdata(const ruvo_plugin_request& request);

}  // namespace ruvo_plugin
