#pragma once
// The RUVO bridge: a module of the input-method framework that lets the user's engine compose a
// reading and, on the plug-in key, shows the RUVO plug-ins' candidates in the framework's
// candidate panel. The plug-ins run in a plug-in host of their own (`ruvo-plugin serve`), so
// that a crashing bundle or a hung script never stops the framework's one event loop.

#include <fcitx-config/configuration.h>
#include <fcitx-config/option.h>
#include <fcitx-utils/i18n.h>
#include <fcitx-utils/key.h>
#include <fcitx/addoninstance.h>
#include <fcitx/instance.h>

#include <memory>
#include <string>

namespace ruvo_bridge {

// The module's options. An empty key list means: the plug-in manager's own keys.
FCITX_CONFIGURATION(
    bridge_config, fcitx::KeyListOption trigger_keys{this,
                                                     "TriggerKeys",
                                                     "Plug-in key (empty: the plug-in manager's)",
                                                     {},
                                                     fcitx::KeyListConstrain()};
    fcitx::KeyListOption numbered_keys{
        this,
        "NumberedKeys",
        "Keys of the numbered plug-ins 1-5 (empty: the plug-in manager's)",
        {},
        fcitx::KeyListConstrain()};
    fcitx::Option<int, fcitx::IntConstrain> limit_ms{this, "LimitMs",
                                                     "How long to wait for the plug-ins (ms)", 3000,
                                                     fcitx::IntConstrain(50, 60000)};
    fcitx::Option<std::string> host{this, "Host", "Plug-in host program (empty: the installed one)",
                                    ""};
    fcitx::Option<std::string> url_opener{this, "UrlOpener", "Program that opens addresses",
                                          "xdg-open"};);

class bridge : public fcitx::AddonInstance {
public:
    explicit bridge(fcitx::Instance* instance);
    ~bridge() override;
    bridge(const bridge&) = delete;
    bridge& operator=(const bridge&) = delete;

    void reloadConfig() override;
    const fcitx::Configuration* getConfig() const override;
    void setConfig(const fcitx::RawConfig& config) override;

    struct impl;

private:
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_bridge
