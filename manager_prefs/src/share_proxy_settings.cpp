#include "ruvo/manager_prefs/share_proxy_settings.hpp"

namespace ruvo_plugin {

share_proxy_settings_acccess& share_proxy_settings_acccess::get_instance() {
    static share_proxy_settings_acccess instance;
    return instance;
}

// Each answer goes through the shared settings so that a build with shared proxy settings
// only has to fill them in there.
bool proxy_preferences_share::is_enable_proxy() const {
    share_proxy_settings_acccess::get_instance();
    return false;
}

std::u16string proxy_preferences_share::get_proxy_address() const {
    share_proxy_settings_acccess::get_instance();
    return {};
}

std::uint32_t proxy_preferences_share::get_proxy_port() const {
    share_proxy_settings_acccess::get_instance();
    return 0;
}

bool proxy_preferences_share::is_enable_authentication() const {
    share_proxy_settings_acccess::get_instance();
    return false;
}

std::u16string proxy_preferences_share::get_proxy_username() const {
    share_proxy_settings_acccess::get_instance();
    return {};
}

std::u16string proxy_preferences_share::get_proxy_password() const {
    share_proxy_settings_acccess::get_instance();
    return {};
}

}  // namespace ruvo_plugin
