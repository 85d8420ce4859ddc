#include "ruvo/platform/preference_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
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
        domain.find_first_of(std::string("/\0", 2)) != std::string::npos ||
        !utf8::is_xml_text(domain)) {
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
    file_io::read_result result = file_io::read_whole_file(file, MAX_PREFERENCE_FILE_SIZE);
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
    if (!utf8::is_xml_text(key)) {
        throw std::invalid_argument(
            "preference_store : a key is not UTF-8 or holds a control character");
    }
    validate_preference_value(value, 1);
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
    validate_preference_value(overlay);
    update_domain(domain, scope, [&](preference_value::dictionary& content) {
        merge_preference_dictionary(content, overlay);
        return true;
    });
}

void preference_store::write_domain(const preference_value::dictionary& values,
                                    const std::string& domain, preference_scope scope) {
    validate_preference_value(values);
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
