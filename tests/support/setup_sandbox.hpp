#pragma once
// A private world for setup-tool tests: every per-user folder, the temporary folder and the
// system root point into one temporary folder, so nothing outside it is read or written.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace setup_test {

class sandbox {
public:
    sandbox();
    ~sandbox();

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path system_root() const { return root() / "system"; }
    std::filesystem::path library() const { return system_root() / "Library"; }
    std::filesystem::path data_home() const { return root() / "data"; }
    // <Library>/Application Support/Tessaly/RUVO/RUVO Direct/Plugins/
    std::filesystem::path direct_plugins() const;
    // The setup log of the Direct model.
    std::filesystem::path setup_log() const;
    // The uninstaller application the Direct model's install leaves behind.
    std::filesystem::path uninstaller_app() const;
    // <Library>/Preferences/<domain>.plist
    std::filesystem::path preferences(const std::string& domain) const;

private:
    ruvo_test::temp_folder folder_;
    std::vector<std::unique_ptr<ruvo_test::scoped_env>> environment_;
};

// A fake application folder "<folder>/<name>.app" with Info.plist and an empty Resources
// folder: enough for the bundle lookups of the core.
std::filesystem::path make_fake_app(const std::filesystem::path& folder, const std::string& name);

// A setup-info document with one setup_info element per (folder, file) pair.
std::string setup_info_document(const std::vector<std::pair<std::string, std::string>>& entries);

// Files of a tree (relative paths, "/" after folders), sorted, links not followed.
std::vector<std::string> list_tree(const std::filesystem::path& folder);

// The sample script plug-ins of the source tree.
std::filesystem::path sample_scripts();

// Copies the sample Perl plug-in (symbols.pl and its symbols.xml) into folder, made if missing.
void copy_sample_perl(const std::filesystem::path& folder);

}  // namespace setup_test
