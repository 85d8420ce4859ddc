#include "ruvo/plugin_framework/instance_dll2010.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/platform/bundle.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/plugin_framework/message_rt2010.hpp"

namespace ruvo_plugin {

namespace {

// The host-misuse texts keep the class's older name.
constexpr char RUN_PROCESSING_FAULT1[] =
    "ruvo_plugin_instance_dllrt2010::run_processing() : fault1.";
constexpr char RUN_PROCESSING_FAULT2[] =
    "ruvo_plugin_instance_dllrt2010::run_processing() : fault2.";
constexpr char RECEIVE_DATA_FAULT1[] =
    "ruvo_plugin_instance_dllrt2010::get_plugin_receive_data() : fault1.";
constexpr char RECEIVE_DATA_FAULT2[] =
    "ruvo_plugin_instance_dllrt2010::get_plugin_receive_data() : fault2.";
constexpr char REQUEST_DATA_FAULT1[] =
    "ruvo_plugin_instance_dllrt2010::set_plugin_request_data() : fault1.";
constexpr char ERROR_DATA_FAULT1[] =
    "ruvo_plugin_instance_dllrt2010::set_plugin_error_data() : fault1.";
constexpr char ERROR_DATA_FAULT2[] =
    "ruvo_plugin_instance_dllrt2010::set_plugin_error_data() : fault2.";
constexpr char QUIT_REQUEST_FAULT1[] =
    "ruvo_plugin_instance_dllrt2010::set_quit_request_for_palette() : fault1.";

const u16string TIMEOUT_ERROR = u"timeout error.";

// Texts after the file name when a required entry point is missing, in the order checked.
const u16string MISSING_INITIALIZE =
    u" : [2010RTDLL] DLL内に[initialize]メソッドが定義されていません";
const u16string MISSING_DESTROY = u" : [2010RTDLL] DLL内に[destroy]メソッドが定義されていません";
const u16string MISSING_GET_NAME = u" : [2010RTDLL] DLL内に[get_name]メソッドが定義されていません";
const u16string MISSING_GET_DESCRIPTION =
    u" : [2010RTDLL] DLL内に[get_description]メソッドが定義されていません";
const u16string MISSING_GET_COPYRIGHT =
    u" : [2010RTDLL] DLL内に[get_copyright]メソッドが定義されていません";
const u16string MISSING_GET_MAJOR_VERSION =
    u" : [2010RTDLL] DLL内に[get_major_version]メソッドが定義されていません";
const u16string MISSING_GET_MINOR_VERSION =
    u" : [2010RTDLL] DLL内に[get_minor_version]メソッドが定義されていません";
const u16string MISSING_GET_CONTENT_TYPE =
    u" : [2010RTDLL] DLL内に[get_content_type]メソッドが定義されていません";
const u16string MISSING_RUN_PROCESS = u" : [2010RTDLL] DLL内に[run_process]が定義されていません";

// A plug-in call that throws must never reach the host; it gives `fallback` instead. The calls
// run on load workers too, whose cancellation unwinds with abi::__forced_unwind: that carries no
// exception object, so binding it to the handler's reference is (harmlessly) a null reference,
// and the null check is off here.
template <typename Result, typename Call>
__attribute__((no_sanitize("null"))) Result guarded(Result fallback, Call call) {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return fallback;
    }
}

template <typename Function>
Function lookup(const utility::bundle_reference& bundle, const char* name) {
    return reinterpret_cast<Function>(utility::get_function_address(bundle, name));
}

// "X.bundle" in any letter case, with a name before the extension. Compared in file-system
// form, the form the bundle loader sees.
bool has_bundle_extension(const u16string& file_name) {
    const std::string name = string_encode::WideCharToMultiByteFilePath(file_name.c_str());
    const std::string extension = string_encode::WideCharToMultiByteFilePath(
        RUVO_RT_PLUGIN_DLL_SCRIPT_EXTENSION_NAME.c_str());
    if (name.size() <= extension.size()) {
        return false;
    }
    return utility::toupper_string(name.substr(name.size() - extension.size())) ==
           utility::toupper_string(extension);
}

// Texts from the plug-in are taken only up to what the message keeps, so a wrong length cannot
// make the host read or copy far past the plug-in's buffer.
u16string plugin_text(const ruvo_plugin_char16* text, std::uint32_t length, std::size_t limit) {
    if (text == nullptr || length == 0) {
        return {};
    }
    const std::size_t used = std::min<std::size_t>(length, limit);
    return u16string(reinterpret_cast<const char16_t*>(text), used);
}

message_rt2010* context_message(void* context) {
    return static_cast<message_rt2010*>(context);
}

// The result functions are called from plug-in code, which may be C: nothing but a thread
// cancellation may unwind back into it.
__attribute__((no_sanitize("null"))) void table_set_markuptext(void* context,
                                                               const ruvo_plugin_char16* text,
                                                               std::uint32_t length, int type) {
    if (context == nullptr) {
        return;
    }
    try {
        message_rt2010::markuptext markup;
        markup.text = plugin_text(text, length, message_rt2010::MARKUP_LIMIT);
        markup.type = type;
        context_message(context)->set_markuptext(markup);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

__attribute__((no_sanitize("null"))) void table_set_error(void* context,
                                                          const ruvo_plugin_char16* text,
                                                          std::uint32_t length) {
    if (context == nullptr) {
        return;
    }
    try {
        context_message(context)->set_error(plugin_text(text, length, message_rt2010::ERROR_LIMIT));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

void table_set_through(void* context, int through) {
    if (context != nullptr) {
        context_message(context)->set_through(through);
    }
}

__attribute__((no_sanitize("null"))) int table_get_quit_flag(const void* quit_context) {
    if (quit_context == nullptr) {
        return RUVO_RT_PLUGIN_GO_ON;
    }
    try {
        return static_cast<const abstract_quit_flag*>(quit_context)->get() ? RUVO_RT_PLUGIN_STOP
                                                                           : RUVO_RT_PLUGIN_GO_ON;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return RUVO_RT_PLUGIN_GO_ON;
    }
}

// The table handed to ruvo_plugin_rt_run_process: the context of its first three functions is
// the message_rt2010 being filled, the quit context of the fourth the host's abstract_quit_flag.
const ruvo_rt_plugin_message_functions MESSAGE_FUNCTIONS = {
    &table_set_markuptext, &table_set_error, &table_set_through, &table_get_quit_flag};

}  // namespace

struct ruvo_rt_plugin_instance_dll2010::impl {
    utility::bundle_reference bundle;

    ruvo_plugin_rt_initialize_fn initialize = nullptr;
    ruvo_plugin_rt_destroy_fn destroy = nullptr;
    ruvo_plugin_rt_get_text_fn get_name = nullptr;
    ruvo_plugin_rt_get_text_fn get_description = nullptr;
    ruvo_plugin_rt_get_text_fn get_copyright = nullptr;
    ruvo_plugin_rt_get_value_fn get_major_version = nullptr;
    ruvo_plugin_rt_get_value_fn get_minor_version = nullptr;
    ruvo_plugin_rt_get_value_fn get_content_type = nullptr;
    ruvo_plugin_rt_get_value_fn get_drt_language_type = nullptr;
    ruvo_plugin_rt_run_preference_fn run_preference = nullptr;
    ruvo_plugin_rt_run_process_fn run_process = nullptr;

    bool digital_signature = false;
    // Written by is_load(), which the interface declares constant.
    mutable u16string load_error;
    u16string file_name;

    void look_up_entry_points() {
        initialize = lookup<ruvo_plugin_rt_initialize_fn>(bundle, "ruvo_plugin_rt_initialize");
        destroy = lookup<ruvo_plugin_rt_destroy_fn>(bundle, "ruvo_plugin_rt_destroy");
        get_name = lookup<ruvo_plugin_rt_get_text_fn>(bundle, "ruvo_plugin_rt_get_name");
        get_description =
            lookup<ruvo_plugin_rt_get_text_fn>(bundle, "ruvo_plugin_rt_get_description");
        get_copyright = lookup<ruvo_plugin_rt_get_text_fn>(bundle, "ruvo_plugin_rt_get_copyright");
        get_major_version =
            lookup<ruvo_plugin_rt_get_value_fn>(bundle, "ruvo_plugin_rt_get_major_version");
        get_minor_version =
            lookup<ruvo_plugin_rt_get_value_fn>(bundle, "ruvo_plugin_rt_get_minor_version");
        get_content_type =
            lookup<ruvo_plugin_rt_get_value_fn>(bundle, "ruvo_plugin_rt_get_content_type");
        get_drt_language_type =
            lookup<ruvo_plugin_rt_get_value_fn>(bundle, "ruvo_plugin_rt_get_drt_language_type");
        run_preference =
            lookup<ruvo_plugin_rt_run_preference_fn>(bundle, "ruvo_plugin_rt_run_preference");
        run_process = lookup<ruvo_plugin_rt_run_process_fn>(bundle, "ruvo_plugin_rt_run_process");
    }

    u16string get_text(ruvo_plugin_rt_get_text_fn function, std::uint32_t capacity) const {
        if (function == nullptr) {
            return {};
        }
        return guarded<u16string>({}, [&] {
            std::vector<ruvo_plugin_char16> buffer(capacity, 0);
            const int written = function(buffer.data(), capacity);
            if (written <= 0) {
                return u16string();
            }
            const std::uint32_t used = std::min(static_cast<std::uint32_t>(written), capacity);
            return u16string(reinterpret_cast<const char16_t*>(buffer.data()), used);
        });
    }

    static std::uint32_t get_value(ruvo_plugin_rt_get_value_fn function) {
        if (function == nullptr) {
            return 0;
        }
        return guarded<std::uint32_t>(0, [&] { return function(); });
    }
};

ruvo_rt_plugin_instance_dll2010::ruvo_rt_plugin_instance_dll2010(const u16string& folder,
                                                                 const u16string& file_name)
    : impl_(std::make_unique<impl>()) {
    impl_->file_name = file_name;
    if (!has_bundle_extension(file_name)) {
        return;  // another kind's file: nothing to report
    }
    const u16string path = folder + file_name;
    impl_->digital_signature = utility::check_digital_signature(path);
    impl_->bundle = utility::load_library(path);
    if (impl_->bundle) {
        impl_->look_up_entry_points();
        // A bundle whose code does not load (a broken or foreign shared object) is reported as
        // a load failure rather than as a missing entry point.
        if (!impl_->bundle->is_loaded()) {
            utility::free_library(impl_->bundle);
            impl_->bundle.reset();
        }
    }
    if (!impl_->bundle) {
        impl_->load_error = file_name + ERROR_MESSAGE_2010RTDLL_LOAD_FAULT;
    }
}

ruvo_rt_plugin_instance_dll2010::~ruvo_rt_plugin_instance_dll2010() {
    utility::free_library(impl_->bundle);
}

bool ruvo_rt_plugin_instance_dll2010::is_load() const {
    if (!impl_->bundle) {
        return false;
    }
    const std::pair<bool, const u16string*> required[] = {
        {impl_->initialize != nullptr, &MISSING_INITIALIZE},
        {impl_->destroy != nullptr, &MISSING_DESTROY},
        {impl_->get_name != nullptr, &MISSING_GET_NAME},
        {impl_->get_description != nullptr, &MISSING_GET_DESCRIPTION},
        {impl_->get_copyright != nullptr, &MISSING_GET_COPYRIGHT},
        {impl_->get_major_version != nullptr, &MISSING_GET_MAJOR_VERSION},
        {impl_->get_minor_version != nullptr, &MISSING_GET_MINOR_VERSION},
        {impl_->get_content_type != nullptr, &MISSING_GET_CONTENT_TYPE},
        {impl_->run_process != nullptr, &MISSING_RUN_PROCESS},
    };
    for (const auto& [present, text] : required) {
        if (!present) {
            impl_->load_error = impl_->file_name + *text;
            return false;
        }
    }
    return true;
}

u16string ruvo_rt_plugin_instance_dll2010::get_load_error_message() const {
    return impl_->load_error;
}

__attribute__((no_sanitize("null"))) void ruvo_rt_plugin_instance_dll2010::run_processing(
    std::shared_ptr<abstract_ruvo_plugin_message> message, const ruvo_plugin_request& request,
    std::shared_ptr<abstract_quit_flag> quit) {
    if (!message) {
        throw std::runtime_error(RUN_PROCESSING_FAULT1);
    }
    auto* answer = dynamic_cast<message_rt2010*>(message.get());
    if (answer == nullptr) {
        throw std::runtime_error(RUN_PROCESSING_FAULT2);
    }
    if (impl_->run_process == nullptr) {
        return;
    }
    const ruvo_rt_plugin_request_data record = request_to_rt_requestdata(request);
    try {
        impl_->run_process(answer, &MESSAGE_FUNCTIONS, &record, quit.get());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        answer->set_error(RUVO_PLUGIN_RUN_PROCESSING_ERROR);
    }
}

bool ruvo_rt_plugin_instance_dll2010::run_initialize() {
    if (impl_->initialize == nullptr) {
        return false;
    }
    return guarded(false, [&] { return impl_->initialize(); });
}

void ruvo_rt_plugin_instance_dll2010::run_destroy() {
    if (impl_->destroy == nullptr) {
        return;
    }
    guarded(false, [&] {
        impl_->destroy();
        return true;
    });
}

u16string ruvo_rt_plugin_instance_dll2010::run_get_name() const {
    return impl_->get_text(impl_->get_name, RUVO_RT_PLUGIN_NAME_CAPACITY);
}

u16string ruvo_rt_plugin_instance_dll2010::run_get_description() const {
    return impl_->get_text(impl_->get_description, RUVO_RT_PLUGIN_DESCRIPTION_CAPACITY);
}

u16string ruvo_rt_plugin_instance_dll2010::run_get_copyright() const {
    return impl_->get_text(impl_->get_copyright, RUVO_RT_PLUGIN_COPYRIGHT_CAPACITY);
}

u16string ruvo_rt_plugin_instance_dll2010::run_get_module_type() const {
    return RUVO_RT_PLUGIN_MODULE_TYPE_DLLRT2010;
}

std::uint32_t ruvo_rt_plugin_instance_dll2010::run_get_major_version() const {
    return impl::get_value(impl_->get_major_version);
}

std::uint32_t ruvo_rt_plugin_instance_dll2010::run_get_minor_version() const {
    return impl::get_value(impl_->get_minor_version);
}

bool ruvo_rt_plugin_instance_dll2010::is_enable_processing() const {
    return true;
}

processing_type_set ruvo_rt_plugin_instance_dll2010::get_detailed_processing_type() const {
    return {RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_RT_PLUGIN};
}

bool ruvo_rt_plugin_instance_dll2010::is_enable_preference() const {
    return impl_->run_preference != nullptr;
}

bool ruvo_rt_plugin_instance_dll2010::is_digital_signature() const {
    return impl_->digital_signature;
}

bool ruvo_rt_plugin_instance_dll2010::run_preference(std::uint64_t value) {
    if (impl_->run_preference == nullptr) {
        return true;
    }
    return guarded(false, [&] {
        impl_->run_preference(value);
        return true;
    });
}

std::shared_ptr<abstract_ruvo_plugin_message>
ruvo_rt_plugin_instance_dll2010::alloc_ruvo_plugin_message(std::uint64_t, int) const {
    return std::make_shared<message_rt2010>();
}

std::shared_ptr<ruvo_plugin_receive_data> ruvo_rt_plugin_instance_dll2010::get_plugin_receive_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
    std::uint32_t plugin_index) const {
    if (!message) {
        throw std::runtime_error(RECEIVE_DATA_FAULT1);
    }
    const auto* answer = dynamic_cast<const message_rt2010*>(message.get());
    if (answer == nullptr) {
        throw std::runtime_error(RECEIVE_DATA_FAULT2);
    }
    auto data = std::make_shared<ruvo_rt_plugin_receive_data>();
    data->return_type = answer->get_return_type();
    if (data->return_type == 1) {
        data->set_rt_error_xml(answer->make_xml_string_to_error_and_output_log());
    } else {
        data->set_rt_data_xml(answer->make_xml_string_to_markuptext(plugin_index, generation_id));
    }
    return data;
}

void ruvo_rt_plugin_instance_dll2010::set_plugin_request_data(
    std::shared_ptr<abstract_ruvo_plugin_message>, const ruvo_plugin_request&) {
    throw std::runtime_error(REQUEST_DATA_FAULT1);
}

void ruvo_rt_plugin_instance_dll2010::set_plugin_error_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message) {
    if (!message) {
        throw std::runtime_error(ERROR_DATA_FAULT1);
    }
    auto* answer = dynamic_cast<message_rt2010*>(message.get());
    if (answer == nullptr) {
        throw std::runtime_error(ERROR_DATA_FAULT2);
    }
    answer->set_error(TIMEOUT_ERROR);
}

void ruvo_rt_plugin_instance_dll2010::set_quit_request_for_palette() {
    throw std::runtime_error(QUIT_REQUEST_FAULT1);
}

std::uint32_t ruvo_rt_plugin_instance_dll2010::run_get_content_type() const {
    return impl::get_value(impl_->get_content_type);
}

std::uint32_t ruvo_rt_plugin_instance_dll2010::run_get_language_type() const {
    return impl::get_value(impl_->get_drt_language_type);
}

}  // namespace ruvo_plugin
