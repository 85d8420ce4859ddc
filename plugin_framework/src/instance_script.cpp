/*
 * Presents a direct-family script plug-in to the host through the common instance interface. The
 * shared script_instance_state, specialized by direct_script_traits, holds the parsed preference,
 * the invoker, the module type and the load status, and most methods read or forward to it. The
 * host allocates a message_script with alloc_ruvo_plugin_message, run_processing fills it with
 * candidates from the script's run, and get_plugin_receive_data turns it into candidate XML.
 * Request data and palette operations throw runtime_error, while set_plugin_error_data,
 * run_initialize and run_destroy do nothing.
 */
#include "ruvo/plugin_framework/instance_script.hpp"

#include <stdexcept>
#include <string>

#include "instance_message_cast.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/plugin_framework/message_script.hpp"
#include "ruvo/xml_access/script_load.hpp"
#include "ruvo/xml_access/script_preference.hpp"
#include "script_instance_support.hpp"

namespace ruvo_plugin {

namespace {

// Specializes the shared script state for the direct family: it names the preference reader, the
// extension of the preference document, the direct data folder used as work folder, and how a
// plug-in's preference folder path is built from its name.
struct direct_script_traits {
    using reader = xml_access_library::script_preference;
    static constexpr script_family family = script_family::direct;
    static const u16string& document_extension() {
        return RUVO_PLUGIN_SCRIPT_PREFERENCE_EXTENSION_NAME;
    }
    static u16string work_folder() { return utility::get_ruvo_direct_data_folder(); }
    static u16string preference_folder(const u16string& name) {
        return utility::create_plugin_preference_path(name);
    }
};

}  // namespace

// The impl adds nothing of its own; inheriting the constructors lets make_unique pass the six
// arguments straight to the shared state.
struct ruvo_plugin_instance_script::impl
    : script_support::script_instance_state<direct_script_traits> {
    using script_instance_state::script_instance_state;
};

ruvo_plugin_instance_script::ruvo_plugin_instance_script(
    const u16string& folder, const u16string& file_name, const u16string& interpreter,
    const u16string& extension, const u16string& module_type, std::string_view runner)
    : impl_(
          std::make_unique<impl>(folder, file_name, interpreter, extension, module_type, runner)) {}

// The factory's script rows build instances through this constructor. It converts the language's
// command, extension and module type to u16string and takes the code of the language's direct
// runner.
ruvo_plugin_instance_script::ruvo_plugin_instance_script(const u16string& folder,
                                                         const u16string& file_name,
                                                         const script_language& language)
    : ruvo_plugin_instance_script(folder, file_name, u16string(language.command),
                                  u16string(language.extension), u16string(language.module_type),
                                  *language.runner(script_family::direct).code) {}

ruvo_plugin_instance_script::~ruvo_plugin_instance_script() = default;

// The factory's is_accepted refuses this kind when this is false, before any syntax check is run.
bool ruvo_plugin_instance_script::is_load() const {
    return impl_->loaded;
}

u16string ruvo_plugin_instance_script::get_load_error_message() const {
    return impl_->load_error;
}

void ruvo_plugin_instance_script::run_processing(
    std::shared_ptr<abstract_ruvo_plugin_message> message, const ruvo_plugin_request& request,
    std::shared_ptr<abstract_quit_flag> /*quit*/) {
    // The cast comes first, so a null message throws fault1 and a message of another class throws
    // fault2 before the script is started.
    auto& answer = message_as<message_script>(
        message, "ruvo_plugin_instance_script::run_processing() : fault1.",
        "ruvo_plugin_instance_script::run_processing() : fault2.");
    // Each record's six fields are copied into a fresh candidate, and the candidates are added in
    // the order the reader returns them.
    impl_->run_process<xml_access_library::script_load>(request, [&](auto& reader) {
        for (const auto& record : reader.get_candidate_data_array()) {
            message_script::candidate candidate;
            candidate.title = record.title;
            candidate.comment = record.comment;
            candidate.alternative = record.alternative;
            candidate.alternative_alias = record.alternative_alias;
            candidate.alternative_type = record.alternative_type;
            candidate.info = record.info;
            answer.add_candidate(candidate);
        }
    });
}

bool ruvo_plugin_instance_script::run_initialize() {
    return true;
}

void ruvo_plugin_instance_script::run_destroy() {}

u16string ruvo_plugin_instance_script::run_get_name() const {
    return impl_->preference.name;
}

u16string ruvo_plugin_instance_script::run_get_description() const {
    return impl_->preference.description;
}

u16string ruvo_plugin_instance_script::run_get_copyright() const {
    return impl_->preference.copyright;
}

u16string ruvo_plugin_instance_script::run_get_module_type() const {
    return impl_->module_type;
}

std::uint32_t ruvo_plugin_instance_script::run_get_major_version() const {
    return static_cast<std::uint32_t>(impl_->preference.major_version);
}

std::uint32_t ruvo_plugin_instance_script::run_get_minor_version() const {
    return static_cast<std::uint32_t>(impl_->preference.minor_version);
}

bool ruvo_plugin_instance_script::is_enable_processing() const {
    return true;
}

processing_type_set ruvo_plugin_instance_script::get_detailed_processing_type() const {
    return {RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_CANDIDATE};
}

bool ruvo_plugin_instance_script::is_enable_preference() const {
    return impl_->preference.preference;
}

bool ruvo_plugin_instance_script::is_digital_signature() const {
    return false;
}

// The host's value is ignored, and the result of the shared state's preference run is returned
// unchanged.
bool ruvo_plugin_instance_script::run_preference(std::uint64_t /*value*/) {
    return impl_->run_preference();
}

std::shared_ptr<abstract_ruvo_plugin_message>
ruvo_plugin_instance_script::alloc_ruvo_plugin_message(std::uint64_t /*window*/,
                                                       int /*value*/) const {
    return std::make_shared<message_script>();
}

std::shared_ptr<ruvo_plugin_receive_data> ruvo_plugin_instance_script::get_plugin_receive_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
    std::uint32_t plugin_index) const {
    const auto& answer = message_as<const message_script>(
        message, "ruvo_plugin_instance_script::get_plugin_receive_data() : fault1.",
        "ruvo_plugin_instance_script::get_plugin_receive_data() : fault2.");
    auto data = std::make_shared<ruvo_direct_plugin_receive_data>();
    data->return_type = answer.get_return_type();
    // Candidate XML is attached only when the return type is 0. Any other return type reaches the
    // host with that return type alone.
    if (data->return_type == 0) {
        data->set_xml_data1(answer.make_xml_string_to_candidate(plugin_index, generation_id));
    }
    return data;
}

void ruvo_plugin_instance_script::set_plugin_request_data(
    std::shared_ptr<abstract_ruvo_plugin_message> /*message*/,
    const ruvo_plugin_request& /*request*/) {
    throw std::runtime_error("ruvo_plugin_instance_script::set_plugin_request_data() : fault.");
}

void ruvo_plugin_instance_script::set_plugin_error_data(
    std::shared_ptr<abstract_ruvo_plugin_message> /*message*/) {}

void ruvo_plugin_instance_script::set_quit_request_for_palette() {
    throw std::runtime_error(
        "ruvo_plugin_instance_script::set_quit_request_for_palette() : fault.");
}

void ruvo_plugin_instance_script::run_callback(
    std::shared_ptr<abstract_ruvo_plugin_message> /*message*/, const ruvo_plugin_callback& callback,
    std::shared_ptr<abstract_quit_flag> /*quit*/) {
    // The preference flag that is_enable_callback reports also gates the run, so a plug-in without
    // callbacks returns at once.
    if (!impl_->preference.callback) {
        return;
    }
    try {
        // The script gets the candidate and composition strings plus the callback. Any exception
        // it throws is dropped, so the host sees a failed callback as a completed one.
        impl_->run_request(u"run_callback", callback.candidate_string.str(),
                           callback.composition_string.str(), callback, false);
    } catch (const std::exception&) {
        // The host has nothing to do with a failed callback.
    }
}

u16string ruvo_plugin_instance_script::run_get_short_name() const {
    // A name_short from the preference wins. When it is empty, the short name is derived from the
    // full name.
    if (!impl_->preference.name_short.empty()) {
        return impl_->preference.name_short;
    }
    return make_short_name(impl_->preference.name);
}

bool ruvo_plugin_instance_script::is_enable_palette() const {
    return false;
}

bool ruvo_plugin_instance_script::is_enable_callback() const {
    return impl_->preference.callback;
}

bool ruvo_plugin_instance_script::is_corresponding_auto_search() const {
    return true;
}

std::string ruvo_plugin_instance_script::get_plugin_receive_palette_data(
    std::shared_ptr<abstract_ruvo_plugin_message> /*message*/) const {
    // This operation shares the request-data text.
    throw std::runtime_error("ruvo_plugin_instance_script::set_plugin_request_data() : fault.");
}

// The factory runs this at most once per language and family and keeps the result for the rest of
// the process. Later instances of the same kind reuse that result without calling this again.
bool ruvo_plugin_instance_script::syntax_check() {
    return impl_->syntax_check();
}

bool ruvo_plugin_instance_script::compile_check() {
    return impl_->compile_check();
}

int ruvo_plugin_instance_script::get_last_run_result() const {
    return impl_->invoker.get_last_run_result();
}

std::string ruvo_plugin_instance_script::get_last_std_output_string() const {
    return impl_->invoker.get_last_std_output_string();
}

std::string ruvo_plugin_instance_script::get_last_std_err_output_string() const {
    return impl_->invoker.get_last_std_err_output_string();
}

void ruvo_plugin_instance_script::set_run_pass_limit(int passes) {
    impl_->invoker.set_pass_limit(passes);
}

// Forwards to set_run_pass_limit and reports success for every value, since the invoker's setter
// returns nothing.
bool ruvo_plugin_instance_script::set_script_pass_limit(int passes) {
    set_run_pass_limit(passes);
    return true;
}

}  // namespace ruvo_plugin
