/*
 * Declares the descriptor interface for the two plug-in families, direct and rt, and one concrete
 * descriptor for each family. A caller gets a descriptor as a const reference, by family or
 * through get_instance. From it the caller reads the family test, the version number, the
 * notification names and the platform strings, or asks for a new module thread access bound to an
 * instance. Copying is deleted throughout, so descriptors and their string objects are handed out
 * by reference, not copied.
 */
#pragma once
// The per-family descriptors: version, notification names, and the module thread access kind.
// Each is a process-wide singleton built on first use and immutable afterwards.

#include <memory>

#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"

namespace ruvo_plugin {

// Abstract; each family's subclass supplies both names.
class plugin_strings {
public:
    plugin_strings() = default;
    virtual ~plugin_strings() = default;
    plugin_strings(const plugin_strings&) = delete;
    plugin_strings& operator=(const plugin_strings&) = delete;
    // Names of the notifications that tell the plug-in manager to let go of its plug-ins and
    // to reload its plug-in list.
    virtual const char* get_message_to_release_plugin() const = 0;
    virtual const char* get_message_to_update_plugin_list() const = 0;
};

class direct_plugin_strings : public plugin_strings {
public:
    const char* get_message_to_release_plugin() const override;
    const char* get_message_to_update_plugin_list() const override;
};

class rt_plugin_strings : public plugin_strings {
public:
    const char* get_message_to_release_plugin() const override;
    const char* get_message_to_update_plugin_list() const override;
};

// Has no members, and the two subclasses below add none, so their objects differ only in dynamic
// type.
class plugin_platform_strings {
public:
    plugin_platform_strings() = default;
    virtual ~plugin_platform_strings() = default;
    plugin_platform_strings(const plugin_platform_strings&) = delete;
    plugin_platform_strings& operator=(const plugin_platform_strings&) = delete;
};
class direct_platform_strings : public plugin_platform_strings {};
class rt_platform_strings : public plugin_platform_strings {};

class plugin_framework {
public:
    virtual ~plugin_framework() = default;
    plugin_framework(const plugin_framework&) = delete;
    plugin_framework& operator=(const plugin_framework&) = delete;
    // For each concrete family below, exactly one of is_direct and is_rt returns true.
    virtual bool is_direct() const = 0;
    virtual bool is_rt() const = 0;
    // The direct family reports 2 and the rt family reports 1.
    virtual int get_version() const = 0;
    virtual const plugin_strings& get_strings() const = 0;
    virtual const plugin_platform_strings& get_platform_strings() const = 0;
    // A new module thread access of the family, owned by the caller.
    virtual std::unique_ptr<module_thread_access> create_module_thread_access(
        const std::shared_ptr<abstract_ruvo_plugin_instance>& instance) const = 0;

protected:
    // Protected, so only a family subclass can construct one.
    plugin_framework() = default;
};

class direct_plugin_framework : public plugin_framework {
public:
    // The constructor is private, so code outside the class cannot create another descriptor of
    // this family.
    static const direct_plugin_framework& get_instance();
    bool is_direct() const override { return true; }
    bool is_rt() const override { return false; }
    int get_version() const override { return 2; }
    // Returns a member, so the reference stays valid as long as the descriptor does.
    const plugin_strings& get_strings() const override { return strings_; }
    const plugin_platform_strings& get_platform_strings() const override {
        return platform_strings_;
    }
    std::unique_ptr<module_thread_access> create_module_thread_access(
        const std::shared_ptr<abstract_ruvo_plugin_instance>& instance) const override;

private:
    direct_plugin_framework() = default;
    direct_plugin_strings strings_;
    direct_platform_strings platform_strings_;
};

class rt_plugin_framework : public plugin_framework {
public:
    // Like the direct family, the constructor is private and objects are only reachable through
    // this accessor.
    static const rt_plugin_framework& get_instance();
    bool is_direct() const override { return false; }
    bool is_rt() const override { return true; }
    int get_version() const override { return 1; }
    const plugin_strings& get_strings() const override { return strings_; }
    const plugin_platform_strings& get_platform_strings() const override {
        return platform_strings_;
    }
    std::unique_ptr<module_thread_access> create_module_thread_access(
        const std::shared_ptr<abstract_ruvo_plugin_instance>& instance) const override;

private:
    rt_plugin_framework() = default;
    rt_plugin_strings strings_;
    rt_platform_strings platform_strings_;
};

// The framework of a family, as an instance's family() names it.
const plugin_framework& plugin_framework_for(plugin_family family);

}  // namespace ruvo_plugin
