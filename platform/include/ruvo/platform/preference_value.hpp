#pragma once
// One property-list value, and its conversion to and from property-list files (libplist).
// The preference store builds on it; nothing here touches the file system.

#include <chrono>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ruvo_plugin {

// One property-list value. Integers keep whether they were given as signed or unsigned, but
// compare by numeric value: a file cannot tell 5 from 5u, so values read back compare equal.
class preference_value {
public:
    using array = std::vector<preference_value>;
    using dictionary = std::map<std::string, preference_value>;
    using data = std::vector<std::uint8_t>;
    using date = std::chrono::sys_time<std::chrono::microseconds>;
    using storage = std::variant<std::string, bool, std::int64_t, std::uint64_t, double, data, date,
                                 array, dictionary>;

    enum class kind {
        string,
        boolean,
        integer,
        unsigned_integer,
        real,
        data,
        date,
        array,
        dictionary
    };

    preference_value() : storage_(std::string()) {}
    preference_value(std::string text) : storage_(std::move(text)) {}
    preference_value(const char* text) : storage_(std::string(text)) {}
    preference_value(bool flag) : storage_(flag) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) preference_value(T number) {
        if constexpr (std::is_signed_v<T>) {
            storage_ = static_cast<std::int64_t>(number);
        } else {
            storage_ = static_cast<std::uint64_t>(number);
        }
    }
    preference_value(double number) : storage_(number) {}
    preference_value(data bytes) : storage_(std::move(bytes)) {}
    preference_value(date when) : storage_(when) {}
    preference_value(array items) : storage_(std::move(items)) {}
    preference_value(dictionary entries) : storage_(std::move(entries)) {}

    kind get_kind() const { return static_cast<kind>(storage_.index()); }
    const storage& get() const { return storage_; }
    storage& get() { return storage_; }

    // Each answers null or nullopt when the value is of another kind. The integer getters accept
    // both integer kinds and answer nullopt when the number does not fit.
    const std::string* as_string() const { return std::get_if<std::string>(&storage_); }
    std::optional<bool> as_bool() const;
    std::optional<std::int64_t> as_int64() const;
    std::optional<std::uint64_t> as_uint64() const;
    std::optional<double> as_real() const;
    const data* as_data() const { return std::get_if<data>(&storage_); }
    std::optional<date> as_date() const;
    const array* as_array() const { return std::get_if<array>(&storage_); }
    array* as_array() { return std::get_if<array>(&storage_); }
    const dictionary* as_dictionary() const { return std::get_if<dictionary>(&storage_); }
    dictionary* as_dictionary() { return std::get_if<dictionary>(&storage_); }

    friend bool operator==(const preference_value& left, const preference_value& right);

private:
    storage storage_;
};

// Merges overlay into base: where both hold a dictionary under the same key the two are merged
// the same way; every other overlay value replaces the base value whole.
void merge_preference_dictionary(preference_value::dictionary& base,
                                 const preference_value::dictionary& overlay);

// Renders a value as an XML property list document (the format the store writes). Throws
// std::invalid_argument for values a property list cannot carry (see preference_store).
std::string preference_value_to_xml(const preference_value& value);
// Parses an XML or binary property list; nullopt when the bytes are not one, or are larger or
// nested deeper than any preference file (MAX_PREFERENCE_FILE_SIZE, 256 levels).
std::optional<preference_value> preference_value_from_bytes(const std::string& bytes);

// Throws std::invalid_argument, naming why, when the value cannot be written as a property list
// (see preference_store). `level` is the nesting level the value will sit at in its file.
void validate_preference_value(const preference_value& value, int level = 0);

// No preference file is larger; a bigger one reads as damaged.
inline constexpr std::size_t MAX_PREFERENCE_FILE_SIZE = 64 * 1024 * 1024;

}  // namespace ruvo_plugin
