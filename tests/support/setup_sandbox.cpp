/*
 * Builds the sandbox declared in setup_sandbox.hpp and a few file helpers for setup-tool tests.
 * The constructor creates the per-user, temporary, runtime and system folders inside one
 * temp_folder and points the environment at them through scoped_env objects kept in environment_,
 * so the variables are restored when the sandbox ends. The path accessors only compose paths below
 * root() and system_root() and create nothing. make_fake_app and setup_info_document write minimal
 * documents, list_tree gives a sorted snapshot of a tree for comparisons, and copy_sample_perl
 * copies the sample Perl plug-in out of the source tree.
 */
#include "setup_sandbox.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace setup_test {

sandbox::sandbox() {
    // Each folder is created before its variable is exported, so code that reads the variable
    // finds the folder present; the scoped_env is kept in environment_ and undone when the sandbox
    // is destroyed.
    const auto set = [this](const char* name, const fs::path& value) {
        fs::create_directories(value);
        environment_.push_back(std::make_unique<ruvo_test::scoped_env>(name, value.string()));
    };
    set("XDG_DATA_HOME", root() / "data");
    set("XDG_CONFIG_HOME", root() / "config");
    set("XDG_CACHE_HOME", root() / "cache");
    set("TMPDIR", root() / "tmp");
    set("RUVO_SYSTEM_ROOT", system_root());
    fs::create_directories(root() / "runtime");
    // The XDG base directory rules require the runtime folder to be owner-only (0700), so its
    // permissions are set before XDG_RUNTIME_DIR names it; this is why it does not go through
    // set().
    fs::permissions(root() / "runtime", fs::perms::owner_all);
    environment_.push_back(
        std::make_unique<ruvo_test::scoped_env>("XDG_RUNTIME_DIR", (root() / "runtime").string()));
    fs::create_directories(library() / "Application Support" / "Tessaly");
    fs::create_directories(system_root() / "Applications");
}

// Members are destroyed in reverse declaration order: environment_ restores the variables first,
// then folder_ removes the whole tree.
sandbox::~sandbox() = default;

fs::path sandbox::direct_plugins() const {
    return library() / "Application Support" / "Tessaly" / "RUVO" / "RUVO Direct" / "Plugins";
}

fs::path sandbox::setup_log() const {
    return data_home() / "ruvo" / "Preferences" / "RUVO30" / "Logs" /
           "ruvo_direct_plugin_setup.log";
}

fs::path sandbox::uninstaller_app() const {
    return system_root() / "Applications" / "Tessaly" / "RUVO" / "RUVO Direct" / "Uninstall" /
           "ruvo_direct_uninstall_tool.app";
}

fs::path sandbox::preferences(const std::string& domain) const {
    return library() / "Preferences" / (domain + ".plist");
}

fs::path make_fake_app(const fs::path& folder, const std::string& name) {
    const fs::path app = folder / (name + ".app");
    fs::create_directories(app / "Contents" / "Resources");
    fs::create_directories(app / "Contents" / "Linux");
    ruvo_test::write_text_file(
        app / "Contents" / "Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>" +
            name + "</string><key>CFBundleVersion</key><string>1.0</string></dict></plist>\n");
    return app;
}

std::string setup_info_document(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<setup>\n";
    for (const auto& [folder, file] : entries) {
        text += "  <setup_info><data_folder_name>" + folder +
                "</data_folder_name><plugin_file_name>" + file +
                "</plugin_file_name><plugin_enable>true</plugin_enable></setup_info>\n";
    }
    return text + "</setup>\n";
}

std::vector<std::string> list_tree(const fs::path& folder) {
    std::vector<std::string> list;
    // Failures are reported through error, not thrown: a missing folder yields the end iterator at
    // once and an empty list.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path relative = fs::relative(it->path(), folder);
        // Only real folders get the trailing "/"; a link to a folder is listed without it, and the
        // iterator does not descend into it by default.
        list.push_back(relative.string() + (it->is_directory() && !it->is_symlink() ? "/" : ""));
    }
    // Sorting makes the result independent of the order in which the file system lists entries.
    std::sort(list.begin(), list.end());
    return list;
}

fs::path sample_scripts() {
    return fs::path(RUVO_SOURCE_DIR) / "samples" / "scripts";
}

void copy_sample_perl(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(sample_scripts() / "perl" / "symbols.pl", folder / "symbols.pl");
    fs::copy_file(sample_scripts() / "perl" / "symbols.xml", folder / "symbols.xml");
}

}  // namespace setup_test
