#pragma once
// The plug-in manager's settings record.

#include <cstdint>
#include <memory>
#include <string>

#include "ruvo/manager_prefs/share_proxy_settings.hpp"

namespace ruvo_plugin {

class manager_preference_data {
public:
    virtual ~manager_preference_data();
    // A new copy owned by the caller.
    virtual manager_preference_data* do_clone() const = 0;

    const proxy_preferences_share& get_proxy_preferences_share() const { return proxy_; }

protected:
    manager_preference_data() = default;
    manager_preference_data(const manager_preference_data&) = default;
    manager_preference_data& operator=(const manager_preference_data&) = default;

private:
    proxy_preferences_share proxy_;
};

class direct_manager_preference_data : public manager_preference_data {
public:
    static constexpr int KEY_PLUGIN_NAME_COUNT = 5;

    // The defaults: candidates shown automatically, Ctrl+0 switches candidates, no named keys.
    direct_manager_preference_data();
    direct_manager_preference_data(const direct_manager_preference_data& other);
    direct_manager_preference_data& operator=(const direct_manager_preference_data& other);
    ~direct_manager_preference_data() override;

    manager_preference_data* do_clone() const override;

    bool is_automatically_displayed_candidate() const;
    void set_automatically_displayed_candidate(bool value);
    std::uint32_t get_key_plugin_candidate_change() const;
    void set_key_plugin_candidate_change(std::uint32_t code);
    // number runs from 1 to KEY_PLUGIN_NAME_COUNT; others throw std::out_of_range.
    std::u16string get_key_plugin_name(int number) const;
    void set_key_plugin_name(int number, const std::u16string& name);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
