/*
 * Finds the plug-in scripts of one folder and decides which folder that is. A name matches when
 * the text after its last dot equals one of the extensions, ignoring ASCII case. The folder read
 * is, in order of precedence, the one last passed to set_plugin_module_folder, the folder
 * remembered in the user's preferences when it is an absolute path to an existing folder, or the
 * user's script folder, created on demand. The chosen folder is shared state behind a mutex. The
 * preference value is read and written only through the store, which reports failures as
 * exceptions that are turned into empty results here.
 */
#include "ruvo/script_debugger/plugin_module_finder.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/platform/string_encode.hpp"

namespace fs = std::filesystem;

namespace ruvo_plugin::debugger {

namespace {

// Where the window's choice is kept: the application's own domain, user scope.
const std::string PREFERENCE_DOMAIN = "com.tessaly.ruvo.plugin_script_debugger";
const std::string FOLDER_KEY = "ScriptFolder";

// Guards chosen_folder, so setting and reading the folder may happen on different threads.
std::mutex folder_lock;
// Empty until set_plugin_module_folder runs; once set, even to an empty path, it takes the place
// of the startup folder.
std::optional<fs::path> chosen_folder;

// Only A to Z are folded; every other code unit, non-ASCII letters included, must match exactly.
char16_t ascii_lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

}  // namespace

bool check_extension(const std::u16string& name, const std::vector<std::string>& extensions) {
    // The last dot decides: "a.tar.PL" gives "PL", which matches "pl"; "name." gives an empty
    // extension, which only an empty candidate matches.
    const auto dot = name.rfind(u'.');
    if (dot == std::u16string::npos) {
        return false;
    }
    const std::u16string_view extension = std::u16string_view(name).substr(dot + 1);
    for (const std::string& candidate : extensions) {
        if (candidate.size() != extension.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < extension.size() && same; ++i) {
            // Each candidate byte goes through unsigned char first, so a byte above 0x7F becomes a
            // code unit from 128 to 255 rather than a wrapped negative value.
            same = ascii_lower(extension[i]) ==
                   ascii_lower(static_cast<char16_t>(static_cast<unsigned char>(candidate[i])));
        }
        if (same) {
            return true;
        }
    }
    return false;
}

fs::path user_plugin_module_folder() {
    const fs::path library = paths::user_library_folder();
    if (library.empty()) {
        return {};
    }
    const fs::path folder = library / "scripts";
    std::error_code error;
    // The error is not checked here; is_directory below decides, so a folder that already exists
    // passes too.
    fs::create_directories(folder, error);
    return fs::is_directory(folder, error) ? folder : fs::path();
}

fs::path remembered_plugin_module_folder() {
    try {
        auto& store = preference_store::shared();
        store.synchronize(PREFERENCE_DOMAIN, preference_scope::user);
        // Any exception from the store gives an empty path, which startup_plugin_module_folder
        // treats as nothing remembered.
        const auto value = store.copy_value(FOLDER_KEY, PREFERENCE_DOMAIN, preference_scope::user);
        const std::string* text = value ? value->as_string() : nullptr;
        return text != nullptr ? fs::path(*text) : fs::path();
    } catch (const std::exception&) {
        return {};
    }
}

bool remember_plugin_module_folder(const fs::path& folder) {
    try {
        // Stored as the path's narrow string; success only means set_value did not throw.
        preference_store::shared().set_value(FOLDER_KEY, preference_value(folder.string()),
                                             PREFERENCE_DOMAIN, preference_scope::user);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

fs::path startup_plugin_module_folder() {
    fs::path remembered = remembered_plugin_module_folder();
    std::error_code error;
    // A relative path or one that is no longer a folder falls back to the user's folder.
    if (!remembered.empty() && remembered.is_absolute() && fs::is_directory(remembered, error)) {
        return remembered;
    }
    return user_plugin_module_folder();
}

void set_plugin_module_folder(const fs::path& folder) {
    const std::lock_guard<std::mutex> guard(folder_lock);
    chosen_folder = folder;
}

fs::path plugin_module_folder() {
    {
        const std::lock_guard<std::mutex> guard(folder_lock);
        if (chosen_folder) {
            return *chosen_folder;
        }
    }
    return startup_plugin_module_folder();
}

plugin_module_list find_plugin_module(const std::vector<std::string>& extensions) {
    return find_plugin_module(extensions, plugin_module_folder());
}

plugin_module_list find_plugin_module(const std::vector<std::string>& extensions,
                                      const fs::path& folder) {
    plugin_module_list found;
    if (folder.empty()) {
        return found;
    }
    std::string folder_bytes = folder.string();
    // Gives the folder text exactly one trailing slash: "/x/scripts" becomes "/x/scripts/", so the
    // folder text followed by the name is the file's path.
    if (folder_bytes.empty() || folder_bytes.back() != '/') {
        folder_bytes += '/';
    }
    const std::u16string folder_text = string_encode::MultiByteUTF8ToWideChar(folder_bytes.c_str());
    // A folder path whose conversion comes back empty yields no list at all.
    if (folder_text.empty()) {
        return found;
    }
    std::error_code error;
    // An error, on opening or while advancing, ends the loop but keeps the entries already found.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name_bytes = entry->path().filename().string();
        const std::u16string name = string_encode::MultiByteUTF8ToWideChar(name_bytes.c_str());
        // An entry whose converted name is empty is skipped while the others are still listed; the
        // entry's type is not checked, so a matching folder name is listed too.
        if (!name.empty() && check_extension(name, extensions)) {
            found.emplace_back(folder_text, name);
        }
    }
    return found;
}

}  // namespace ruvo_plugin::debugger
