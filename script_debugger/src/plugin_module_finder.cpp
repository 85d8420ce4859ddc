#include "ruvo/script_debugger/plugin_module_finder.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "ruvo/gui_support/app_layout.hpp"
#include "ruvo/platform/string_encode.hpp"

namespace fs = std::filesystem;

namespace ruvo_plugin::debugger {

namespace {

std::mutex folder_lock;
std::optional<fs::path> chosen_folder;

char16_t ascii_lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

}  // namespace

bool check_extension(const std::u16string& name, const std::vector<std::string>& extensions) {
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
            same = ascii_lower(extension[i]) ==
                   ascii_lower(static_cast<char16_t>(static_cast<unsigned char>(candidate[i])));
        }
        if (same) {
            return true;
        }
    }
    return false;
}

fs::path default_plugin_module_folder() {
    const fs::path app = gui::main_app_folder();
    return app.empty() ? fs::path() : app.parent_path() / "plugin";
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
    return default_plugin_module_folder();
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
    if (folder_bytes.empty() || folder_bytes.back() != '/') {
        folder_bytes += '/';
    }
    const std::u16string folder_text = string_encode::MultiByteUTF8ToWideChar(folder_bytes.c_str());
    if (folder_text.empty()) {
        return found;
    }
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name_bytes = entry->path().filename().string();
        const std::u16string name = string_encode::MultiByteUTF8ToWideChar(name_bytes.c_str());
        if (!name.empty() && check_extension(name, extensions)) {
            found.emplace_back(folder_text, name);
        }
    }
    return found;
}

}  // namespace ruvo_plugin::debugger
