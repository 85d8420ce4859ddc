#pragma once
// The keys the plug-in manager lets the user assign to plug-in functions. A key code is a base
// key code plus any of the modifier bits below; its display name is the base key's name
// followed by the modifier names in the order shift, ctrl, option.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruvo_plugin {

inline constexpr std::uint32_t VMK_SHIFT_KEY = 0x400;
inline constexpr std::uint32_t VMK_CTRL_KEY = 0x1000;
inline constexpr std::uint32_t VMK_OPTION_KEY = 0x2000;

inline constexpr const char16_t* SHIFT_KEY_NAME = u"【shift】";
inline constexpr const char16_t* CTRL_KEY_NAME = u"【ctrl】";
inline constexpr const char16_t* OPTION_KEY_NAME = u"【option】";

// Ctrl with the digit 0, the default key that switches plug-in candidates.
inline constexpr std::uint32_t VMK_DEFAULT_PLUGIN_CANDIDATE_CHANGE_KEY = 0x1030;
// The tab key, the default of older versions.
inline constexpr std::uint32_t VMK_TAB_KEY = 0x109;

class vmk_key_access {
public:
    // Kind 1 has the extended table (Esc, return, enter, the kana and eisu keys, forward delete
    // and three more character keys); every other kind has the ordinary one. The tables are
    // built on first request and live until the process exits.
    static const vmk_key_access* getInstance(std::uint32_t kind);

    explicit vmk_key_access(std::uint32_t kind);
    ~vmk_key_access();
    vmk_key_access(const vmk_key_access&) = delete;
    vmk_key_access& operator=(const vmk_key_access&) = delete;

    // Whether the code is one of the assignable keys.
    bool is_vmk_key(std::uint32_t code) const;
    // The display name of a code; empty when the code is not in the table.
    std::u16string get_vmk_key_name(std::uint32_t code) const;
    // The code of a display name; nullopt when the name is not in the table.
    std::optional<std::uint32_t> get_vmk_key_code(const std::u16string& name) const;
    // The base key names, in table order.
    std::vector<std::u16string> get_vmk_base_key_names() const;
    std::size_t get_vmk_key_count() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
