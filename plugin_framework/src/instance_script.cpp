#include "ruvo/plugin_framework/instance_script.hpp"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "ruvo/platform/file_utility.hpp"
#include "ruvo/plugin_framework/message_script.hpp"
#include "ruvo/plugin_framework/script_file_access.hpp"
#include "ruvo/xml_access/script_load.hpp"
#include "ruvo/xml_access/script_preference.hpp"

namespace ruvo_plugin {

namespace {

using preference_data = xml_access_library::script_preference::plugin_preference_data;

// The document beside the script; an all-empty record when it is missing or unreadable.
preference_data read_preference(const u16string& script_path, const u16string& extension) {
    try {
        const u16string document_path =
            script_path.substr(0, script_path.size() - extension.size()) +
            RUVO_PLUGIN_SCRIPT_PREFERENCE_EXTENSION_NAME;
        xml_access_library::script_preference reader(utility::read_file(document_path));
        if (reader.parse()) {
            return reader.get_plugin_preference_data();
        }
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

struct ruvo_plugin_instance_script::impl {
    u16string load_error;
    u16string file_name;
    u16string module_type;
    bool loaded = false;
    preference_data preference;
    std::optional<script_invoker> invoker;

    std::string run(const u16string& method, const u16string& arguments, bool time_limit,
                    const std::optional<std::string>& input) {
        return invoker->run(method, arguments, time_limit, input, load_error);
    }

    // The plug-in's own folder for its settings, as the runner's last argument; an empty text
    // when it could not be made.
    u16string preference_folder_argument() const {
        u16string folder;
        try {
            folder = utility::create_plugin_preference_path(preference.name);
        } catch (const std::exception&) {
        }
        return make_script_argument(folder);
    }
};

ruvo_plugin_instance_script::ruvo_plugin_instance_script(
    const u16string& folder, const u16string& file_name, const u16string& interpreter,
    const u16string& extension, const u16string& module_type, std::string_view runner)
    : impl_(std::make_unique<impl>()) {
    impl_->file_name = file_name;
    impl_->module_type = module_type;

    script_invoker::settings settings;
    settings.family = script_family::direct;
    settings.interpreter = interpreter;
    settings.extension = extension;
    settings.runner = std::string(runner);
    settings.folder = folder;
    settings.file_name = file_name;
    settings.script_path_as_utf8 = interpreter == RUVO_PLUGIN_PYTHON_SCRIPT_RUN_COMMAND_NAME;
    try {
        settings.work_folder = utility::get_ruvo_direct_data_folder();
    } catch (const std::exception&) {
        // Runs report the missing folder when they need it; construction never fails.
    }
    impl_->invoker.emplace(std::move(settings));

    if (!is_script_file_name(file_name, extension)) {
        return;  // a file of another kind: nothing to report
    }
    const u16string script_path = folder + file_name;
    if (!utility::check_file_existence(script_path)) {
        impl_->load_error = file_name + ERROR_MESSAGE_SCRIPT_FILE_NOT_FOUND;
        return;
    }
    impl_->preference = read_preference(script_path, extension);
    if (impl_->preference.name.empty()) {
        impl_->preference.name = file_name;
    }
    impl_->loaded = true;
}

ruvo_plugin_instance_script::~ruvo_plugin_instance_script() = default;

bool ruvo_plugin_instance_script::is_load() const {
    return impl_->loaded;
}

u16string ruvo_plugin_instance_script::get_load_error_message() const {
    return impl_->load_error;
}

void ruvo_plugin_instance_script::run_processing(
    std::shared_ptr<abstract_ruvo_plugin_message> message, const ruvo_plugin_request& request,
    std::shared_ptr<abstract_quit_flag> /*quit*/) {
    if (!message) {
        throw std::runtime_error("ruvo_plugin_instance_script::run_processing() : fault1.");
    }
    auto* answer = dynamic_cast<message_script*>(message.get());
    if (answer == nullptr) {
        throw std::runtime_error("ruvo_plugin_instance_script::run_processing() : fault2.");
    }

    u16string arguments = make_script_request_arguments(
        request.composition_string.str(), request.reading_string.str(), request.proxy_name.str(),
        request.proxy_port, request.proxy_username.str());
    if (impl_->preference.preference) {
        arguments += impl_->preference_folder_argument();
    }
    const std::string output = impl_->run(u"run_process", arguments, true,
                                          make_script_password_input(request.proxy_password.str()));
    if (output.empty()) {
        return;
    }
    try {
        xml_access_library::script_load reader(output);
        if (!reader.parse()) {
            return;
        }
        for (const auto& record : reader.get_candidate_data_array()) {
            message_script::candidate candidate;
            candidate.title = record.title;
            candidate.comment = record.comment;
            candidate.alternative = record.alternative;
            candidate.alternative_alias = record.alternative_alias;
            candidate.alternative_type = record.alternative_type;
            candidate.info = record.info;
            answer->add_candidate(candidate);
        }
    } catch (const std::runtime_error&) {
        // An oversized document is no answer either.
    }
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

bool ruvo_plugin_instance_script::run_preference(std::uint64_t /*value*/) {
    if (!impl_->preference.preference) {
        return true;
    }
    try {
        impl_->run(u"run_preference", impl_->preference_folder_argument(), false, std::nullopt);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::shared_ptr<abstract_ruvo_plugin_message>
ruvo_plugin_instance_script::alloc_ruvo_plugin_message(std::uint64_t /*window*/,
                                                       int /*value*/) const {
    return std::make_shared<message_script>();
}

std::shared_ptr<ruvo_plugin_receive_data> ruvo_plugin_instance_script::get_plugin_receive_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
    std::uint32_t plugin_index) const {
    if (!message) {
        throw std::runtime_error(
            "ruvo_plugin_instance_script::get_plugin_receive_data() : fault1.");
    }
    const auto* answer = dynamic_cast<const message_script*>(message.get());
    if (answer == nullptr) {
        throw std::runtime_error(
            "ruvo_plugin_instance_script::get_plugin_receive_data() : fault2.");
    }
    auto data = std::make_shared<ruvo_direct_plugin_receive_data>();
    data->return_type = answer->get_return_type();
    if (data->return_type == 0) {
        data->set_xml_data1(answer->make_xml_string_to_candidate(plugin_index, generation_id));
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
    if (!impl_->preference.callback) {
        return;
    }
    try {
        u16string arguments = make_script_request_arguments(
            callback.candidate_string.str(), callback.composition_string.str(),
            callback.proxy_name.str(), callback.proxy_port, callback.proxy_username.str());
        if (impl_->preference.preference) {
            arguments += impl_->preference_folder_argument();
        }
        impl_->run(u"run_callback", arguments, false,
                   make_script_password_input(callback.proxy_password.str()));
    } catch (const std::exception&) {
        // The host has nothing to do with a failed callback.
    }
}

u16string ruvo_plugin_instance_script::run_get_short_name() const {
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

bool ruvo_plugin_instance_script::syntax_check() {
    const std::string output = impl_->run(u"syntax_check", u"", true, std::nullopt);
    if (is_syntax_ok_output(output)) {
        return true;
    }
    if (impl_->load_error.empty()) {
        impl_->load_error = impl_->file_name + ERROR_MESSAGE_SCRIPT_SYNTAX_ERROR;
        impl_->loaded = false;
    }
    return false;
}

std::string ruvo_plugin_instance_script::get_last_std_output_string() const {
    return impl_->invoker->get_last_std_output_string();
}

std::string ruvo_plugin_instance_script::get_last_std_err_output_string() const {
    return impl_->invoker->get_last_std_err_output_string();
}

void ruvo_plugin_instance_script::set_run_pass_limit(int passes) {
    impl_->invoker->set_pass_limit(passes);
}

}  // namespace ruvo_plugin
