#pragma once
// The access point through which the plug-in manager's settings tell plug-ins which proxy to
// use. The debugger has no shared proxy settings, so every answer is "no proxy".

#include <cstdint>
#include <string>

namespace ruvo_plugin {

// The process-wide holder of the shared proxy settings; it holds none in the debugger.
class share_proxy_settings_acccess {
public:
    static share_proxy_settings_acccess& get_instance();

    share_proxy_settings_acccess(const share_proxy_settings_acccess&) = delete;
    share_proxy_settings_acccess& operator=(const share_proxy_settings_acccess&) = delete;

private:
    share_proxy_settings_acccess() = default;
};

class proxy_preferences_share {
public:
    bool is_enable_proxy() const;
    std::u16string get_proxy_address() const;
    std::uint32_t get_proxy_port() const;
    bool is_enable_authentication() const;
    std::u16string get_proxy_username() const;
    std::u16string get_proxy_password() const;
};

}  // namespace ruvo_plugin
