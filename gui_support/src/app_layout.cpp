/*
 * Finds where the running program sits in an X.app/Contents/Linux layout and keeps a locked copy
 * of the command line. The folder functions build on each other: the executable from
 * /proc/self/exe, its .app folder, then Contents/Resources, each empty when the step before
 * failed.
 */
#include "ruvo/gui_support/app_layout.hpp"

#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace ruvo_plugin::gui {

namespace {

std::mutex arguments_lock;
std::vector<std::string> arguments;

// Lowercases only ASCII letters before comparing, so a folder ending in .APP or .App also counts
// as an application folder.
bool has_extension_app(const fs::path& folder) {
    std::string extension = folder.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension == ".app";
}

}  // namespace

// Example: /opt/X.app/Contents/Linux/X gives /opt/X.app, while /usr/bin/x gives /usr/bin, the
// executable's own folder.
fs::path app_folder_of(const fs::path& executable) {
    fs::path linux_folder = executable.parent_path();
    const fs::path contents = linux_folder.parent_path();
    fs::path app = contents.parent_path();
    if (linux_folder.filename() == "Linux" && contents.filename() == "Contents" &&
        has_extension_app(app)) {
        return app;
    }
    return linux_folder;
}

fs::path running_executable() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self;
}

fs::path main_app_folder() {
    const fs::path self = running_executable();
    return self.empty() ? fs::path() : app_folder_of(self);
}

fs::path main_resource_folder() {
    const fs::path app = main_app_folder();
    return app.empty() ? fs::path() : app / "Contents" / "Resources";
}

void save_arguments(int argc, const char* const* argv) {
    std::vector<std::string> saved;
    // Stops at a null argv or the first null entry, so a short vector saves fewer arguments
    // instead of reading past its end.
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        saved.emplace_back(argv[i]);
    }
    const std::lock_guard<std::mutex> guard(arguments_lock);
    arguments = std::move(saved);
}

std::vector<std::string> saved_arguments() {
    const std::lock_guard<std::mutex> guard(arguments_lock);
    return arguments;
}

std::string saved_argument(std::size_t index) {
    const std::lock_guard<std::mutex> guard(arguments_lock);
    return index < arguments.size() ? arguments[index] : std::string();
}

}  // namespace ruvo_plugin::gui
