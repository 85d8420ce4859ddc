#pragma once
// The preference store: one property-list file per domain and scope.
//
// User scope (the current user, any host):  ${XDG_CONFIG_HOME:-~/.config}/ruvo/<domain>.plist
// System scope (any user, the current host): $RUVO_SYSTEM_ROOT/Library/Preferences/<domain>.plist
//
// Files are XML property lists; binary ones are read too. Every write is a read-modify-write of
// the whole file under an exclusive lock, replacing the file atomically, so concurrent writers in
// other processes never lose each other's keys and a writer killed at any moment leaves either
// the old or the new file. A file that does not parse reads as an empty domain; before anything
// is written over it, it is kept aside as "<file>.corrupt".

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

enum class preference_scope { user, system };

// Merges overlay into base: where both hold a dictionary under the same key the two are merged
// the same way; every other overlay value replaces the base value whole.
void merge_preference_dictionary(preference_value::dictionary& base,
                                 const preference_value::dictionary& overlay);

// Renders a value as an XML property list document (the format the store writes). Throws
// std::invalid_argument for values a property list cannot carry (see preference_store).
std::string preference_value_to_xml(const preference_value& value);
// Parses an XML or binary property list; nullopt when the bytes are not one.
std::optional<preference_value> preference_value_from_bytes(const std::string& bytes);

// Reads and writes domains. Reads are served from a per-object cache that is filled on first
// use and refreshed by synchronize() (and by every write through this object); writes go to the
// file at once. All operations are safe to call from several threads.
//
// Domains are file names: not empty, no "/" or NUL, not "." or "..", else std::invalid_argument.
// Keys and strings must be UTF-8 without control characters other than tab, newline and
// carriage return, dates must lie within 2^31 seconds of 2001-01-01 (1933 to 2069) and are
// kept to the second, and nesting is limited to 256 levels: a write of anything else throws
// std::invalid_argument and leaves the file alone. A write that fails in the file system throws
// std::runtime_error naming the function and why. Reads never throw for a missing, unreadable or
// damaged file: the domain reads as empty.
class preference_store {
public:
    preference_store();
    ~preference_store();
    preference_store(const preference_store&) = delete;
    preference_store& operator=(const preference_store&) = delete;

    // The process-wide store, created on first use.
    static preference_store& shared();

    // The domain's file; std::runtime_error when there is no home folder for user preferences.
    static std::filesystem::path domain_file(const std::string& domain, preference_scope scope);

    std::optional<preference_value> copy_value(const std::string& key, const std::string& domain,
                                               preference_scope scope);
    std::vector<std::string> copy_key_list(const std::string& domain, preference_scope scope);
    preference_value::dictionary copy_domain(const std::string& domain, preference_scope scope);

    void set_value(const std::string& key, const preference_value& value, const std::string& domain,
                   preference_scope scope);
    // False when the key was not there (the file is then left untouched).
    bool remove_value(const std::string& key, const std::string& domain, preference_scope scope);
    // merge_preference_dictionary of the stored domain and the overlay, in one locked step.
    void merge_domain(const preference_value::dictionary& overlay, const std::string& domain,
                      preference_scope scope);
    // Replaces the whole content of the domain.
    void write_domain(const preference_value::dictionary& values, const std::string& domain,
                      preference_scope scope);
    // Removes the domain's file. False when there was none.
    bool remove_domain(const std::string& domain, preference_scope scope);
    // Runs change on the stored content under the exclusive lock and writes the result; when
    // change answers false nothing is written. Exceptions from change leave the file alone.
    void update_domain(const std::string& domain, preference_scope scope,
                       const std::function<bool(preference_value::dictionary&)>& change);

    // Re-reads the domain's file into the cache. False when the file exists but could not be
    // read or parsed (the domain then reads as empty).
    bool synchronize(const std::string& domain, preference_scope scope);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
