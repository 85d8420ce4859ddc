/*
 * Loads a property-list file of string-to-string pairs into an in-memory map and answers lookups
 * against it, giving back the key itself when there is no entry for it. The shared table comes
 * from the main resource folder. It is read on first use and never freed, so the references it
 * hands out stay valid for the whole process.
 */
#include "ruvo/gui_support/localized_strings.hpp"

#include <fstream>
#include <iterator>
#include <map>

#include "ruvo/gui_support/app_layout.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/platform/string_encode.hpp"

namespace ruvo_plugin::gui {

namespace {
constexpr const char* TABLE_FILE_NAME = "Localizable.plist";
}

struct localized_strings::impl {
    std::map<std::u16string, std::u16string> table;
};

localized_strings::localized_strings(const std::filesystem::path& file)
    : impl_(std::make_unique<impl>()) {
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file leaves the table empty, so every lookup returns its key
    // unchanged.
    if (!in) {
        return;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto root = preference_value_from_bytes(bytes);
    const auto* entries = root ? root->as_dictionary() : nullptr;
    // A file that does not parse, or whose root is not a dictionary, also leaves the table empty.
    if (entries == nullptr) {
        return;
    }
    for (const auto& [key, value] : *entries) {
        const std::string* text = value.as_string();
        if (text == nullptr) {
            // Entries whose value is not a string are skipped rather than stored as empty text.
            continue;
        }
        std::u16string wide_key = string_encode::MultiByteUTF8ToWideChar(key.c_str());
        // A key that converts to empty text is dropped. std::map::emplace keeps the first value
        // when two keys convert to the same wide key.
        if (!wide_key.empty()) {
            impl_->table.emplace(std::move(wide_key),
                                 string_encode::MultiByteUTF8ToWideChar(text->c_str()));
        }
    }
}

localized_strings::~localized_strings() = default;

std::u16string localized_strings::get(const std::u16string& key) const {
    const auto found = impl_->table.find(key);
    // A missing entry gives back the key itself; for example, get(u"AlertCancel") with no such
    // entry returns u"AlertCancel".
    return found == impl_->table.end() ? key : found->second;
}

bool localized_strings::contains(const std::u16string& key) const {
    return impl_->table.count(key) != 0;
}

const localized_strings& localized_strings::main() {
    // Read once and kept for the process, like the rest of the application's resources.
    static const localized_strings* const table =
        new localized_strings(main_resource_folder() / TABLE_FILE_NAME);
    return *table;
}

std::u16string localized_string(const std::u16string& key) {
    return localized_strings::main().get(key);
}

}  // namespace ruvo_plugin::gui
