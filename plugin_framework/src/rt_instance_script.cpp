/*
 * An RT plug-in run by a script. A shared script_instance_state, set up by rt_script_traits, does
 * the loading, the preference, the runs and the syntax check. This class maps the plug-in
 * interface onto that state. run_processing runs the script and moves its markup into a
 * message_rt_script. get_plugin_receive_data turns such a message into RT receive data. The name,
 * versions and other details come from the preference the state holds, and several interface calls
 * have fixed answers.
 */
#include "ruvo/plugin_framework/rt_instance_script.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "instance_message_cast.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/plugin_framework/message_rt_script.hpp"
#include "ruvo/xml_access/rt_script_load.hpp"
#include "ruvo/xml_access/rt_script_preference.hpp"
#include "script_instance_support.hpp"

namespace ruvo_plugin {

namespace {

// The values the shared state takes from these traits: the preference reader type, the family, the
// document extension and the two folders.
struct rt_script_traits {
    using reader = xml_access_library::rt_script_preference;
    static constexpr script_family family = script_family::rt;
    static const u16string& document_extension() {
        return RUVO_RT_PLUGIN_SCRIPT_PREFERENCE_EXTENSION_NAME;
    }
    static u16string work_folder() { return utility::get_ruvo_rt_plugin_data_folder(); }
    static u16string preference_folder(const u16string& name) {
        return utility::create_rt_plugin_preference_path(name);
    }
};

}  // namespace

// Inherits the state's constructors, so impl is built from the six values given below.
struct ruvo_rtplugin_instance_script::impl
    : script_support::script_instance_state<rt_script_traits> {
    using script_instance_state::script_instance_state;
};

ruvo_rtplugin_instance_script::ruvo_rtplugin_instance_script(
    const u16string& folder, const u16string& file_name, const u16string& interpreter,
    const u16string& extension, const u16string& module_type, std::string_view runner)
    : impl_(
          std::make_unique<impl>(folder, file_name, interpreter, extension, module_type, runner)) {}

// Takes the command, extension and module type of the language, and the code of its RT runner.
ruvo_rtplugin_instance_script::ruvo_rtplugin_instance_script(const u16string& folder,
                                                             const u16string& file_name,
                                                             const script_language& language)
    : ruvo_rtplugin_instance_script(folder, file_name, u16string(language.command),
                                    u16string(language.extension), u16string(language.module_type),
                                    *language.runner(script_family::rt).code) {}

ruvo_rtplugin_instance_script::~ruvo_rtplugin_instance_script() = default;

bool ruvo_rtplugin_instance_script::is_load() const {
    return impl_->loaded;
}

u16string ruvo_rtplugin_instance_script::get_load_error_message() const {
    return impl_->load_error;
}

void ruvo_rtplugin_instance_script::run_processing(
    std::shared_ptr<abstract_ruvo_plugin_message> message, const ruvo_plugin_request& request,
    std::shared_ptr<abstract_quit_flag> /*quit*/) {
    auto& answer = message_as<message_rt_script>(
        message, "ruvo_rtplugin_instance_script::run_processing() : fault1.",
        "ruvo_rtplugin_instance_script::run_processing() : fault2.");
    // The lambda gets the rt_script_load reader of the run. An empty markup leaves the message
    // unset, so its return type stays 2.
    impl_->run_process<xml_access_library::rt_script_load>(request, [&](auto& reader) {
        u16string markup = reader.get_markuptext_data();
        if (!markup.empty()) {
            message_rt_script::markuptext value;
            value.text = std::move(markup);
            value.type = 0;  // XHTML
            answer.set_markuptext(value);
        }
    });
}

// Always true, so the load sequence goes on to read the name and the rest.
bool ruvo_rtplugin_instance_script::run_initialize() {
    return true;
}

void ruvo_rtplugin_instance_script::run_destroy() {}

u16string ruvo_rtplugin_instance_script::run_get_name() const {
    return impl_->preference.name;
}

u16string ruvo_rtplugin_instance_script::run_get_description() const {
    return impl_->preference.description;
}

u16string ruvo_rtplugin_instance_script::run_get_copyright() const {
    return impl_->preference.copyright;
}

u16string ruvo_rtplugin_instance_script::run_get_module_type() const {
    return impl_->module_type;
}

std::uint32_t ruvo_rtplugin_instance_script::run_get_major_version() const {
    return static_cast<std::uint32_t>(impl_->preference.major_version);
}

std::uint32_t ruvo_rtplugin_instance_script::run_get_minor_version() const {
    return static_cast<std::uint32_t>(impl_->preference.minor_version);
}

// Always true: processing is offered whatever the preference holds.
bool ruvo_rtplugin_instance_script::is_enable_processing() const {
    return true;
}

processing_type_set ruvo_rtplugin_instance_script::get_detailed_processing_type() const {
    // Only candidate retrieval is offered.
    return {RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_CANDIDATE};
}

bool ruvo_rtplugin_instance_script::is_enable_preference() const {
    return impl_->preference.preference;
}

// Always false for a script.
bool ruvo_rtplugin_instance_script::is_digital_signature() const {
    return false;
}

// The value is ignored; the state runs the preference on its own.
bool ruvo_rtplugin_instance_script::run_preference(std::uint64_t /*value*/) {
    return impl_->run_preference();
}

std::shared_ptr<abstract_ruvo_plugin_message>
ruvo_rtplugin_instance_script::alloc_ruvo_plugin_message(std::uint64_t /*window*/,
                                                         int /*value*/) const {
    // A fresh message on each call, of the type that run_processing and get_plugin_receive_data
    // expect. The window and the value are ignored.
    return std::make_shared<message_rt_script>();
}

std::shared_ptr<ruvo_plugin_receive_data> ruvo_rtplugin_instance_script::get_plugin_receive_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
    std::uint32_t plugin_index) const {
    const auto& answer = message_as<const message_rt_script>(
        message, "ruvo_rtplugin_instance_script::get_plugin_receive_data() : fault1.",
        "ruvo_rtplugin_instance_script::get_plugin_receive_data() : fault2.");
    auto data = std::make_shared<ruvo_rt_plugin_receive_data>();
    // 0 only when the markup holds something before its first NUL. Only then is the data document
    // built; otherwise rt_data_xml stays empty. rt_error_xml is never set here.
    data->return_type = answer.get_return_type();
    if (data->return_type == 0) {
        data->set_rt_data_xml(answer.make_xml_string_to_markuptext(plugin_index, generation_id));
    }
    return data;
}

void ruvo_rtplugin_instance_script::set_plugin_request_data(
    std::shared_ptr<abstract_ruvo_plugin_message> /*message*/,
    const ruvo_plugin_request& /*request*/) {
    // Always throws, whatever the message and request.
    throw std::runtime_error("ruvo_rtplugin_instance_script::set_plugin_request_data() : fault.");
}

void ruvo_rtplugin_instance_script::set_plugin_error_data(
    std::shared_ptr<abstract_ruvo_plugin_message> /*message*/) {}

void ruvo_rtplugin_instance_script::set_quit_request_for_palette() {
    // Always throws.
    throw std::runtime_error(
        "ruvo_rtplugin_instance_script::set_quit_request_for_palette() : fault.");
}

std::uint32_t ruvo_rtplugin_instance_script::run_get_content_type() const {
    return static_cast<std::uint32_t>(impl_->preference.content_type);
}

std::uint32_t ruvo_rtplugin_instance_script::run_get_language_type() const {
    return static_cast<std::uint32_t>(impl_->preference.language_type);
}

bool ruvo_rtplugin_instance_script::syntax_check() {
    return impl_->syntax_check();
}

std::string ruvo_rtplugin_instance_script::get_last_std_output_string() const {
    // The output of the invoker's last run.
    return impl_->invoker.get_last_std_output_string();
}

std::string ruvo_rtplugin_instance_script::get_last_std_err_output_string() const {
    return impl_->invoker.get_last_std_err_output_string();
}

void ruvo_rtplugin_instance_script::set_run_pass_limit(int passes) {
    // The count is passed on to the invoker as given.
    impl_->invoker.set_pass_limit(passes);
}

bool ruvo_rtplugin_instance_script::set_script_pass_limit(int passes) {
    // Always reports success, whatever the count.
    set_run_pass_limit(passes);
    return true;
}

}  // namespace ruvo_plugin
