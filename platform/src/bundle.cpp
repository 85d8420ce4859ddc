/*
 * Turns a folder into a bundle: it finds the folder's Info.plist and code file, then loads the
 * code with dlopen on the first function lookup. load_library makes the path absolute and
 * normalized, and keeps each bundle in a process-wide registry keyed by that path. A bundle is
 * inspected only when its path is first seen; later calls get the cached bundle_reference, even if
 * the folder has changed since. function_address tries dlopen once under the bundle's load_mutex
 * and calls dlsym outside it. Nothing is ever unloaded.
 */
#include "ruvo/platform/bundle.hpp"

#include <dlfcn.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/plist_limits.hpp"
#include "ruvo/platform/string_encode.hpp"

namespace ruvo_plugin::utility {

namespace fs = std::filesystem;

namespace {

// What a bundle folder holds, read once when it is first asked for.
struct bundle_contents {
    fs::path path;
    std::map<std::string, std::string> info;
    fs::path executable;
    // True when resources sit in "Resources" rather than "Contents/Resources". It is set when the
    // Info.plist was found as Resources/Info.plist, or when there is no Info.plist and no Contents
    // folder.
    bool flat = false;
};

}  // namespace

struct bundle::impl {
    bundle_contents contents;

    // Guards load_tried, handle and load_error. Only the first lookup attempts dlopen; a failure
    // is kept and is not retried.
    mutable std::mutex load_mutex;
    bool load_tried = false;
    void* handle = nullptr;  // never dlclose'd
    std::string load_error;
};

namespace {

// Info.plist files are a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t MAX_INFO_PLIST_SIZE = 4 * 1024 * 1024;
// An Info.plist holds a few dozen values.
constexpr ruvo_plugin::plist_limits::limits INFO_PLIST_LIMITS{.max_depth = 64, .max_nodes = 65536};

// stat follows symbolic links, so a link to a regular file counts as a plain file.
bool is_plain_file(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_existing_folder(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::map<std::string, std::string> info_plist_strings(const std::string& bytes) {
    std::map<std::string, std::string> values;
    // Empty, oversized or too deep or too large plists give an empty map before the parser is
    // called.
    if (bytes.empty() || bytes.size() > MAX_INFO_PLIST_SIZE ||
        !ruvo_plugin::plist_limits::within_limits(bytes, INFO_PLIST_LIMITS)) {
        return values;
    }
    // Held until the function returns, so it covers the parse, the walk and plist_free.
    const auto library = ruvo_plugin::plist_limits::lock_library();
    plist_t root = nullptr;
    // The XML reader needs the NUL that std::string keeps past the end.
    plist_from_memory(bytes.c_str(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr) {
        return values;
    }
    // Only string values at the top level of a dictionary root are kept. Other value types, nested
    // dictionaries and non-dictionary roots add nothing.
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(root, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, iterator, &key, &value);
            // A null value marks the end of the walk; the key may still have been allocated, so it
            // is freed here too.
            if (value == nullptr) {
                std::free(key);
                break;
            }
            if (key != nullptr && plist_get_node_type(value) == PLIST_STRING) {
                char* text = nullptr;
                plist_get_string_val(value, &text);
                if (text != nullptr) {
                    // If a key appears twice, the later value replaces the earlier one.
                    values[key] = text;
                    std::free(text);
                }
            }
            std::free(key);
        }
        std::free(iterator);
    }
    plist_free(root);
    return values;
}

namespace {

std::map<std::string, std::string> read_info_plist(const fs::path& path) {
    return info_plist_strings(ruvo_plugin::file_io::read_file_or_empty(path, MAX_INFO_PLIST_SIZE));
}

// Reads the bundle at `path`; nothing when the folder is not one (no Info.plist, no code).
std::optional<bundle_contents> inspect(const fs::path& path) {
    bundle_contents contents;
    contents.path = path;

    bool has_info = false;
    // Contents/Info.plist is tried before the flat Resources/Info.plist layout.
    if (const fs::path plist = path / "Contents" / "Info.plist"; is_plain_file(plist)) {
        has_info = true;
        contents.info = read_info_plist(plist);
    } else if (const fs::path flat = path / "Resources" / "Info.plist"; is_plain_file(flat)) {
        has_info = true;
        contents.flat = true;
        contents.info = read_info_plist(flat);
    } else {
        contents.flat = !is_existing_folder(path / "Contents");
    }

    // Without CFBundleExecutable the code is named after the folder. A name that would lead
    // out of the bundle is not followed.
    std::string name = path.stem().string();
    if (auto found = contents.info.find("CFBundleExecutable");
        found != contents.info.end() && !found->second.empty()) {
        name = found->second;
    }
    // Names that could leave the folder are skipped. For example, a CFBundleExecutable of "../x"
    // or "a/b" leaves executable empty.
    if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos) {
        std::vector<fs::path> candidates;
        // Candidate order for "/p/Foo.framework" with name Foo: Foo.framework/Foo,
        // Contents/Linux/Foo, Contents/Foo, Foo.framework/Foo, then libFoo.so in those same three
        // folders. The first regular file wins.
        if (path.extension() == ".framework") {
            candidates.push_back(path / name);
        }
        const fs::path folders[] = {path / "Contents" / "Linux", path / "Contents", path};
        for (const auto& folder : folders) {
            candidates.push_back(folder / name);
        }
        for (const auto& folder : folders) {
            candidates.push_back(folder / ("lib" + name + ".so"));
        }
        for (const auto& candidate : candidates) {
            if (is_plain_file(candidate)) {
                contents.executable = candidate;
                break;
            }
        }
    }

    // The folder counts as a bundle when it has either an Info.plist or a code file.
    if (!has_info && contents.executable.empty()) {
        return std::nullopt;
    }
    return contents;
}

// Every bundle handed out stays registered for the life of the process, as its code does; the
// registry is never destroyed, so plug-in threads may still use it during exit.
struct registry {
    std::mutex mutex;
    std::map<fs::path, bundle_reference> bundles;
};

registry& bundles() {
    // Created with new and never deleted, so no exit-time destructor can run while plug-in threads
    // still reach it.
    static registry* const instance = new registry;
    return *instance;
}

}  // namespace

bundle::bundle(std::unique_ptr<impl> state) : impl_(std::move(state)) {}

bundle::~bundle() = default;

const fs::path& bundle::path() const {
    return impl_->contents.path;
}

std::string bundle::info_string(const std::string& key) const {
    const auto found = impl_->contents.info.find(key);
    return found == impl_->contents.info.end() ? std::string() : found->second;
}

const fs::path& bundle::executable_path() const {
    return impl_->contents.executable;
}

fs::path bundle::resource_folder() const {
    return impl_->contents.flat ? impl_->contents.path / "Resources"
                                : impl_->contents.path / "Contents" / "Resources";
}

bool bundle::is_loaded() const {
    std::lock_guard lock(impl_->load_mutex);
    return impl_->handle != nullptr;
}

std::string bundle::load_error() const {
    std::lock_guard lock(impl_->load_mutex);
    return impl_->load_error;
}

void* bundle::function_address(const std::string& name) {
    void* handle = nullptr;
    {
        std::lock_guard lock(impl_->load_mutex);
        if (!impl_->load_tried) {
            impl_->load_tried = true;
            if (impl_->contents.executable.empty()) {
                impl_->load_error = "no executable in " + impl_->contents.path.string();
            } else {
                // RTLD_NOW resolves every symbol now, so a missing dependency fails here and not
                // on a later call. RTLD_LOCAL keeps the plug-in's symbols out of the global
                // namespace.
                impl_->handle = dlopen(impl_->contents.executable.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (impl_->handle == nullptr) {
                    const char* text = dlerror();
                    impl_->load_error = text != nullptr ? text : "dlopen failed";
                }
            }
        }
        // The handle is copied and dlsym runs outside the lock; the handle stays valid because it
        // is never closed.
        handle = impl_->handle;
    }
    // An empty name still triggers the load, so it can be used just to load the code and then read
    // load_error.
    if (handle == nullptr || name.empty()) {
        return nullptr;
    }
    return dlsym(handle, name.c_str());
}

bundle_reference load_library(const std::u16string& path) {
    const std::string native = string_encode::WideCharToMultiByteFilePath(path.c_str());
    if (native.empty()) {
        return nullptr;
    }
    std::error_code error;
    // A relative path is resolved against the current folder at the time of this call.
    fs::path key = fs::absolute(fs::path(native), error).lexically_normal();
    if (error) {
        return nullptr;
    }
    // Example: "/a/X.bundle/" normalizes to a path with an empty filename, so it becomes
    // "/a/X.bundle". The root "/" is left unchanged.
    if (!key.has_filename() && key.has_parent_path() && key != key.root_path()) {
        key = key.parent_path();  // "X.bundle/" and "X.bundle" are the same bundle
    }
    if (!is_existing_folder(key)) {
        return nullptr;
    }

    registry& known = bundles();
    std::lock_guard lock(known.mutex);
    // Later calls for the same folder share one bundle, including its load state and error.
    if (auto found = known.bundles.find(key); found != known.bundles.end()) {
        return found->second;
    }
    std::optional<bundle_contents> contents = inspect(key);
    if (!contents) {
        return nullptr;
    }
    auto state = std::make_unique<bundle::impl>();
    state->contents = std::move(*contents);
    bundle_reference reference(new bundle(std::move(state)));
    known.bundles.emplace(key, reference);
    return reference;
}

void* get_function_address(const bundle_reference& bundle, const std::string& name) {
    return bundle ? bundle->function_address(name) : nullptr;
}

bool free_library(bundle_reference& bundle) {
    // The registry holds the last reference, so this never unloads anything.
    if (bundle && bundle.use_count() > 1) {
        bundle.reset();
    }
    return true;
}

}  // namespace ruvo_plugin::utility
