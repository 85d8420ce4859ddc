/*
 * Collects everything that varies between the Direct and RT plug-in families behind abstract
 * interfaces, each with one Direct and one RT implementation, and gathers them in setup_model, a
 * non-copyable abstract factory. The two concrete models differ in required version, in
 * message-DLL handling, and in the texts and record types they answer. Callers reach a model
 * through get_setup_model or the family accessors and read its constants and texts by reference.
 * Each object a create_ method returns is taken over by the caller; launch, for example, holds the
 * running checker in a unique_ptr and resets it before publishing its own word. The structs here
 * fix the byte layout of the shared-memory objects a run reads and writes.
 */
#pragma once
// The setup model: everything that differs between the two plug-in families the setup tool
// installs (constants, texts, record and reader factories), and the small shared-memory
// objects of a run (the running probe, the setup-running word, the manager version blocks).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ruvo/plugin_framework/framework.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/xml_access/setup_info.hpp"

namespace ruvo_plugin {
// Only pointers to these record types appear below, so declaring them is enough.
class ruvo_plugin_module_setup_info;
class ruvo_plugin_module_uninstall_info;
}  // namespace ruvo_plugin

namespace ruvo_plugin::setup {

// The 4-byte setup-running word: 0 an install run, 1 an uninstall run.
struct RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY {
    // launch writes only 0 or 1 here through a 4-byte mapping, and other_run_is_install treats
    // every value other than 0 as an uninstall run.
    std::int32_t value;
};

// The 80-byte version blocks the plug-in managers publish.
inline constexpr const char* SHARE_PLUGIN_MANAGER_VERSION_SHARE_INFO_NAME = "com.ruvo.8";
inline constexpr const char* SHARE_RT_PLUGIN_MANAGER_VERSION_SHARE_INFO_NAME = "com.ruvo.9";
struct manager_version_block {
    std::int32_t version;
    // Puts window_handle on an 8-byte boundary: version fills bytes 0 to 3, padding 4 to 7,
    // window_handle 8 to 15 and rest 16 to 79.
    std::uint32_t padding;
    std::uint64_t window_handle;
    std::uint8_t rest[64];
};
// 4 + 4 + 8 + 64 = 80; the build stops if a field change would make the struct disagree with the
// published block size.
static_assert(sizeof(manager_version_block) == 80);

}  // namespace ruvo_plugin::setup

namespace plugin_version_share_info {
// An empty subclass gives each family's block its own type for the templates below while keeping
// the 80-byte layout.
struct ruvo_plugin_manager_info : ruvo_plugin::setup::manager_version_block {};
}  // namespace plugin_version_share_info
namespace rt_plugin_version_share_info {
struct ruvo_rt_plugin_manager_info : ruvo_plugin::setup::manager_version_block {};
}  // namespace rt_plugin_version_share_info

namespace ruvo_plugin::setup {

// Family-specific names and texts: char16_t for what users see or what names files and folders,
// plain char for the two function names. Callers get raw pointers and own nothing; launch copies
// the alert title into a std::u16string before it uses it.
class strings {
public:
    virtual ~strings() = default;
    virtual const char16_t* get_uninstaller_alert_title() const = 0;
    virtual const char16_t* get_plugin_directory_name() const = 0;
    virtual const char16_t* get_uninstaller_directory_name() const = 0;
    virtual const char16_t* get_log_file_name() const = 0;
    virtual const char* get_plugin_setup_function_name() const = 0;
    virtual const char* get_plugin_uninstall_function_name() const = 0;
};

class direct_setup_strings : public strings {
public:
    const char16_t* get_uninstaller_alert_title() const override;
    const char16_t* get_plugin_directory_name() const override;
    const char16_t* get_uninstaller_directory_name() const override;
    const char16_t* get_log_file_name() const override;
    const char* get_plugin_setup_function_name() const override;
    const char* get_plugin_uninstall_function_name() const override;
};

class rt_setup_strings : public strings {
public:
    const char16_t* get_uninstaller_alert_title() const override;
    const char16_t* get_plugin_directory_name() const override;
    const char16_t* get_uninstaller_directory_name() const override;
    const char16_t* get_log_file_name() const override;
    const char* get_plugin_setup_function_name() const override;
    const char* get_plugin_uninstall_function_name() const override;
};

// Texts and names tied to the platform: the shared-memory name, the setup and preference titles
// and messages, and the uninstaller's registration items; each family has one implementation.
class platform_strings {
public:
    virtual ~platform_strings() = default;
    virtual const char* get_shared_memory_name() const = 0;
    virtual const char16_t* get_setup_alert_title() const = 0;
    virtual const char16_t* get_pref_dialog_title() const = 0;
    virtual const char16_t* get_pref_running_message() const = 0;
    virtual const char16_t* get_uninstaller_module_name() const = 0;
    virtual const char16_t* get_uninstaller_plugin_framework_root_key() const = 0;
    virtual const char16_t* get_uninstaller_guid() const = 0;
    virtual const char16_t* get_display_name_in_control_panel() const = 0;
};

class direct_setup_platform_strings : public platform_strings {
public:
    const char* get_shared_memory_name() const override;
    const char16_t* get_setup_alert_title() const override;
    const char16_t* get_pref_dialog_title() const override;
    const char16_t* get_pref_running_message() const override;
    const char16_t* get_uninstaller_module_name() const override;
    const char16_t* get_uninstaller_plugin_framework_root_key() const override;
    const char16_t* get_uninstaller_guid() const override;
    const char16_t* get_display_name_in_control_panel() const override;
};

class rt_setup_platform_strings : public platform_strings {
public:
    const char* get_shared_memory_name() const override;
    const char16_t* get_setup_alert_title() const override;
    const char16_t* get_pref_dialog_title() const override;
    const char16_t* get_pref_running_message() const override;
    const char16_t* get_uninstaller_module_name() const override;
    const char16_t* get_uninstaller_plugin_framework_root_key() const override;
    const char16_t* get_uninstaller_guid() const override;
    const char16_t* get_display_name_in_control_panel() const override;
};

// Completion pages are GUI classes; the strategies only see them by reference.
class ruvo_plugin_setup_quit_dlg;
class ruvo_plugin_uninstall_quit_dlg;

// Hook run while a completion page is set up; each of the four implementations in this header
// leaves the page unchanged.
class setup_dialog_strategy {
public:
    virtual ~setup_dialog_strategy() = default;
    virtual void on_initialize_quit_dialog(ruvo_plugin_setup_quit_dlg& dialog) const = 0;
};
class uninstaller_dialog_strategy {
public:
    virtual ~uninstaller_dialog_strategy() = default;
    virtual void on_initialize_quit_dialog(ruvo_plugin_uninstall_quit_dlg& dialog) const = 0;
};
class direct_setup_dialog_strategy : public setup_dialog_strategy {
public:
    void on_initialize_quit_dialog(ruvo_plugin_setup_quit_dlg&) const override {}
};
class rt_setup_dialog_strategy : public setup_dialog_strategy {
public:
    void on_initialize_quit_dialog(ruvo_plugin_setup_quit_dlg&) const override {}
};
class direct_uninstaller_dialog_strategy : public uninstaller_dialog_strategy {
public:
    void on_initialize_quit_dialog(ruvo_plugin_uninstall_quit_dlg&) const override {}
};
class rt_uninstaller_dialog_strategy : public uninstaller_dialog_strategy {
public:
    void on_initialize_quit_dialog(ruvo_plugin_uninstall_quit_dlg&) const override {}
};

class setup_running_checker {
public:
    virtual ~setup_running_checker() = default;
    // Whether a setup-running word was found; `running` says it reports an install run. The
    // word's name is consumed by the probe.
    virtual bool is_setup_running(bool& running) = 0;
};

// T is the layout of the word the probe reads, such as RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY;
// buffer_ is value-initialised, so it reads as zero until a word is copied into it.
template <class T>
class setup_running_checker_template : public setup_running_checker {
public:
    bool is_setup_running(bool& running) override;

private:
    T buffer_{};
};

class setup_shared_memory {
public:
    virtual ~setup_shared_memory() = default;
    virtual void mark_setup_is_running(bool is_setup) = 0;
};

template <class T>
class setup_shared_memory_template : public setup_shared_memory {
public:
    setup_shared_memory_template();
    // Declared here and defined out of line because destroying a unique_ptr<impl> needs the
    // complete impl type.
    ~setup_shared_memory_template() override;
    void mark_setup_is_running(bool is_setup) override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class manager_info_retriever {
public:
    virtual ~manager_info_retriever() = default;
    virtual int get_latest_manager_ruvo_version() const = 0;
    virtual std::uint64_t get_latest_window_handle() const = 0;
};

// Reads one version block (mode 3: never created); (false, zeros) when it does not exist.
std::pair<bool, plugin_version_share_info::ruvo_plugin_manager_info> get_version_share_data();
std::pair<bool, rt_plugin_version_share_info::ruvo_rt_plugin_manager_info>
get_rt_version_share_data();

template <class T>
std::pair<bool, T> get_multiversion_shared_data();

template <class T>
class manager_info_retriever_template : public manager_info_retriever {
public:
    // The block is read once, at construction, so an exception from get_manager_info escapes the
    // constructor and no retriever exists without a block.
    manager_info_retriever_template() : block_(get_manager_info()) {}
    // Throws "Error: Coundn't retrieve window handle from plugin manager." when missing.
    static T get_manager_info();
    // Both getters answer the copy taken at construction; a block the manager republishes later is
    // not seen.
    int get_latest_manager_ruvo_version() const override { return block_.version; }
    std::uint64_t get_latest_window_handle() const override { return block_.window_handle; }

private:
    T block_;
};

// Copying is deleted and the constructor is protected, so models exist only as subclasses; the two
// shown are direct_setup_model and rt_setup_model.
class setup_model {
public:
    virtual ~setup_model() = default;
    setup_model(const setup_model&) = delete;
    setup_model& operator=(const setup_model&) = delete;

    virtual const plugin_framework& get_framework() const = 0;
    virtual int get_required_ruvo_version() const = 0;
    virtual bool handles_ruvo_plugin_message_dll() const = 0;
    virtual setup_ruvo_plugin_instance_factory& get_setup_plugin_instance_factory() const = 0;
    virtual const strings& get_strings() const = 0;
    virtual const platform_strings& get_platform_strings() const = 0;
    virtual const setup_dialog_strategy& get_setup_dialog_strategy() const = 0;
    virtual const uninstaller_dialog_strategy& get_uninstaller_dialog_strategy() const = 0;
    // Builds a fresh probe on each call; launch asks for one per run and releases it before
    // writing the run's own word.
    virtual setup_running_checker* create_running_checker() const = 0;
    virtual setup_shared_memory* create_shared_memory() const = 0;
    virtual ruvo_plugin_module_setup_info* create_module_setup_info() const = 0;
    virtual ruvo_plugin_module_uninstall_info* create_module_uninstall_info() const = 0;
    virtual manager_info_retriever* create_manager_info_retriever() const = 0;
    virtual xml_access_library::ruvo_plugin_setup_info* create_setup_info_xml_parser(
        const std::string& xml) const = 0;

protected:
    setup_model() = default;
};

class direct_setup_model : public setup_model {
public:
    direct_setup_model();
    ~direct_setup_model() override;
    const plugin_framework& get_framework() const override;
    // Direct answers 22 and handles the message DLL; rt_setup_model answers 23 and does not.
    int get_required_ruvo_version() const override { return 22; }
    bool handles_ruvo_plugin_message_dll() const override { return true; }
    setup_ruvo_plugin_instance_factory& get_setup_plugin_instance_factory() const override;
    const strings& get_strings() const override;
    const platform_strings& get_platform_strings() const override;
    const setup_dialog_strategy& get_setup_dialog_strategy() const override;
    const uninstaller_dialog_strategy& get_uninstaller_dialog_strategy() const override;
    setup_running_checker* create_running_checker() const override;
    setup_shared_memory* create_shared_memory() const override;
    ruvo_plugin_module_setup_info* create_module_setup_info() const override;
    ruvo_plugin_module_uninstall_info* create_module_uninstall_info() const override;
    manager_info_retriever* create_manager_info_retriever() const override;
    xml_access_library::ruvo_plugin_setup_info* create_setup_info_xml_parser(
        const std::string& xml) const override;

private:
    // The family objects sit behind an impl defined out of line, which is why the destructor is
    // declared rather than defaulted here.
    struct impl;
    std::unique_ptr<impl> impl_;
};

class rt_setup_model : public setup_model {
public:
    rt_setup_model();
    ~rt_setup_model() override;
    const plugin_framework& get_framework() const override;
    int get_required_ruvo_version() const override { return 23; }
    bool handles_ruvo_plugin_message_dll() const override { return false; }
    setup_ruvo_plugin_instance_factory& get_setup_plugin_instance_factory() const override;
    const strings& get_strings() const override;
    const platform_strings& get_platform_strings() const override;
    const setup_dialog_strategy& get_setup_dialog_strategy() const override;
    const uninstaller_dialog_strategy& get_uninstaller_dialog_strategy() const override;
    setup_running_checker* create_running_checker() const override;
    setup_shared_memory* create_shared_memory() const override;
    ruvo_plugin_module_setup_info* create_module_setup_info() const override;
    ruvo_plugin_module_uninstall_info* create_module_uninstall_info() const override;
    manager_info_retriever* create_manager_info_retriever() const override;
    xml_access_library::ruvo_plugin_setup_info* create_setup_info_xml_parser(
        const std::string& xml) const override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The Direct model of the process, built on first use.
const setup_model& get_setup_model();
// Family models for code that needs one family whatever get_setup_model answers.
const direct_setup_model& get_direct_setup_model();
const rt_setup_model& get_rt_setup_model();

}  // namespace ruvo_plugin::setup
