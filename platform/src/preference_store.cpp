#include "ruvo/platform/preference_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "ruvo/platform/file_descriptor.hpp"
#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/paths.hpp"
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

constexpr int MAX_DEPTH = 256;
// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr std::chrono::seconds REFERENCE_DATE_OFFSET{978307200};
// No preference file is this large; a bigger one is treated as damaged rather than loaded.
constexpr off_t MAX_FILE_SIZE = 64 * 1024 * 1024;

// libplist keeps no documented promise about thread safety; one caller at a time.
std::mutex& plist_mutex() {
    static std::mutex mutex;
    return mutex;
}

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

plist_t to_plist(const preference_value& value) {
    switch (value.get_kind()) {
        case preference_value::kind::string:
            return plist_new_string(value.as_string()->c_str());
        case preference_value::kind::boolean:
            return plist_new_bool(*value.as_bool() ? 1 : 0);
        case preference_value::kind::integer:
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
            const char* bytes = plist_get_data_ptr(node, &length);
            return preference_value(preference_value::data(
                reinterpret_cast<const std::uint8_t*>(bytes),
                reinterpret_cast<const std::uint8_t*>(bytes) + (bytes ? length : 0)));
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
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

std::string preference_value_to_xml(const preference_value& value) {
    validate_value(value, 0);
    std::lock_guard guard(plist_mutex());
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

std::optional<preference_value> preference_value_from_bytes(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(MAX_FILE_SIZE)) {
        return std::nullopt;
    }
    std::lock_guard guard(plist_mutex());
    plist_t parsed = nullptr;
    // libplist's XML reader expects the text to end in a NUL past its length.
    plist_from_memory(bytes.c_str(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    plist_holder root(parsed);
    if (!root) {
        return std::nullopt;
    }
    try {
        return from_plist(root.get(), 0);
    } catch (const unreadable&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Files and locks

namespace {

std::string describe_errno(int error) {
    return std::strerror(error);
}

[[noreturn]] void throw_io(const char* function, const std::string& what, int error) {
    throw std::runtime_error(std::string("preference_store::") + function + "() : " + what + ": " +
                             describe_errno(error));
}

void check_domain(const std::string& domain) {
    if (domain.empty() || domain == "." || domain == ".." ||
        domain.find_first_of(std::string("/\0", 2)) != std::string::npos || !is_xml_text(domain)) {
        throw std::invalid_argument("preference_store : invalid domain name \"" + domain + "\"");
    }
}

// Readers and writers of every domain in a folder meet on a flock of the folder itself: the
// domain files are replaced by rename, so a lock on a file would guard a file that is gone, and
// a folder lock needs no extra file where readers may not create one.
class folder_lock {
public:
    // Answers an unlocked object when the folder does not exist (there is nothing to read).
    folder_lock(const std::filesystem::path& folder, bool exclusive, const char* function) {
        fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_) {
            if (errno == ENOENT || !exclusive) {
                return;
            }
            throw_io(function, "cannot open " + folder.string(), errno);
        }
        while (::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                if (exclusive) {
                    throw_io(function, "cannot lock " + folder.string(), errno);
                }
                fd_.reset();
                return;
            }
        }
    }
    ~folder_lock() = default;  // closing the descriptor drops the lock
    int folder_fd() const { return fd_.get(); }

private:
    file_descriptor fd_;
};

enum class read_status { missing, ok, failed };

// On failure, error holds the errno value.
read_status read_file(const std::filesystem::path& file, std::string& bytes, int& error) {
    file_io::read_result result =
        file_io::read_whole_file(file, static_cast<std::size_t>(MAX_FILE_SIZE));
    bytes = std::move(result.bytes);
    error = result.error;
    switch (result.status) {
        case file_io::read_status::ok:
            return read_status::ok;
        case file_io::read_status::missing:
            return read_status::missing;
        case file_io::read_status::too_large:
            // Read as damaged; the caller keeps the file aside before writing.
            bytes.assign(1, '\0');
            return read_status::ok;
        case file_io::read_status::not_regular:
            error = EINVAL;
            return read_status::failed;
        case file_io::read_status::failed:
            break;
    }
    return read_status::failed;
}

// An empty file is an empty domain; bytes that are not a property list with a dictionary at
// the top are a damaged one.
std::optional<preference_value::dictionary> parse_domain(const std::string& bytes) {
    if (bytes.empty()) {
        return preference_value::dictionary{};
    }
    auto parsed = preference_value_from_bytes(bytes);
    if (!parsed || !parsed->as_dictionary()) {
        return std::nullopt;
    }
    return std::move(*parsed->as_dictionary());
}

void make_folder(const std::filesystem::path& folder, mode_t mode, const char* function) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return;
    }
    std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        throw_io(function, "cannot create " + folder.string(), errno);
    }
}

// Only writers create temporary files, and only under the exclusive lock: any found while
// holding it were left by a writer that died.
void remove_stale_temporaries(const std::filesystem::path& file) {
    const std::string prefix = file_io::temporary_prefix(file);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

void replace_file(const std::filesystem::path& file, const std::string& bytes, mode_t mode,
                  const char* function) {
    try {
        file_io::replace_file(file, bytes, {.mode = mode, .exact_mode = true});
    } catch (const std::system_error& error) {
        throw std::runtime_error(std::string("preference_store::") + function +
                                 "() : " + error.what());
    }
}

mode_t file_mode(preference_scope scope) {
    return scope == preference_scope::user ? 0600 : 0644;
}
mode_t folder_mode(preference_scope scope) {
    return scope == preference_scope::user ? 0700 : 0755;
}

// Empty when there is no home folder to hold the user's preferences.
std::filesystem::path scope_folder(preference_scope scope) {
    return scope == preference_scope::user ? paths::user_preferences_folder()
                                           : paths::system_preferences_folder();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// preference_store

// The cache is keyed by file, not by domain and scope, so that a change of the environment
// that moves the preference folders is never answered from another folder's content.
struct preference_store::impl {
    std::mutex mutex;
    std::map<std::filesystem::path, preference_value::dictionary> cache;

    // The domain's file; empty when there is no home folder for user preferences.
    static std::filesystem::path file_of(const std::string& domain, preference_scope scope) {
        check_domain(domain);
        const auto folder = scope_folder(scope);
        return folder.empty() ? folder : folder / (domain + ".plist");
    }

    // Reads the file under a shared lock. nullopt when it exists but cannot be read or parsed.
    static std::optional<preference_value::dictionary> load(const std::filesystem::path& file) {
        if (file.empty()) {
            return preference_value::dictionary{};
        }
        folder_lock lock(file.parent_path(), false, "synchronize");
        std::string bytes;
        int error = 0;
        switch (read_file(file, bytes, error)) {
            case read_status::missing:
                return preference_value::dictionary{};
            case read_status::failed:
                return std::nullopt;
            case read_status::ok:
                break;
        }
        return parse_domain(bytes);
    }

    // Call with mutex held.
    const preference_value::dictionary& cached(const std::string& domain, preference_scope scope) {
        auto file = file_of(domain, scope);
        auto found = cache.find(file);
        if (found == cache.end()) {
            auto loaded = load(file);
            found = cache
                        .emplace(std::move(file),
                                 loaded ? std::move(*loaded) : preference_value::dictionary{})
                        .first;
        }
        return found->second;
    }

    void forget(const std::filesystem::path& file) {
        std::lock_guard guard(mutex);
        cache.erase(file);
    }

    void remember(const std::filesystem::path& file, preference_value::dictionary content) {
        std::lock_guard guard(mutex);
        cache.insert_or_assign(file, std::move(content));
    }
};

preference_store::preference_store() : impl_(std::make_unique<impl>()) {}
preference_store::~preference_store() = default;

preference_store& preference_store::shared() {
    static preference_store store;
    return store;
}

std::filesystem::path preference_store::domain_file(const std::string& domain,
                                                    preference_scope scope) {
    auto file = impl::file_of(domain, scope);
    if (file.empty()) {
        throw std::runtime_error("preference_store : no home folder to hold user preferences");
    }
    return file;
}

std::optional<preference_value> preference_store::copy_value(const std::string& key,
                                                             const std::string& domain,
                                                             preference_scope scope) {
    std::lock_guard guard(impl_->mutex);
    const auto& content = impl_->cached(domain, scope);
    auto found = content.find(key);
    if (found == content.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<std::string> preference_store::copy_key_list(const std::string& domain,
                                                         preference_scope scope) {
    std::lock_guard guard(impl_->mutex);
    std::vector<std::string> keys;
    for (const auto& entry : impl_->cached(domain, scope)) {
        keys.push_back(entry.first);
    }
    return keys;
}

preference_value::dictionary preference_store::copy_domain(const std::string& domain,
                                                           preference_scope scope) {
    std::lock_guard guard(impl_->mutex);
    return impl_->cached(domain, scope);
}

bool preference_store::synchronize(const std::string& domain, preference_scope scope) {
    const auto file = impl::file_of(domain, scope);
    auto loaded = impl::load(file);
    impl_->remember(file, loaded ? std::move(*loaded) : preference_value::dictionary{});
    return loaded.has_value();
}

void preference_store::update_domain(
    const std::string& domain, preference_scope scope,
    const std::function<bool(preference_value::dictionary&)>& change) {
    static constexpr const char* function = "update_domain";
    const auto file = domain_file(domain, scope);
    const auto folder = file.parent_path();
    make_folder(folder, folder_mode(scope), function);
    folder_lock lock(folder, true, function);

    std::string bytes;
    int error = 0;
    if (read_file(file, bytes, error) == read_status::failed) {
        throw_io(function, "cannot read " + file.string(), error);
    }
    auto current = parse_domain(bytes);
    const bool damaged = !current;
    preference_value::dictionary content =
        damaged ? preference_value::dictionary{} : std::move(*current);

    if (!change(content)) {
        impl_->forget(file);
        return;
    }
    preference_value whole(std::move(content));
    const std::string xml = preference_value_to_xml(whole);

    if (damaged) {
        const std::string kept = file.string() + ".corrupt";
        if (::rename(file.c_str(), kept.c_str()) != 0) {
            throw_io(function, "cannot keep aside " + file.string(), errno);
        }
    }
    remove_stale_temporaries(file);
    replace_file(file, xml, file_mode(scope), function);
    impl_->remember(file, std::move(*whole.as_dictionary()));
}

void preference_store::set_value(const std::string& key, const preference_value& value,
                                 const std::string& domain, preference_scope scope) {
    if (!is_xml_text(key)) {
        throw_unwritable("a key is not UTF-8 or holds a control character");
    }
    validate_value(value, 1);
    update_domain(domain, scope, [&](preference_value::dictionary& content) {
        content.insert_or_assign(key, value);
        return true;
    });
}

bool preference_store::remove_value(const std::string& key, const std::string& domain,
                                    preference_scope scope) {
    bool removed = false;
    update_domain(domain, scope, [&](preference_value::dictionary& content) {
        removed = content.erase(key) != 0;
        return removed;
    });
    return removed;
}

void preference_store::merge_domain(const preference_value::dictionary& overlay,
                                    const std::string& domain, preference_scope scope) {
    validate_value(overlay, 0);
    update_domain(domain, scope, [&](preference_value::dictionary& content) {
        merge_preference_dictionary(content, overlay);
        return true;
    });
}

void preference_store::write_domain(const preference_value::dictionary& values,
                                    const std::string& domain, preference_scope scope) {
    validate_value(values, 0);
    update_domain(domain, scope, [&](preference_value::dictionary& content) {
        content = values;
        return true;
    });
}

bool preference_store::remove_domain(const std::string& domain, preference_scope scope) {
    static constexpr const char* function = "remove_domain";
    const auto file = domain_file(domain, scope);
    bool removed = false;
    {
        folder_lock lock(file.parent_path(), true, function);
        if (::unlink(file.c_str()) == 0) {
            removed = true;
        } else if (errno != ENOENT) {
            throw_io(function, "cannot remove " + file.string(), errno);
        }
    }
    impl_->remember(file, {});
    return removed;
}

}  // namespace ruvo_plugin
