/*
 * Adapts a plug-in library built for the 2010 "rt" interface to the host's plug-in instance
 * methods. Unlike the 2009 adapter, impl holds the looked-up entry pointers itself, filled by
 * look_up_entry_points only after the library opens, and is_load reports missing entries with this
 * file's own texts. run_processing passes a message_rt2010 as the context of a shared constant
 * table whose functions store markup text, an error or the through value in it.
 * get_plugin_receive_data then emits either the error XML or the markup XML. The library is
 * released in the destructor.
 */
#include "ruvo/plugin_framework/instance_dll2010.hpp"

#include <stdexcept>
#include <string>

#include "bundle_instance_support.hpp"
#include "instance_message_cast.hpp"
#include "ruvo/platform/bundle.hpp"
#include "ruvo/plugin_framework/message_rt2010.hpp"

namespace ruvo_plugin {

namespace {

using namespace bundle_support;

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

// Texts after the file name when a required entry point is missing, in the order checked.
const u16string MISSING_INITIALIZE =
    u" : [2010RTDLL] DLL内に[initialize]メソッドが定義されていません";
// Each text is reported by accept_entries after the file name when the matching entry in is_load's
// list was not found.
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

// The cast holds only because run_processing passes its message_rt2010 as the context of this
// table.
message_rt2010* context_message(void* context) {
    return static_cast<message_rt2010*>(context);
}

// The result functions are called from plug-in code, which may be C: nothing but a thread
// cancellation may unwind back into it, so a failure (memory) leaves the message as it was.
void table_set_markuptext(void* context, const ruvo_plugin_char16* text, std::uint32_t length,
                          int type) {
    // A null context has no message behind it, so the call is ignored.
    if (context == nullptr) {
        return;
    }
    call_and_drop([&] {
        message_rt2010::markuptext markup;
        // The markup text is cut to MARKUP_LIMIT, and its type is stored as the plug-in gave it,
        // unchecked.
        markup.text = take_text(text, length, message_rt2010::MARKUP_LIMIT);
        markup.type = type;
        context_message(context)->set_markuptext(markup);
    });
}

void table_set_error(void* context, const ruvo_plugin_char16* text, std::uint32_t length) {
    if (context == nullptr) {
        return;
    }
    call_and_drop([&] {
        context_message(context)->set_error(take_text(text, length, message_rt2010::ERROR_LIMIT));
    });
}

void table_set_through(void* context, int through) {
    if (context != nullptr) {
        context_message(context)->set_through(through);
    }
}

// Answers with the rt interface's own go-on and stop values, instead of the 1 and 0 used by the
// 2009 table.
int table_get_quit_flag(const void* quit_context) {
    return answer_quit_flag(quit_context, RUVO_RT_PLUGIN_GO_ON, RUVO_RT_PLUGIN_STOP);
}

// The table handed to ruvo_plugin_rt_run_process: the context of its first three functions is
// the message_rt2010 being filled, the quit context of the fourth the host's abstract_quit_flag.
const ruvo_rt_plugin_message_functions MESSAGE_FUNCTIONS = {
    &table_set_markuptext, &table_set_error, &table_set_through, &table_get_quit_flag};

}  // namespace

// Every entry starts null and stays null unless look_up_entry_points finds it.
// get_drt_language_type and run_preference are not among the entries is_load requires.
struct ruvo_rt_plugin_instance_dll2010::impl {
    bundle_file file;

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

    // Must run only after the library opened, since it reads file.code; the constructor checks
    // that first.
    void look_up_entry_points() {
        const utility::bundle_reference& bundle = file.code;
        initialize = find_entry<ruvo_plugin_rt_initialize_fn>(bundle, "ruvo_plugin_rt_initialize");
        destroy = find_entry<ruvo_plugin_rt_destroy_fn>(bundle, "ruvo_plugin_rt_destroy");
        get_name = find_entry<ruvo_plugin_rt_get_text_fn>(bundle, "ruvo_plugin_rt_get_name");
        get_description =
            find_entry<ruvo_plugin_rt_get_text_fn>(bundle, "ruvo_plugin_rt_get_description");
        get_copyright =
            find_entry<ruvo_plugin_rt_get_text_fn>(bundle, "ruvo_plugin_rt_get_copyright");
        get_major_version =
            find_entry<ruvo_plugin_rt_get_value_fn>(bundle, "ruvo_plugin_rt_get_major_version");
        get_minor_version =
            find_entry<ruvo_plugin_rt_get_value_fn>(bundle, "ruvo_plugin_rt_get_minor_version");
        get_content_type =
            find_entry<ruvo_plugin_rt_get_value_fn>(bundle, "ruvo_plugin_rt_get_content_type");
        get_drt_language_type =
            find_entry<ruvo_plugin_rt_get_value_fn>(bundle, "ruvo_plugin_rt_get_drt_language_type");
        run_preference =
            find_entry<ruvo_plugin_rt_run_preference_fn>(bundle, "ruvo_plugin_rt_run_preference");
        run_process =
            find_entry<ruvo_plugin_rt_run_process_fn>(bundle, "ruvo_plugin_rt_run_process");
    }
};

ruvo_rt_plugin_instance_dll2010::ruvo_rt_plugin_instance_dll2010(const u16string& folder,
                                                                 const u16string& file_name)
    : impl_(std::make_unique<impl>()) {
    // No folder is kept here, because the rt initialize entry takes no arguments.
    impl_->file = open_bundle(folder, file_name, ERROR_MESSAGE_2010RTDLL_LOAD_FAULT);
    if (impl_->file.code) {
        impl_->look_up_entry_points();
    }
}

ruvo_rt_plugin_instance_dll2010::~ruvo_rt_plugin_instance_dll2010() {
    utility::free_library(impl_->file.code);
}

bool ruvo_rt_plugin_instance_dll2010::is_load() const {
    // The optional entries are left out: run_preference is reported by is_enable_preference, and
    // get_drt_language_type is used only by run_get_language_type.
    return accept_entries(impl_->file,
                          {
                              {impl_->initialize != nullptr, &MISSING_INITIALIZE},
                              {impl_->destroy != nullptr, &MISSING_DESTROY},
                              {impl_->get_name != nullptr, &MISSING_GET_NAME},
                              {impl_->get_description != nullptr, &MISSING_GET_DESCRIPTION},
                              {impl_->get_copyright != nullptr, &MISSING_GET_COPYRIGHT},
                              {impl_->get_major_version != nullptr, &MISSING_GET_MAJOR_VERSION},
                              {impl_->get_minor_version != nullptr, &MISSING_GET_MINOR_VERSION},
                              {impl_->get_content_type != nullptr, &MISSING_GET_CONTENT_TYPE},
                              {impl_->run_process != nullptr, &MISSING_RUN_PROCESS},
                          });
}

u16string ruvo_rt_plugin_instance_dll2010::get_load_error_message() const {
    return impl_->file.load_error;
}

void ruvo_rt_plugin_instance_dll2010::run_processing(
    std::shared_ptr<abstract_ruvo_plugin_message> message, const ruvo_plugin_request& request,
    std::shared_ptr<abstract_quit_flag> quit) {
    // The message type is checked before the entry, so a wrong message is reported even when
    // run_process is missing.
    auto& answer =
        message_as<message_rt2010>(message, RUN_PROCESSING_FAULT1, RUN_PROCESSING_FAULT2);
    const auto function = impl_->run_process;
    if (function == nullptr) {
        return;
    }
    // The record and the quit pointer live until the call returns; the quit shared_ptr parameter
    // keeps the flag alive for that time.
    const ruvo_rt_plugin_request_data record = request_to_rt_requestdata(request);
    const abstract_quit_flag* quit_context = quit.get();
    // The shared constant table is passed itself rather than a copy, and a false result from
    // call_and_drop adds the run-processing error to whatever the message already holds.
    if (!call_and_drop([&] { function(&answer, &MESSAGE_FUNCTIONS, &record, quit_context); })) {
        answer.set_error(RUVO_PLUGIN_RUN_PROCESSING_ERROR);
    }
}

bool ruvo_rt_plugin_instance_dll2010::run_initialize() {
    // Unlike the 2009 initialize, this one takes no folder or file name.
    return ask(impl_->initialize);
}

void ruvo_rt_plugin_instance_dll2010::run_destroy() {
    call_if_present(impl_->destroy);
}

u16string ruvo_rt_plugin_instance_dll2010::run_get_name() const {
    return read_text(impl_->get_name, RUVO_RT_PLUGIN_NAME_CAPACITY);
}

u16string ruvo_rt_plugin_instance_dll2010::run_get_description() const {
    return read_text(impl_->get_description, RUVO_RT_PLUGIN_DESCRIPTION_CAPACITY);
}

u16string ruvo_rt_plugin_instance_dll2010::run_get_copyright() const {
    return read_text(impl_->get_copyright, RUVO_RT_PLUGIN_COPYRIGHT_CAPACITY);
}

u16string ruvo_rt_plugin_instance_dll2010::run_get_module_type() const {
    return RUVO_RT_PLUGIN_MODULE_TYPE_DLLRT2010;
}

std::uint32_t ruvo_rt_plugin_instance_dll2010::run_get_major_version() const {
    return read_value(impl_->get_major_version);
}

std::uint32_t ruvo_rt_plugin_instance_dll2010::run_get_minor_version() const {
    return read_value(impl_->get_minor_version);
}

bool ruvo_rt_plugin_instance_dll2010::is_enable_processing() const {
    return true;
}

// Reports the rt processing type as the only one, without asking the plug-in.
processing_type_set ruvo_rt_plugin_instance_dll2010::get_detailed_processing_type() const {
    return {RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_RT_PLUGIN};
}

bool ruvo_rt_plugin_instance_dll2010::is_enable_preference() const {
    return impl_->run_preference != nullptr;
}

bool ruvo_rt_plugin_instance_dll2010::is_digital_signature() const {
    return impl_->file.digital_signature;
}

bool ruvo_rt_plugin_instance_dll2010::run_preference(std::uint64_t value) {
    return call_if_present(impl_->run_preference, value);
}

std::shared_ptr<abstract_ruvo_plugin_message>
ruvo_rt_plugin_instance_dll2010::alloc_ruvo_plugin_message(std::uint64_t, int) const {
    // Both parameters are ignored; the message must be a message_rt2010 for the methods that check
    // it with message_as.
    return std::make_shared<message_rt2010>();
}

std::shared_ptr<ruvo_plugin_receive_data> ruvo_rt_plugin_instance_dll2010::get_plugin_receive_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
    std::uint32_t plugin_index) const {
    const auto& answer =
        message_as<const message_rt2010>(message, RECEIVE_DATA_FAULT1, RECEIVE_DATA_FAULT2);
    auto data = std::make_shared<ruvo_rt_plugin_receive_data>();
    data->return_type = answer.get_return_type();
    // A return type of 1 yields only the error and log XML; any other value yields the markup XML,
    // tagged with plugin_index and generation_id.
    if (data->return_type == 1) {
        data->set_rt_error_xml(answer.make_xml_string_to_error_and_output_log());
    } else {
        data->set_rt_data_xml(answer.make_xml_string_to_markuptext(plugin_index, generation_id));
    }
    return data;
}

void ruvo_rt_plugin_instance_dll2010::set_plugin_request_data(
    std::shared_ptr<abstract_ruvo_plugin_message>, const ruvo_plugin_request&) {
    // Throws on every call, whatever the message or request.
    throw std::runtime_error(REQUEST_DATA_FAULT1);
}

void ruvo_rt_plugin_instance_dll2010::set_plugin_error_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message) {
    // Stores the timeout error, so that get_plugin_receive_data reports it as an error.
    message_as<message_rt2010>(message, ERROR_DATA_FAULT1, ERROR_DATA_FAULT2)
        .set_error(TIMEOUT_ERROR);
}

void ruvo_rt_plugin_instance_dll2010::set_quit_request_for_palette() {
    // Throws on every call.
    throw std::runtime_error(QUIT_REQUEST_FAULT1);
}

// This getter and the language-type getter exist only for the rt interface and read their values
// the same way as the version getters.
std::uint32_t ruvo_rt_plugin_instance_dll2010::run_get_content_type() const {
    return read_value(impl_->get_content_type);
}

std::uint32_t ruvo_rt_plugin_instance_dll2010::run_get_language_type() const {
    return read_value(impl_->get_drt_language_type);
}

}  // namespace ruvo_plugin
