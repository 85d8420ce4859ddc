/*
 * Shortens display names: a name of up to 16 units is kept, and a longer one is cut to 15 units
 * with NAME_SHORT_LAST appended.
 */
#include "ruvo/plugin_framework/instance.hpp"

#include "ruvo/platform/string_utility.hpp"

namespace ruvo_plugin {

u16string make_short_name(const u16string& name) {
    constexpr std::size_t short_name_limit = 16;
    if (name.size() <= short_name_limit) {
        return name;
    }
    return utility::cut_utf16(name, short_name_limit - 1) + NAME_SHORT_LAST;
}

}  // namespace ruvo_plugin
