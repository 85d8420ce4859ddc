/*
 * Supplies the two plug-in families, direct and rt, with their fixed texts, their shared-memory
 * helpers and a model object that ties them together. Each model owns, in its impl, a plug-in
 * instance factory, two string sets and two dialog strategies, and hands them out by reference;
 * its create_ methods return new objects through raw pointers the caller must delete. The
 * shared-memory part marks and checks a running setup through one named segment and reads version
 * blocks published under separate names, throwing when a manager's block cannot be found. The
 * models are function-local statics created on first use.
 */
#include "ruvo/setup_tool/setup_model.hpp"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "ruvo/platform/share_memory.hpp"
#include "ruvo/setup_tool/setup_info_records.hpp"
#include "ruvo/setup_tool/setup_texts.hpp"
#include "ruvo/setup_tool/uninstall_info_records.hpp"

namespace ruvo_plugin::setup {

// --- texts ----------------------------------------------------------------------------------

const char16_t* direct_setup_strings::get_uninstaller_alert_title() const {
    // Each getter returns a fixed value; the u"" literals live for the whole program, so callers
    // may keep the pointers.
    return RUVO_DIRECT_TEXT_UNINSTALLER_ALERT_TITLE;
}
const char16_t* direct_setup_strings::get_plugin_directory_name() const {
    return u"RUVODIRECT\\";
}
const char16_t* direct_setup_strings::get_uninstaller_directory_name() const {
    return u"DOD";
}
const char16_t* direct_setup_strings::get_log_file_name() const {
    return u"ruvo_direct_plugin_setup.log";
}
const char* direct_setup_strings::get_plugin_setup_function_name() const {
    return "ruvo_plugin_run_setup";
}
const char* direct_setup_strings::get_plugin_uninstall_function_name() const {
    return "ruvo_plugin_run_uninstall";
}

// The rt set mirrors the direct set member for member, differing only in the values returned.
const char16_t* rt_setup_strings::get_uninstaller_alert_title() const {
    return RUVO_RT_TEXT_UNINSTALLER_ALERT_TITLE;
}
const char16_t* rt_setup_strings::get_plugin_directory_name() const {
    return u"RTPLUGIN\\";
}
const char16_t* rt_setup_strings::get_uninstaller_directory_name() const {
    return u"RTPUS";
}
const char16_t* rt_setup_strings::get_log_file_name() const {
    return u"ruvo_rt_plugin_setup.log";
}
const char* rt_setup_strings::get_plugin_setup_function_name() const {
    return "ruvo_plugin_rt_run_setup";
}
const char* rt_setup_strings::get_plugin_uninstall_function_name() const {
    return "ruvo_plugin_rt_run_uninstall";
}

// The shared-memory name is the only char string in this set; both shared-memory templates below
// look it up through get_setup_model(), not through the model that created them.
const char* direct_setup_platform_strings::get_shared_memory_name() const {
    return "ruvo plugin setup tool share memory name";
}
const char16_t* direct_setup_platform_strings::get_setup_alert_title() const {
    return RUVO_DIRECT_TEXT_SETUP_ALERT_TITLE;
}
const char16_t* direct_setup_platform_strings::get_pref_dialog_title() const {
    return RUVO_DIRECT_TEXT_PREF_DIALOG_TITLE;
}
const char16_t* direct_setup_platform_strings::get_pref_running_message() const {
    return RUVO_DIRECT_TEXT_PREF_RUNNING_MESSAGE;
}
const char16_t* direct_setup_platform_strings::get_uninstaller_module_name() const {
    return u"DOD.EXE";
}
const char16_t* direct_setup_platform_strings::get_uninstaller_plugin_framework_root_key() const {
    return u"RUVODIRECT";
}
const char16_t* direct_setup_platform_strings::get_uninstaller_guid() const {
    return u"{D4834EEE-9F33-4926-AF05-11716A9DD690}";
}
const char16_t* direct_setup_platform_strings::get_display_name_in_control_panel() const {
    return RUVO_DIRECT_TEXT_DISPLAY_NAME_IN_CONTROL_PANEL;
}

const char* rt_setup_platform_strings::get_shared_memory_name() const {
    return "ruvo rt plugin setup tool share memory name";
}
const char16_t* rt_setup_platform_strings::get_setup_alert_title() const {
    return RUVO_RT_TEXT_UNINSTALLER_ALERT_TITLE;
}
const char16_t* rt_setup_platform_strings::get_pref_dialog_title() const {
    return RUVO_RT_TEXT_PREF_DIALOG_TITLE;
}
const char16_t* rt_setup_platform_strings::get_pref_running_message() const {
    return RUVO_RT_TEXT_PREF_RUNNING_MESSAGE;
}
const char16_t* rt_setup_platform_strings::get_uninstaller_module_name() const {
    return u"RTPUS.EXE";
}
const char16_t* rt_setup_platform_strings::get_uninstaller_plugin_framework_root_key() const {
    return u"RUVO_RT_PLUGIN";
}
const char16_t* rt_setup_platform_strings::get_uninstaller_guid() const {
    return u"{5A6EE74F-2777-48e1-96F5-9FE93A25DE3A}";
}
const char16_t* rt_setup_platform_strings::get_display_name_in_control_panel() const {
    return RUVO_RT_TEXT_DISPLAY_NAME_IN_CONTROL_PANEL;
}

// --- shared memory --------------------------------------------------------------------------

template <class T>
bool setup_running_checker_template<T>::is_setup_running(bool& running) {
    // running is cleared first so a caller reading it after a false return sees false.
    running = false;
    const char* name = get_setup_model().get_platform_strings().get_shared_memory_name();
    // A false return means the segment could not be used, which differs from a setup not running;
    // buffer_ is passed for the read and its value is checked next.
    if (!share_memory_utility::is_enable(name, sizeof(T), &buffer_, sizeof(T), true)) {
        return false;
    }
    // A zero value marks a running setup, matching mark_setup_is_running, which writes 0 when
    // is_setup is true and 1 otherwise.
    running = buffer_.value == 0;
    return true;
}
template class setup_running_checker_template<RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY>;

template <class T>
struct setup_shared_memory_template<T>::impl {
    // The segment is opened when the impl is built, that is, in the template object's constructor,
    // with sizeof(T) as its size.
    share_memory_utility memory{
        0, get_setup_model().get_platform_strings().get_shared_memory_name(), sizeof(T), true};
};

template <class T>
setup_shared_memory_template<T>::setup_shared_memory_template() : impl_(std::make_unique<impl>()) {}
template <class T>
setup_shared_memory_template<T>::~setup_shared_memory_template() = default;

template <class T>
void setup_shared_memory_template<T>::mark_setup_is_running(bool is_setup) {
    void* address = impl_->memory.lock_share_memory();
    // The value is written only when the lock yields a usable address, into the first four bytes
    // of the mapping; unlock runs either way.
    if (address != MAP_FAILED && address != nullptr) {
        const std::int32_t value = is_setup ? 0 : 1;
        std::memcpy(address, &value, sizeof(value));
    }
    impl_->memory.unlock_share_memory();
}
template class setup_shared_memory_template<RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY>;

namespace {

template <class T>
std::pair<bool, T> read_version_block(const char* name) {
    // block is value-initialized, so a segment whose mapping fails still returns a zeroed block.
    T block{};
    share_memory_utility memory(3, name, sizeof(T), true);
    // An invalid segment is the only case reported as not found; a valid one whose lock fails
    // returns true with the zeroed block.
    if (!memory.is_valid()) {
        return {false, block};
    }
    void* address = memory.lock_share_memory();
    if (address != MAP_FAILED && address != nullptr) {
        std::memcpy(&block, address, sizeof(T));
    }
    memory.unlock_share_memory();
    return {true, block};
}

}  // namespace

std::pair<bool, plugin_version_share_info::ruvo_plugin_manager_info> get_version_share_data() {
    return read_version_block<plugin_version_share_info::ruvo_plugin_manager_info>(
        SHARE_PLUGIN_MANAGER_VERSION_SHARE_INFO_NAME);
}
std::pair<bool, rt_plugin_version_share_info::ruvo_rt_plugin_manager_info>
get_rt_version_share_data() {
    return read_version_block<rt_plugin_version_share_info::ruvo_rt_plugin_manager_info>(
        SHARE_RT_PLUGIN_MANAGER_VERSION_SHARE_INFO_NAME);
}

// These specializations let manager_info_retriever_template reach the right segment from its type
// alone.
template <>
std::pair<bool, plugin_version_share_info::ruvo_plugin_manager_info>
get_multiversion_shared_data<plugin_version_share_info::ruvo_plugin_manager_info>() {
    return get_version_share_data();
}
template <>
std::pair<bool, rt_plugin_version_share_info::ruvo_rt_plugin_manager_info>
get_multiversion_shared_data<rt_plugin_version_share_info::ruvo_rt_plugin_manager_info>() {
    return get_rt_version_share_data();
}

template <class T>
T manager_info_retriever_template<T>::get_manager_info() {
    // A missing block becomes an exception, so get_manager_info never returns a default block for
    // a segment that is not there.
    auto [found, block] = get_multiversion_shared_data<T>();
    if (!found) {
        throw std::runtime_error("Error: Coundn't retrieve window handle from plugin manager.");
    }
    return block;
}
// Explicit instantiations emit the member code for both block types, so other translation units
// can link to it.
template class manager_info_retriever_template<plugin_version_share_info::ruvo_plugin_manager_info>;
template class manager_info_retriever_template<
    rt_plugin_version_share_info::ruvo_rt_plugin_manager_info>;

// --- models ---------------------------------------------------------------------------------

struct direct_setup_model::impl {
    // mutable lets the const get_setup_plugin_instance_factory hand out a non-const reference, so
    // loading plug-ins through a const model can still change the factory's state, such as its
    // load error messages.
    mutable setup_ruvo_plugin_instance_factory factory;
    direct_setup_strings texts;
    direct_setup_platform_strings platform_texts;
    direct_setup_dialog_strategy setup_strategy;
    direct_uninstaller_dialog_strategy uninstaller_strategy;
};

direct_setup_model::direct_setup_model() : impl_(std::make_unique<impl>()) {}
direct_setup_model::~direct_setup_model() = default;
// The framework is a singleton returned by its class, not a member of impl.
const plugin_framework& direct_setup_model::get_framework() const {
    return direct_plugin_framework::get_instance();
}
setup_ruvo_plugin_instance_factory& direct_setup_model::get_setup_plugin_instance_factory() const {
    return impl_->factory;
}
const strings& direct_setup_model::get_strings() const {
    return impl_->texts;
}
const platform_strings& direct_setup_model::get_platform_strings() const {
    return impl_->platform_texts;
}
const setup_dialog_strategy& direct_setup_model::get_setup_dialog_strategy() const {
    return impl_->setup_strategy;
}
const uninstaller_dialog_strategy& direct_setup_model::get_uninstaller_dialog_strategy() const {
    return impl_->uninstaller_strategy;
}
// Both families create the same shared-memory helpers; only module records, uninstall records and
// manager info retrievers differ by family.
setup_running_checker* direct_setup_model::create_running_checker() const {
    return new setup_running_checker_template<RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY>();
}
setup_shared_memory* direct_setup_model::create_shared_memory() const {
    return new setup_shared_memory_template<RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY>();
}
ruvo_plugin_module_setup_info* direct_setup_model::create_module_setup_info() const {
    return new ruvo_plugin_direct_module_setup_info();
}
ruvo_plugin_module_uninstall_info* direct_setup_model::create_module_uninstall_info() const {
    return new ruvo_plugin_direct_module_uninstall_info();
}
manager_info_retriever* direct_setup_model::create_manager_info_retriever() const {
    return new manager_info_retriever_template<
        plugin_version_share_info::ruvo_plugin_manager_info>();
}
xml_access_library::ruvo_plugin_setup_info* direct_setup_model::create_setup_info_xml_parser(
    const std::string& xml) const {
    return new xml_access_library::ruvo_plugin_setup_info(xml);
}

// Same layout as direct_setup_model::impl with rt members; the factory is mutable for the same
// reason.
struct rt_setup_model::impl {
    mutable setup_ruvo_plugin_instance_factory factory;
    rt_setup_strings texts;
    rt_setup_platform_strings platform_texts;
    rt_setup_dialog_strategy setup_strategy;
    rt_uninstaller_dialog_strategy uninstaller_strategy;
};

rt_setup_model::rt_setup_model() : impl_(std::make_unique<impl>()) {}
rt_setup_model::~rt_setup_model() = default;
const plugin_framework& rt_setup_model::get_framework() const {
    return rt_plugin_framework::get_instance();
}
setup_ruvo_plugin_instance_factory& rt_setup_model::get_setup_plugin_instance_factory() const {
    return impl_->factory;
}
const strings& rt_setup_model::get_strings() const {
    return impl_->texts;
}
const platform_strings& rt_setup_model::get_platform_strings() const {
    return impl_->platform_texts;
}
const setup_dialog_strategy& rt_setup_model::get_setup_dialog_strategy() const {
    return impl_->setup_strategy;
}
const uninstaller_dialog_strategy& rt_setup_model::get_uninstaller_dialog_strategy() const {
    return impl_->uninstaller_strategy;
}
setup_running_checker* rt_setup_model::create_running_checker() const {
    return new setup_running_checker_template<RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY>();
}
setup_shared_memory* rt_setup_model::create_shared_memory() const {
    return new setup_shared_memory_template<RUVO_PLUGIN_SETUP_TOOL_SHARE_MEMORY>();
}
ruvo_plugin_module_setup_info* rt_setup_model::create_module_setup_info() const {
    return new ruvo_plugin_rt_module_setup_info();
}
ruvo_plugin_module_uninstall_info* rt_setup_model::create_module_uninstall_info() const {
    return new ruvo_plugin_rt_module_uninstall_info();
}
manager_info_retriever* rt_setup_model::create_manager_info_retriever() const {
    return new manager_info_retriever_template<
        rt_plugin_version_share_info::ruvo_rt_plugin_manager_info>();
}
xml_access_library::ruvo_plugin_setup_info* rt_setup_model::create_setup_info_xml_parser(
    const std::string& xml) const {
    return new xml_access_library::ruvo_plugin_setup_info(xml);
}

// get_setup_model and get_direct_setup_model each hold their own static direct_setup_model, so
// they return different objects with separate factories and separate load error messages.
const setup_model& get_setup_model() {
    static const direct_setup_model model;
    return model;
}
const direct_setup_model& get_direct_setup_model() {
    static const direct_setup_model model;
    return model;
}
const rt_setup_model& get_rt_setup_model() {
    // Each model is built on the first call; C++ runs that construction once even when callers
    // arrive concurrently.
    static const rt_setup_model model;
    return model;
}

}  // namespace ruvo_plugin::setup
