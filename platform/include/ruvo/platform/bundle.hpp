#pragma once
// Plug-in bundles: a folder "X.bundle" (or X.app, X.framework) with "Contents/Info.plist" and
// its shared object in "Contents/Linux/<CFBundleExecutable>". The code is loaded on the first
// entry-point lookup and never unloaded, because plug-ins may leave threads or callbacks behind.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace ruvo_plugin::utility {

class bundle;
using bundle_reference = std::shared_ptr<bundle>;

class bundle {
public:
    ~bundle();
    bundle(const bundle&) = delete;
    bundle& operator=(const bundle&) = delete;

    // The bundle folder, without a trailing "/".
    const std::filesystem::path& path() const;
    // A string value of the top level of Info.plist ("" when absent or not a string).
    std::string info_string(const std::string& key) const;
    std::string identifier() const { return info_string("CFBundleIdentifier"); }
    // The shared object that would be loaded; empty when the bundle has none.
    const std::filesystem::path& executable_path() const;
    // "Contents/Resources" (or "Resources" in a flat bundle).
    std::filesystem::path resource_folder() const;

    bool is_loaded() const;
    // Loads the code on first use (one attempt, safe from several threads); null when the code
    // cannot be loaded or has no such symbol.
    void* function_address(const std::string& name);
    // dlerror() text of a failed load; "" otherwise.
    std::string load_error() const;

private:
    struct impl;
    friend bundle_reference load_library(const std::u16string& path);
    explicit bundle(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
};

// The bundle at `path`, or null when the path is not a bundle. One process-wide object per
// bundle folder: loading the same path again gives the same reference.
bundle_reference load_library(const std::u16string& path);
// The entry point `name`, loading the code first when needed; null when missing.
void* get_function_address(const bundle_reference& bundle, const std::string& name);
// Drops the caller's reference; the process keeps the bundle and its code. Always true.
bool free_library(bundle_reference& bundle);

// The string values at the top level of an Info.plist given as bytes (XML or binary); empty
// when the bytes are not a property list with a dictionary at the top, or one too large or
// nested or shared too deeply to be an Info.plist.
std::map<std::string, std::string> info_plist_strings(const std::string& bytes);

}  // namespace ruvo_plugin::utility
