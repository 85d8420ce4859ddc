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
#include <thread>
#include <utility>

#include "ruvo/platform/file_descriptor.hpp"
#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/utf8.hpp"
#include "ruvo/platform/writer_lock.hpp"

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

// Readers take no lock: every write replaces the file by rename, so a reader always opens one
// whole generation. Writers of a scope folder take turns on a lock file in it that only they
// can open (mode 0600, owned by the writer), so that nobody else can hold the lock: a lock on
// the folder itself could be taken through any read-only descriptor.
constexpr const char* LOCK_FILE_NAME = ".preferences.lock";

// The prefix of what the shared writer lock and keep_aside throw.
std::string lock_context(const char* function) {
    return std::string("preference_store::") + function;
}

file_io::read_result read_domain_file(const std::filesystem::path& file) {
    return file_io::read_whole_file(file, MAX_PREFERENCE_FILE_SIZE);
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

// Creates the folder and every missing level above it with exactly `mode`, whatever the umask.
void make_folder(const std::filesystem::path& folder, mode_t mode, const char* function) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return;
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        make_folder(folder.parent_path(), mode, function);
    }
    if (::mkdir(folder.c_str(), mode) == 0) {
        ::chmod(folder.c_str(), mode);
    } else if (errno != EEXIST) {
        throw_io(function, "cannot create " + folder.string(), errno);
    }
}

// Where a write to `file` goes: the file itself, or for a symbolic link (dotfile managers keep
// them) the file it finally points to, so that the link stays in place.
std::filesystem::path write_target(const std::filesystem::path& file, const char* function) {
    std::filesystem::path target = file;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(target, error);
        if (error || !std::filesystem::is_symlink(status)) {
            return target;
        }
        const std::filesystem::path link = std::filesystem::read_symlink(target, error);
        if (error) {
            throw_io(function, "cannot read the link " + target.string(), error.value());
        }
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    throw_io(function, "cannot follow " + file.string(), ELOOP);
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
    lock_wait wait;

    // The domain's file; empty when there is no home folder for user preferences.
    static std::filesystem::path file_of(const std::string& domain, preference_scope scope) {
        check_domain(domain);
        const auto folder = scope_folder(scope);
        return folder.empty() ? folder : folder / (domain + ".plist");
    }

    // Reads the file without a lock. nullopt when it exists but cannot be read or parsed.
    static std::optional<preference_value::dictionary> load(const std::filesystem::path& file) {
        if (file.empty()) {
            return preference_value::dictionary{};
        }
        const file_io::read_result read = read_domain_file(file);
        switch (read.status) {
            case file_io::read_status::missing:
                return preference_value::dictionary{};
            case file_io::read_status::too_large:  // damaged: not ours to parse
            case file_io::read_status::not_regular:
            case file_io::read_status::failed:
                return std::nullopt;
            case file_io::read_status::ok:
                break;
        }
        return parse_domain(read.bytes);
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

void preference_store::set_lock_wait(const lock_wait& wait) {
    std::lock_guard guard(impl_->mutex);
    impl_->wait = wait;
}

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
    writer_lock lock(AT_FDCWD, folder / LOCK_FILE_NAME, impl_->wait, lock_context(function));

    const auto target = write_target(file, function);
    const file_io::read_result read = read_domain_file(target);
    switch (read.status) {
        case file_io::read_status::not_regular:
            throw std::runtime_error(std::string("preference_store::") + function +
                                     "() : " + target.string() + " is not a regular file");
        case file_io::read_status::failed:
            throw_io(function, "cannot read " + target.string(), read.error);
        case file_io::read_status::missing:
        case file_io::read_status::ok:
        case file_io::read_status::too_large:
            break;
    }
    // A file over the limit is damaged like one that does not parse, and kept aside the same.
    std::optional<preference_value::dictionary> current =
        read.status == file_io::read_status::too_large ? std::nullopt : parse_domain(read.bytes);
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
        keep_aside(AT_FDCWD, target, lock_context(function));
    }
    // Temporaries beside a link's target in another folder may belong to writers that lock
    // another folder; only this folder's are known to be stale.
    if (target.parent_path() == folder) {
        remove_stale_temporaries(target);
    }
    replace_file(target, xml, file_mode(scope), function);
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
        if (!std::filesystem::is_directory(file.parent_path())) {
            impl_->remember(file, {});
            return false;
        }
        writer_lock lock(AT_FDCWD, file.parent_path() / LOCK_FILE_NAME, impl_->wait,
                         lock_context(function));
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
