/*
 * Gives preference_value typed accessors, equality and a deep merge, and converts values to and
 * from libplist nodes. preference_value_to_xml first checks with validate_value that a value can
 * be written, then builds a node tree with to_plist and renders it as XML.
 * preference_value_from_bytes first checks the size and nesting of raw bytes, then lets libplist
 * parse them and rebuilds a value with from_plist. Content that from_plist cannot accept becomes
 * nullopt. Both directions hold plist_limits::lock_library while they use libplist.
 */
#include "ruvo/platform/preference_value.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "ruvo/platform/plist_limits.hpp"
#include "ruvo/platform/utf8.hpp"

namespace ruvo_plugin {

// ---------------------------------------------------------------------------------------------
// preference_value

std::optional<bool> preference_value::as_bool() const {
    if (const bool* flag = std::get_if<bool>(&storage_)) {
        return *flag;
    }
    return std::nullopt;
}

// A stored unsigned number converts only up to INT64_MAX: 5u gives 5, while 2^63 gives nullopt.
std::optional<std::int64_t> preference_value::as_int64() const {
    if (const std::int64_t* number = std::get_if<std::int64_t>(&storage_)) {
        return *number;
    }
    if (const std::uint64_t* number = std::get_if<std::uint64_t>(&storage_)) {
        if (*number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*number);
        }
    }
    return std::nullopt;
}

// A stored signed number converts only when it is not negative: -1 gives nullopt.
std::optional<std::uint64_t> preference_value::as_uint64() const {
    if (const std::uint64_t* number = std::get_if<std::uint64_t>(&storage_)) {
        return *number;
    }
    if (const std::int64_t* number = std::get_if<std::int64_t>(&storage_)) {
        if (*number >= 0) {
            return static_cast<std::uint64_t>(*number);
        }
    }
    return std::nullopt;
}

std::optional<double> preference_value::as_real() const {
    if (const double* number = std::get_if<double>(&storage_)) {
        return *number;
    }
    return std::nullopt;
}

std::optional<preference_value::date> preference_value::as_date() const {
    if (const date* when = std::get_if<date>(&storage_)) {
        return *when;
    }
    return std::nullopt;
}

// Integers compare by numeric value whatever their signedness. Signed 5 equals unsigned 5. Signed
// -1 against unsigned 2^64-1 fails both conversions and is unequal. Every other pair compares the
// variants, so values of different kinds are never equal.
bool operator==(const preference_value& left, const preference_value& right) {
    const bool left_integer = left.get_kind() == preference_value::kind::integer ||
                              left.get_kind() == preference_value::kind::unsigned_integer;
    const bool right_integer = right.get_kind() == preference_value::kind::integer ||
                               right.get_kind() == preference_value::kind::unsigned_integer;
    if (left_integer && right_integer) {
        if (auto l = left.as_int64(), r = right.as_int64(); l && r) {
            return *l == *r;
        }
        auto l = left.as_uint64();
        auto r = right.as_uint64();
        return l && r && *l == *r;
    }
    return left.storage_ == right.storage_;
}

// Dictionaries present on both sides merge recursively. Any other overlay value replaces the base
// entry, or is added if the key is missing. Example: base {a:{x:1,y:2}} with overlay {a:{y:3},b:4}
// gives {a:{x:1,y:3},b:4}.
void merge_preference_dictionary(preference_value::dictionary& base,
                                 const preference_value::dictionary& overlay) {
    for (const auto& [key, value] : overlay) {
        auto found = base.find(key);
        if (found != base.end()) {
            auto* base_dictionary = found->second.as_dictionary();
            const auto* overlay_dictionary = value.as_dictionary();
            if (base_dictionary && overlay_dictionary) {
                merge_preference_dictionary(*base_dictionary, *overlay_dictionary);
                continue;
            }
            found->second = value;
        } else {
            base.emplace(key, value);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Conversion to and from libplist

namespace {

// Limits nesting both when writing and when reading. Going past it throws on write and turns into
// nullopt on read.
constexpr int MAX_DEPTH = 256;
// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr std::chrono::seconds REFERENCE_DATE_OFFSET{978307200};

// Tolerates a null node, so a holder may be built from a failed parse.
struct plist_deleter {
    void operator()(plist_t node) const {
        if (node) {
            plist_free(node);
        }
    }
};
using plist_holder = std::unique_ptr<void, plist_deleter>;

bool is_xml_text(const std::string& text) {
    return utf8::is_xml_text(text);
}

// Rounds down to whole seconds, so half a second before the reference date gives -1. Returns
// nullopt when the second count does not fit in 32 bits.
std::optional<std::pair<std::int32_t, std::int32_t>> to_plist_date(preference_value::date when) {
    using namespace std::chrono;
    const auto since_reference = when.time_since_epoch() - REFERENCE_DATE_OFFSET;
    const auto whole = floor<seconds>(since_reference);
    if (whole.count() < std::numeric_limits<std::int32_t>::min() ||
        whole.count() > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    // XML dates carry whole seconds only.
    return std::pair{static_cast<std::int32_t>(whole.count()), std::int32_t{0}};
}

[[noreturn]] void throw_unwritable(const std::string& why) {
    throw std::invalid_argument("preference_store : " + why);
}

// Checks that the XML writer can carry the value, before anything is locked or written.
void validate_value(const preference_value& value, int depth) {
    // Rejects invalid strings, invalid keys and out-of-range dates anywhere in the tree. Other
    // kinds need no check.
    if (depth > MAX_DEPTH) {
        throw_unwritable("values are nested too deeply");
    }
    switch (value.get_kind()) {
        case preference_value::kind::string:
            if (!is_xml_text(*value.as_string())) {
                throw_unwritable("a string is not UTF-8 or holds a control character");
            }
            break;
        case preference_value::kind::date:
            if (!to_plist_date(*value.as_date())) {
                throw_unwritable("a date lies outside the range a property list can hold");
            }
            break;
        case preference_value::kind::array:
            for (const auto& item : *value.as_array()) {
                validate_value(item, depth + 1);
            }
            break;
        case preference_value::kind::dictionary:
            for (const auto& [key, item] : *value.as_dictionary()) {
                if (!is_xml_text(key)) {
                    throw_unwritable("a key is not UTF-8 or holds a control character");
                }
                validate_value(item, depth + 1);
            }
            break;
        default:
            break;
    }
}

// libplist 2.2 creates every integer as a signed 64-bit one; only its parser knows how to make
// an unsigned one above the signed range.
plist_t new_big_unsigned(std::uint64_t number) {
    // Goes through libplist's XML parser with the decimal text of the number.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>" +
        std::to_string(number) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    if (!node) {
        throw std::runtime_error("preference_store : cannot create an unsigned integer");
    }
    return node;
}

// Callers must validate first, since the date case assumes to_plist_date succeeds.
plist_t to_plist(const preference_value& value) {
    switch (value.get_kind()) {
        case preference_value::kind::string:
            return plist_new_string(value.as_string()->c_str());
        case preference_value::kind::boolean:
            return plist_new_bool(*value.as_bool() ? 1 : 0);
        case preference_value::kind::integer:
            // Passes the signed bits through unchanged, so -1 is given as 2^64-1. from_plist casts
            // such bits back to a signed value when their XML form shows a minus sign.
            return plist_new_uint(static_cast<std::uint64_t>(std::get<std::int64_t>(value.get())));
        case preference_value::kind::unsigned_integer: {
            const std::uint64_t number = std::get<std::uint64_t>(value.get());
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return new_big_unsigned(number);
            }
            return plist_new_uint(number);
        }
        case preference_value::kind::real:
            return plist_new_real(*value.as_real());
        case preference_value::kind::data: {
            const auto& bytes = *value.as_data();
            return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        case preference_value::kind::date: {
            const auto [seconds, microseconds] = *to_plist_date(*value.as_date());
            return plist_new_date(seconds, microseconds);
        }
        case preference_value::kind::array: {
            // If a nested conversion throws, the holder frees the container along with the items
            // already added.
            plist_holder node(plist_new_array());
            for (const auto& item : *value.as_array()) {
                plist_array_append_item(node.get(), to_plist(item));
            }
            return node.release();
        }
        case preference_value::kind::dictionary: {
            plist_holder node(plist_new_dict());
            for (const auto& [key, item] : *value.as_dictionary()) {
                plist_dict_set_item(node.get(), key.c_str(), to_plist(item));
            }
            return node.release();
        }
    }
    throw std::logic_error("preference_store : unknown value kind");
}

// Thrown inside from_plist for content that does not count as a readable property list.
struct unreadable {};

// The integer's sign is not visible through libplist 2.2's interface, only in its XML form.
bool is_big_unsigned(plist_t node) {
    // Renders a copy of the node to XML and treats it as unsigned unless the text has
    // "<integer>-". A rendering failure counts as unreadable.
    plist_holder copy(plist_copy(node));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    if (!xml) {
        throw unreadable{};
    }
    const bool negative = std::string_view(xml, length).find("<integer>-") != std::string::npos;
    plist_to_xml_free(xml);
    return !negative;
}

preference_value from_plist(plist_t node, int depth) {
    if (depth > MAX_DEPTH) {
        throw unreadable{};
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return preference_value(flag != 0);
        }
        case PLIST_UINT: {
            std::uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            // Only values above INT64_MAX are ambiguous. For example, bits of 2^64-1 rendered as
            // "<integer>-1" become signed -1, and the same bits rendered without a minus stay
            // unsigned.
            if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                is_big_unsigned(node)) {
                return preference_value(bits);
            }
            return preference_value(static_cast<std::int64_t>(bits));
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return preference_value(number);
        }
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            std::string result = text ? text : "";
            std::free(text);
            // Control characters are kept (binary lists can hold them); broken UTF-8 is damage.
            if (!utf8::is_valid(result)) {
                throw unreadable{};
            }
            return preference_value(std::move(result));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            // A null pointer gives empty data rather than reading from it.
            const char* bytes = plist_get_data_ptr(node, &length);
            return preference_value(preference_value::data(
                reinterpret_cast<const std::uint8_t*>(bytes),
                reinterpret_cast<const std::uint8_t*>(bytes) + (bytes ? length : 0)));
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // Rebuilds the time from the reference offset plus seconds and microseconds, mirroring
            // to_plist_date.
            return preference_value(
                preference_value::date(REFERENCE_DATE_OFFSET + std::chrono::seconds(seconds) +
                                       std::chrono::microseconds(microseconds)));
        }
        case PLIST_ARRAY: {
            preference_value::array items;
            const std::uint32_t size = plist_array_get_size(node);
            items.reserve(size);
            for (std::uint32_t i = 0; i < size; ++i) {
                items.push_back(from_plist(plist_array_get_item(node, i), depth + 1));
            }
            return preference_value(std::move(items));
        }
        case PLIST_DICT: {
            preference_value::dictionary entries;
            // The iterator is freed on every exit path: at the end, on an invalid key, and when a
            // nested conversion throws.
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                if (!item) {
                    std::free(key);
                    break;
                }
                std::string name = key ? key : "";
                std::free(key);
                if (!utf8::is_valid(name)) {
                    std::free(iter);
                    throw unreadable{};
                }
                try {
                    // If a key occurs twice, the later entry wins.
                    entries.insert_or_assign(std::move(name), from_plist(item, depth + 1));
                } catch (...) {
                    std::free(iter);
                    throw;
                }
            }
            std::free(iter);
            return preference_value(std::move(entries));
        }
        default:
            // Keyed-archive references and anything else are not preference values.
            throw unreadable{};
    }
}

}  // namespace

// level sets the starting depth, so a value placed inside a dictionary is allowed one level less
// nesting.
void validate_preference_value(const preference_value& value, int level) {
    validate_value(value, level);
}

std::string preference_value_to_xml(const preference_value& value) {
    validate_value(value, 0);
    // The library lock is held until the function returns, which covers both building and
    // rendering.
    const auto library = plist_limits::lock_library();
    plist_holder root(to_plist(value));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) {
        throw std::runtime_error("preference_store : cannot render a property list");
    }
    std::string result(xml, length);
    plist_to_xml_free(xml);
    return result;
}

// Empty bytes give nullopt here; an empty file is treated separately by the caller. The size and
// structure checks run before libplist parses anything.
std::optional<preference_value> preference_value_from_bytes(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > MAX_PREFERENCE_FILE_SIZE ||
        !plist_limits::within_limits(bytes, {.max_depth = MAX_DEPTH + 4})) {
        return std::nullopt;
    }
    const auto library = plist_limits::lock_library();
    plist_t parsed = nullptr;
    // libplist's XML reader expects the text to end in a NUL past its length.
    plist_from_memory(bytes.c_str(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    plist_holder root(parsed);
    if (!root) {
        return std::nullopt;
    }
    // Content rejected anywhere in from_plist, such as broken UTF-8, excessive nesting or an
    // unsupported node type, makes the whole result nullopt.
    try {
        return from_plist(root.get(), 0);
    } catch (const unreadable&) {
        return std::nullopt;
    }
}

}  // namespace ruvo_plugin
