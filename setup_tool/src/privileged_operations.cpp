#include "ruvo/setup_tool/privileged_operations.hpp"

#include <filesystem>
#include <stdexcept>

#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/string_encode.hpp"

namespace ruvo_plugin::setup {

namespace {

namespace fs = std::filesystem;

// A folder path as the setup tool hands it around: UTF-16 with a final "/".
std::u16string folder_text(const fs::path& folder) {
    std::string bytes = folder.string();
    if (bytes.empty() || bytes.back() != '/') {
        bytes.push_back('/');
    }
    return string_encode::MultiByteUTF8ToWideChar(bytes.c_str());
}

}  // namespace

std::u16string get_setup_receipts_path() {
    fs::path library = paths::local_library_folder();
    if (library.empty()) {
        throw std::runtime_error("get_setup_receipts_path() call error");
    }
    return folder_text(library / "Receipts");
}

std::u16string get_update_ticket_store_path() {
    return string_encode::MultiByteUTF8ToWideChar(
        (paths::local_library_folder() / "Preferences" / "Tessaly" / "Tessaly Online Update" /
         "tessaly.tix")
            .c_str());
}

}  // namespace ruvo_plugin::setup
