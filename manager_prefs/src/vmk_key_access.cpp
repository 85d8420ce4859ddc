/*
 * Builds, per keyboard kind, a two-way table between key codes and the names shown for them. A
 * code is a base key code plus the Shift, Ctrl and Option bits, and its name is the base name
 * followed by the matching modifier names. The impl constructor fills the table from the modifier
 * keys, then the control letters, then the character keys, each entry going through set_map.
 * getInstance hands out shared read-only instances, and the lookups only read them.
 */
#include "ruvo/manager_prefs/vmk_key_access.hpp"

#include <map>

namespace ruvo_plugin {

namespace {

// The name of the forward-delete key. The manager shows a localized text here; the debugger
// carries no localized strings, so it uses the key's usual symbol.
constexpr const char16_t* FORWARD_DELETE_KEY_NAME = u"⌦";

struct named_key {
    const char16_t* name;
    std::uint32_t code;
    bool extended_only;  // only in the table of kind 1
};

// Each of these rows gets all eight combinations of Shift, Ctrl and Option, the bare key included.
constexpr named_key ALL_MODIFIER_KEYS[] = {
    {u"space", 0x20, false},   {u"tab", 0x109, false},   {u"Esc", 0x11B, true},
    {u"delete", 0x108, false}, {u"return", 0x10D, true}, {u"enter", 0x16F, true},
    {u"←", 0x166, false},      {u"→", 0x167, false},     {u"↑", 0x165, false},
    {u"↓", 0x168, false},      {u"home", 0x169, false},  {u"end", 0x16A, false},
    {u"pg up", 0x162, false},  {u"pg dn", 0x161, false}, {u"F1", 0x121, false},
    {u"F2", 0x122, false},     {u"F3", 0x123, false},    {u"F4", 0x124, false},
    {u"F5", 0x125, false},     {u"F6", 0x126, false},    {u"F7", 0x127, false},
    {u"F8", 0x128, false},     {u"F9", 0x129, false},    {u"F10", 0x12A, false},
    {u"F11", 0x12B, false},    {u"F12", 0x12C, false},   {u"F13", 0x12D, false},
    {u"F14", 0x12E, false},    {u"F15", 0x12F, false},   {u"かな", 0x150, true},
    {u"英数", 0x152, true},    {u"help", 0x163, false},  {FORWARD_DELETE_KEY_NAME, 0x164, true},
    {u"clear", 0x147, false},
};

// Keys that type a character: only combinations with Ctrl or Option are assignable.
constexpr named_key CHARACTER_KEYS[] = {
    {u"*", 0x2A, false}, {u"+", 0x2B, false}, {u",", 0x2C, false}, {u"-", 0x2D, true},
    {u".", 0x2E, false}, {u"/", 0x2F, false}, {u":", 0x3A, false}, {u";", 0x3B, false},
    {u"=", 0x3D, false}, {u"`", 0x60, true},  {u"'", 0x27, true},  {u"1", 0x31, false},
    {u"2", 0x32, false}, {u"3", 0x33, false}, {u"4", 0x34, false}, {u"5", 0x35, false},
    {u"6", 0x36, false}, {u"7", 0x37, false}, {u"8", 0x38, false}, {u"9", 0x39, false},
    {u"0", 0x30, false},
};

constexpr std::uint32_t SHIFT = VMK_SHIFT_KEY;
constexpr std::uint32_t CTRL = VMK_CTRL_KEY;
constexpr std::uint32_t OPTION = VMK_OPTION_KEY;

}  // namespace

struct vmk_key_access::impl {
    std::vector<std::u16string> base_names;
    std::map<std::u16string, std::uint32_t> code_by_name;
    std::map<std::uint32_t, std::u16string> name_by_code;

    // Only kind 1 takes the rows marked extended_only; every other kind builds the same smaller
    // table.
    explicit impl(std::uint32_t kind) {
        const bool extended = kind == 1;
        for (const auto& key : ALL_MODIFIER_KEYS) {
            if (extended || !key.extended_only) {
                set_map_with_allmodifiers(key.code, key.name);
            }
        }
        add_control_letters();
        for (const auto& key : CHARACTER_KEYS) {
            if (extended || !key.extended_only) {
                set_mojikey_map_with_allmodifiers(key.code, key.name);
            }
        }
    }

    // The suffixes always come in the order Shift, Ctrl, Option, so each modifier set has one
    // name: F1 with SHIFT | CTRL becomes "F1" followed by SHIFT_KEY_NAME and then CTRL_KEY_NAME.
    static std::u16string compose(const std::u16string& base, std::uint32_t modifiers) {
        std::u16string name = base;
        if (modifiers & SHIFT) {
            name += SHIFT_KEY_NAME;
        }
        if (modifiers & CTRL) {
            name += CTRL_KEY_NAME;
        }
        if (modifiers & OPTION) {
            name += OPTION_KEY_NAME;
        }
        return name;
    }

    // Both directions; a later entry for the same name or code replaces the earlier one.
    void set_map(std::uint32_t code, const std::u16string& name) {
        // Removing the stale reverse entries keeps the two maps exact inverses: if "tab" held
        // 0x109 and is set to another code, the pair from 0x109 to "tab" goes, so
        // is_vmk_key(0x109) turns false.
        if (auto old = code_by_name.find(name); old != code_by_name.end()) {
            name_by_code.erase(old->second);
        }
        if (auto old = name_by_code.find(code); old != name_by_code.end()) {
            code_by_name.erase(old->second);
        }
        code_by_name[name] = code;
        name_by_code[code] = name;
    }

    void set_map_with_allmodifiers(std::uint32_t base_code, const std::u16string& base_name) {
        base_names.push_back(base_name);
        for (std::uint32_t modifiers : {0u, SHIFT, CTRL, SHIFT | CTRL, OPTION, SHIFT | OPTION,
                                        CTRL | OPTION, SHIFT | CTRL | OPTION}) {
            // The code is the base code plus the modifier bits; for example, tab becomes 0x109 +
            // SHIFT under the name "tab" followed by SHIFT_KEY_NAME.
            set_map(base_code + modifiers, compose(base_name, modifiers));
        }
    }

    void set_mojikey_map_with_allmodifiers(std::uint32_t base_code,
                                           const std::u16string& base_name) {
        base_names.push_back(base_name);
        // Unlike set_map_with_allmodifiers, this loop leaves out the bare key and Shift alone, so
        // "1" gets no entry without Ctrl or Option.
        for (std::uint32_t modifiers :
             {CTRL, SHIFT | CTRL, OPTION, SHIFT | OPTION, CTRL | OPTION, SHIFT | CTRL | OPTION}) {
            set_map(base_code + modifiers, compose(base_name, modifiers));
        }
    }

    // "@", "A" to "Z", "[", "¥", "]", "^", "_": with Ctrl the key sends its control code (its
    // distance from "@"), with Option alone it types its character ("¥" types the backslash).
    void add_control_letters() {
        // Control values 0 to 31 cover "@" (0x40) through "_" (0x5F). For control 1 the name is
        // "A": the Ctrl variants use CTRL + 1, and Option alone uses OPTION + 0x61. Control 28 is
        // named "¥" and types 0x5C, while controls 0, 27 and 29 to 31 type their own character.
        for (std::uint32_t control = 0; control < 32; ++control) {
            std::u16string name(1, static_cast<char16_t>(0x40 + control));
            std::uint32_t typed = 0x40 + control;
            if (control >= 1 && control <= 26) {
                typed = 0x60 + control;  // lower-case letter
            } else if (control == 28) {
                name = u"¥";
                typed = 0x5C;
            }
            base_names.push_back(name);
            set_map(CTRL + control, compose(name, CTRL));
            set_map(SHIFT + CTRL + control, compose(name, SHIFT | CTRL));
            set_map(OPTION + typed, compose(name, OPTION));
            set_map(SHIFT + OPTION + typed, compose(name, SHIFT | OPTION));
            set_map(CTRL + OPTION + control, compose(name, CTRL | OPTION));
            set_map(SHIFT + CTRL + OPTION + control, compose(name, SHIFT | CTRL | OPTION));
        }
    }
};

// Function-local statics are built once, on first use. Every kind other than 0 and 1 shares one
// instance, built from whichever such kind came first; its table matches kind 0's, since the
// constructor treats only kind 1 differently.
const vmk_key_access* vmk_key_access::getInstance(std::uint32_t kind) {
    if (kind == 0) {
        static const vmk_key_access ordinary_for_kind_0(0);
        return &ordinary_for_kind_0;
    }
    if (kind == 1) {
        static const vmk_key_access extended(1);
        return &extended;
    }
    static const vmk_key_access ordinary_for_other_kinds(kind);
    return &ordinary_for_other_kinds;
}

vmk_key_access::vmk_key_access(std::uint32_t kind) : impl_(std::make_unique<impl>(kind)) {}
vmk_key_access::~vmk_key_access() = default;

bool vmk_key_access::is_vmk_key(std::uint32_t code) const {
    return impl_->name_by_code.count(code) != 0;
}

std::u16string vmk_key_access::get_vmk_key_name(std::uint32_t code) const {
    auto found = impl_->name_by_code.find(code);
    // An unknown code gives an empty string rather than an error; is_vmk_key tells the two cases
    // apart.
    return found == impl_->name_by_code.end() ? std::u16string() : found->second;
}

std::optional<std::uint32_t> vmk_key_access::get_vmk_key_code(const std::u16string& name) const {
    auto found = impl_->code_by_name.find(name);
    if (found == impl_->code_by_name.end()) {
        // A name with its modifier names in another order than compose uses is not found and gives
        // nullopt.
        return std::nullopt;
    }
    return found->second;
}

std::vector<std::u16string> vmk_key_access::get_vmk_base_key_names() const {
    // Returns a copy in the order the keys were added: modifier keys, then control letters, then
    // character keys.
    return impl_->base_names;
}

std::size_t vmk_key_access::get_vmk_key_count() const {
    // set_map keeps both maps inverse, so this count also equals the number of names.
    return impl_->name_by_code.size();
}

}  // namespace ruvo_plugin
