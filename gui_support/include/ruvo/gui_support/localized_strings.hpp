#pragma once
// The localized-strings table of an application: Contents/Resources/Localizable.plist, a
// dictionary from key to text. A key the table lacks shows as the key itself.

#include <filesystem>
#include <memory>
#include <string>

namespace ruvo_plugin::gui {

class localized_strings {
public:
    // Reads the table at `file`; a missing or unreadable file gives an empty table.
    explicit localized_strings(const std::filesystem::path& file);
    ~localized_strings();
    localized_strings(const localized_strings&) = delete;
    localized_strings& operator=(const localized_strings&) = delete;

    // The text for the key, or the key when the table has no string for it.
    std::u16string get(const std::u16string& key) const;
    bool contains(const std::u16string& key) const;

    // The running application's table, read once on first use.
    static const localized_strings& main();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// localized_strings::main().get(key).
std::u16string localized_string(const std::u16string& key);

}  // namespace ruvo_plugin::gui
