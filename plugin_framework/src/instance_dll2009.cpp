/*
 * Adapts a plug-in library built for the 2009 interface to the host's plug-in instance methods.
 * The constructor opens the library and looks up each export by name into an entry_points record
 * kept in impl. is_load then checks that the required entries are present, and every other method
 * either forwards to an entry or returns a fixed answer. During run_processing the plug-in gets a
 * message2009 as an opaque context together with a copy of the answer-function table; those
 * functions cut each text to the message's limits and store it. get_plugin_receive_data later
 * turns the filled message into XML.
 */
#include "ruvo/plugin_framework/instance_dll2009.hpp"

#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bundle_instance_support.hpp"
#include "instance_message_cast.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/plugin_framework/message2009.hpp"
#include "ruvo/plugin_framework/request_data2.hpp"

namespace ruvo_plugin {

namespace {

using namespace bundle_support;

// The pairs of fault texts go to message_as for the messages it rejects; the single ones are
// thrown as std::runtime_error by the methods that throw on every call.
constexpr char RUN_PROCESSING_FAULT1[] = "ruvo_plugin_instance_dll2009::run_processing() : fault1.";
constexpr char RUN_PROCESSING_FAULT2[] = "ruvo_plugin_instance_dll2009::run_processing() : fault2.";
constexpr char RECEIVE_DATA_FAULT1[] =
    "ruvo_plugin_instance_dll2009::get_plugin_receive_data() : fault1.";
constexpr char RECEIVE_DATA_FAULT2[] =
    "ruvo_plugin_instance_dll2009::get_plugin_receive_data() : fault2.";
constexpr char REQUEST_DATA_FAULT1[] =
    "ruvo_plugin_instance_dll2009::set_plugin_request_data() : fault1.";
constexpr char ERROR_DATA_FAULT1[] =
    "ruvo_plugin_instance_dll2009::set_plugin_error_data() : fault1.";
constexpr char ERROR_DATA_FAULT2[] =
    "ruvo_plugin_instance_dll2009::set_plugin_error_data() : fault2.";
constexpr char QUIT_REQUEST_FAULT1[] =
    "ruvo_plugin_instance_dll2009::set_quit_request_for_palette() : fault1.";
constexpr char RUN_CALLBACK_FAULT1[] = "ruvo_plugin_instance_dll2009::run_callback() : fault1.";

// Passed to take_text as a limit that no text length can exceed, so a text under this limit is
// kept whole.
constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

// How much of a target the message can use: a text to insert is cut to the target limit; a URL
// longer than the limit is dropped by the message, so two units more show it is too long (a cut
// keeps one less rather than split a surrogate pair); the other types are kept whole.
std::size_t target_limit(int alternative_type) {
    switch (alternative_type) {
        case message2009::ALTERNATIVE_DEFINITE_STRING:
            return message2009::TARGET_LIMIT;
        case message2009::ALTERNATIVE_URL_JUMP:
            // Worked case with a limit of L: a URL of L+5 units is cut to L+2 units (L+1 at a
            // surrogate pair), which is still longer than L, so the message drops it; a URL of
            // exactly L units passes whole.
            return message2009::TARGET_LIMIT + 2;
        default:
            return UNLIMITED;
    }
}

// The answer functions. They run inside the plug-in's call, in C frames: nothing may be thrown
// back through them, so a failure (memory) leaves the message as it was.
void add_candidate(void* context, const ruvo_plugin_char16* title, std::uint32_t title_length,
                   const ruvo_plugin_char16* comment, std::uint32_t comment_length,
                   const ruvo_plugin_char16* alternative, std::uint32_t alternative_length,
                   const ruvo_plugin_char16* alias, std::uint32_t alias_length,
                   int alternative_type, const ruvo_plugin_char16* info,
                   std::uint32_t info_length) {
    // A null context means there is no message to fill, so the call is ignored rather than
    // dereferenced.
    if (context == nullptr) {
        return;
    }
    auto& message = *static_cast<message2009*>(context);
    if (message.get_candidates().size() >= message2009::CANDIDATE_LIMIT) {
        return;  // dropped anyway; spare the copies
    }
    call_and_drop([&] {
        message2009::candidate value;
        value.title = take_text(title, title_length, message2009::TITLE_LIMIT);
        value.comment = take_text(comment, comment_length, message2009::COMMENT_LIMIT);
        // The alternative's limit depends on its type (see target_limit), so a URL that is too
        // long stays long enough for the message to reject it.
        value.alternative =
            take_text(alternative, alternative_length, target_limit(alternative_type));
        value.alternative_alias = take_text(alias, alias_length, message2009::ALIAS_LIMIT);
        value.alternative_type = alternative_type;
        value.info = take_text(info, info_length, message2009::INFO_LIMIT);
        message.add_candidate(std::move(value));
    });
}

void set_text(void* context, const ruvo_plugin_char16* text, std::uint32_t length) {
    if (context == nullptr) {
        return;
    }
    call_and_drop([&] {
        static_cast<message2009*>(context)->set_text(
            take_text(text, length, message2009::TEXT_LIMIT));
    });
}

void set_error(void* context, const ruvo_plugin_char16* text, std::uint32_t length) {
    if (context == nullptr) {
        return;
    }
    call_and_drop([&] {
        static_cast<message2009*>(context)->set_error(
            take_text(text, length, message2009::ERROR_LIMIT));
    });
}

void set_through(void* context, int through) {
    if (context != nullptr) {
        static_cast<message2009*>(context)->set_through(through);
    }
}

// 1 while the plug-in may go on (also without a flag), 0 once the host set the flag.
int get_quit_flag(const void* quit_context) {
    return answer_quit_flag(quit_context, 1, 0);
}

// Aggregate initialisation is positional, so this order must follow the member order of
// ruvo_plugin_message_functions2.
const ruvo_plugin_message_functions2 MESSAGE_FUNCTIONS = {add_candidate, set_text, set_error,
                                                          set_through, get_quit_flag};

// Exported functions of the loaded library. Each stays null when it was not found, or when the
// library did not open and no lookup ran; several methods test for null before calling one.
struct entry_points {
    ruvo_plugin_initialize2_fn initialize = nullptr;
    ruvo_plugin_destroy2_fn destroy = nullptr;
    ruvo_plugin_get_text2_fn get_name = nullptr;
    ruvo_plugin_get_text2_fn get_short_name = nullptr;
    ruvo_plugin_get_text2_fn get_description = nullptr;
    ruvo_plugin_get_text2_fn get_copyright = nullptr;
    ruvo_plugin_get_version2_fn get_major_version = nullptr;
    ruvo_plugin_get_version2_fn get_minor_version = nullptr;
    ruvo_plugin_run_preference2_fn run_preference = nullptr;
    ruvo_plugin_run_process2_fn run_process = nullptr;
    ruvo_plugin_run_callback2_fn run_callback = nullptr;
    ruvo_plugin_flag2_fn is_corresponding_auto_search = nullptr;
    ruvo_plugin_flag2_fn is_enable_candidate = nullptr;
    ruvo_plugin_flag2_fn is_enable_text = nullptr;
};

// A missing export is only recorded as null here; deciding whether that makes the plug-in unusable
// is left to is_load.
entry_points find_entry_points(const utility::bundle_reference& bundle) {
    entry_points found;
    found.initialize = find_entry<ruvo_plugin_initialize2_fn>(bundle, "ruvo_plugin_initialize2");
    found.destroy = find_entry<ruvo_plugin_destroy2_fn>(bundle, "ruvo_plugin_destroy2");
    found.get_name = find_entry<ruvo_plugin_get_text2_fn>(bundle, "ruvo_plugin_get_name2");
    found.get_short_name =
        find_entry<ruvo_plugin_get_text2_fn>(bundle, "ruvo_plugin_get_short_name2");
    found.get_description =
        find_entry<ruvo_plugin_get_text2_fn>(bundle, "ruvo_plugin_get_description2");
    found.get_copyright =
        find_entry<ruvo_plugin_get_text2_fn>(bundle, "ruvo_plugin_get_copyright2");
    found.get_major_version =
        find_entry<ruvo_plugin_get_version2_fn>(bundle, "ruvo_plugin_get_major_version2");
    found.get_minor_version =
        find_entry<ruvo_plugin_get_version2_fn>(bundle, "ruvo_plugin_get_minor_version2");
    found.run_preference =
        find_entry<ruvo_plugin_run_preference2_fn>(bundle, "ruvo_plugin_run_preference2");
    found.run_process = find_entry<ruvo_plugin_run_process2_fn>(bundle, "ruvo_plugin_run_process2");
    found.run_callback =
        find_entry<ruvo_plugin_run_callback2_fn>(bundle, "ruvo_plugin_run_callback2");
    found.is_corresponding_auto_search =
        find_entry<ruvo_plugin_flag2_fn>(bundle, "ruvo_plugin_is_corresponding_auto_search2");
    found.is_enable_candidate =
        find_entry<ruvo_plugin_flag2_fn>(bundle, "ruvo_plugin_is_enable_candidate2");
    found.is_enable_text = find_entry<ruvo_plugin_flag2_fn>(bundle, "ruvo_plugin_is_enable_text2");
    return found;
}

// Copies the UTF-16 units into contiguous storage so that data() and size() can be passed to the
// plug-in as pointer and length; an empty text passes length 0.
std::vector<ruvo_plugin_char16> to_units(const u16string& text) {
    return std::vector<ruvo_plugin_char16>(text.begin(), text.end());
}

}  // namespace

// Gives other code the same answer-function table that run_processing copies for the plug-in.
const ruvo_plugin_message_functions2& plugin_message_functions2() {
    return MESSAGE_FUNCTIONS;
}

// folder is kept only so that run_initialize can pass it to the plug-in later; file holds the
// opened library, its load error and its signature flag.
struct ruvo_plugin_instance_dll2009::impl {
    bundle_file file;
    entry_points entries;
    u16string folder;
};

ruvo_plugin_instance_dll2009::ruvo_plugin_instance_dll2009(const u16string& folder,
                                                           const u16string& file_name)
    : impl_(std::make_unique<impl>()) {
    impl_->folder = folder;
    // open_bundle records the load-fault message on failure; entries are looked up only when a
    // library handle exists.
    impl_->file = open_bundle(folder, file_name, ERROR_MESSAGE_2009DLL_LOAD_FAULT);
    if (impl_->file.code) {
        impl_->entries = find_entry_points(impl_->file.code);
    }
}

ruvo_plugin_instance_dll2009::~ruvo_plugin_instance_dll2009() {
    // The entry pointers point into this library, so none of them may be called after this runs.
    utility::free_library(impl_->file.code);
}

bool ruvo_plugin_instance_dll2009::is_load() const {
    const entry_points& e = impl_->entries;
    // Only the required entries are listed. short name, preference and callback are optional:
    // is_enable_preference and is_enable_callback report them, and run_get_short_name builds a
    // name when none is given.
    return accept_entries(
        impl_->file,
        {
            {e.initialize != nullptr, &ERROR_MESSAGE_2009DLL_INITIALIZE_NOT_FOUND},
            {e.destroy != nullptr, &ERROR_MESSAGE_2009DLL_DESTROY_NOT_FOUND},
            {e.get_name != nullptr, &ERROR_MESSAGE_2009DLL_GET_NAME_NOT_FOUND},
            {e.get_description != nullptr, &ERROR_MESSAGE_2009DLL_GET_DESCRIPTION_NOT_FOUND},
            {e.get_copyright != nullptr, &ERROR_MESSAGE_2009DLL_GET_COPYRIGHT_NOT_FOUND},
            {e.get_major_version != nullptr, &ERROR_MESSAGE_2009DLL_GET_MAJOR_VERSION_NOT_FOUND},
            {e.get_minor_version != nullptr, &ERROR_MESSAGE_2009DLL_GET_MINOR_VERSION_NOT_FOUND},
            {e.run_process != nullptr, &ERROR_MESSAGE_2009DLL_RUN_PROCESS_NOT_FOUND},
            {e.is_enable_candidate != nullptr,
             &ERROR_MESSAGE_2009DLL_IS_ENABLE_CANDIDATE_NOT_FOUND},
            {e.is_enable_text != nullptr, &ERROR_MESSAGE_2009DLL_IS_ENABLE_TEXT_NOT_FOUND},
            {e.is_corresponding_auto_search != nullptr,
             &ERROR_MESSAGE_2009DLL_IS_CORRESPONDING_AUTO_SEARCH_NOT_FOUND},
        });
}

u16string ruvo_plugin_instance_dll2009::get_load_error_message() const {
    return impl_->file.load_error;
}

void ruvo_plugin_instance_dll2009::run_processing(
    std::shared_ptr<abstract_ruvo_plugin_message> message, const ruvo_plugin_request& request,
    std::shared_ptr<abstract_quit_flag> quit) {
    // The message type is checked before the entry, so a wrong message is reported even for a
    // plug-in without run_process.
    auto& answer = message_as<message2009>(message, RUN_PROCESSING_FAULT1, RUN_PROCESSING_FAULT2);
    const auto function = impl_->entries.run_process;
    if (function == nullptr) {
        return;  // not a loaded plug-in: nothing to ask
    }
    // The plug-in gets copies it may scribble on without harming the host.
    ruvo_plugin_message_functions2 table = MESSAGE_FUNCTIONS;
    const ruvo_plugin_request_data2 record = request_to_requestdata2(request);
    // The quit shared_ptr parameter holds the flag for the whole call, so this raw pointer stays
    // valid while the plug-in runs.
    const abstract_quit_flag* quit_context = quit.get();
    const bool returned = call_and_drop([&] { function(&answer, &table, &record, quit_context); });
    // Answers added before the plug-in failed stay in the message; the error is stored alongside
    // them.
    if (!returned) {
        answer.set_error(RUVO_PLUGIN_RUN_PROCESSING_ERROR);
    }
}

// Hands the plug-in its folder and file name as pointer-and-length pairs. It returns false when
// there is no initialize entry, and call_or is given false as its fallback.
bool ruvo_plugin_instance_dll2009::run_initialize() {
    const auto function = impl_->entries.initialize;
    if (function == nullptr) {
        return false;
    }
    const std::vector<ruvo_plugin_char16> folder = to_units(impl_->folder);
    const std::vector<ruvo_plugin_char16> file_name = to_units(impl_->file.file_name);
    return call_or(false, [&] {
        // The lengths are narrowed to the 32-bit length type of the interface.
        return function(folder.data(), static_cast<std::uint32_t>(folder.size()), file_name.data(),
                        static_cast<std::uint32_t>(file_name.size()));
    });
}

void ruvo_plugin_instance_dll2009::run_destroy() {
    call_if_present(impl_->entries.destroy);
}

u16string ruvo_plugin_instance_dll2009::run_get_name() const {
    return read_text(impl_->entries.get_name, RUVO_PLUGIN2_NAME_CAPACITY);
}

u16string ruvo_plugin_instance_dll2009::run_get_description() const {
    return read_text(impl_->entries.get_description, RUVO_PLUGIN2_DESCRIPTION_CAPACITY);
}

u16string ruvo_plugin_instance_dll2009::run_get_copyright() const {
    return read_text(impl_->entries.get_copyright, RUVO_PLUGIN2_COPYRIGHT_CAPACITY);
}

u16string ruvo_plugin_instance_dll2009::run_get_module_type() const {
    return RUVO_PLUGIN_MODULE_TYPE_DLL2009;
}

std::uint32_t ruvo_plugin_instance_dll2009::run_get_major_version() const {
    return read_value(impl_->entries.get_major_version);
}

std::uint32_t ruvo_plugin_instance_dll2009::run_get_minor_version() const {
    return read_value(impl_->entries.get_minor_version);
}

bool ruvo_plugin_instance_dll2009::is_enable_processing() const {
    return true;
}

// Each entry that answers yes adds its type, so a plug-in can report candidates, text, both or
// neither.
processing_type_set ruvo_plugin_instance_dll2009::get_detailed_processing_type() const {
    return collect_processing_types({
        {impl_->entries.is_enable_candidate, &RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_CANDIDATE},
        {impl_->entries.is_enable_text, &RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_TEXT},
    });
}

bool ruvo_plugin_instance_dll2009::is_enable_preference() const {
    return impl_->entries.run_preference != nullptr;
}

bool ruvo_plugin_instance_dll2009::is_digital_signature() const {
    return impl_->file.digital_signature;
}

bool ruvo_plugin_instance_dll2009::run_preference(std::uint64_t value) {
    return call_if_present(impl_->entries.run_preference, value);
}

// Both parameters are ignored. Each call gives a fresh message2009, the type that run_processing,
// get_plugin_receive_data and set_plugin_error_data demand through message_as.
std::shared_ptr<abstract_ruvo_plugin_message>
ruvo_plugin_instance_dll2009::alloc_ruvo_plugin_message(std::uint64_t, int) const {
    return std::make_shared<message2009>();
}

std::shared_ptr<ruvo_plugin_receive_data> ruvo_plugin_instance_dll2009::get_plugin_receive_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
    std::uint32_t plugin_index) const {
    const auto& answer =
        message_as<const message2009>(message, RECEIVE_DATA_FAULT1, RECEIVE_DATA_FAULT2);
    auto data = std::make_shared<ruvo_direct_plugin_receive_data>();
    data->return_type = answer.get_return_type();
    // A return type of 1 fills only the first slot, with the error and log XML; any other value
    // fills slot 1 with the candidate XML (tagged with plugin_index and generation_id) and slot 2
    // with the text XML.
    if (data->return_type == 1) {
        data->set_xml_data1(answer.make_xml_string_to_error_and_output_log());
    } else {
        data->set_xml_data1(answer.make_xml_string_to_candidate(plugin_index, generation_id));
        data->set_xml_data2(answer.make_xml_string_to_text());
    }
    return data;
}

void ruvo_plugin_instance_dll2009::set_plugin_request_data(
    std::shared_ptr<abstract_ruvo_plugin_message>, const ruvo_plugin_request&) {
    // Throws on every call, whatever the message or request.
    throw std::runtime_error(REQUEST_DATA_FAULT1);
}

void ruvo_plugin_instance_dll2009::set_plugin_error_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message) {
    // Stores the timeout error in the message, so that get_plugin_receive_data will report it.
    message_as<message2009>(message, ERROR_DATA_FAULT1, ERROR_DATA_FAULT2).set_error(TIMEOUT_ERROR);
}

void ruvo_plugin_instance_dll2009::set_quit_request_for_palette() {
    // Throws on every call; is_enable_palette reports false for this kind of plug-in.
    throw std::runtime_error(QUIT_REQUEST_FAULT1);
}

void ruvo_plugin_instance_dll2009::run_callback(
    std::shared_ptr<abstract_ruvo_plugin_message> message, const ruvo_plugin_callback& callback,
    std::shared_ptr<abstract_quit_flag> quit) {
    // The message is only checked for null; the callback never writes into it.
    if (!message) {
        throw std::runtime_error(RUN_CALLBACK_FAULT1);
    }
    const auto function = impl_->entries.run_callback;
    if (function == nullptr) {
        return;
    }
    const ruvo_plugin_callback_data2 record = callback_to_callbackdata2(callback);
    // Value-initialisation leaves every other function pointer null, so in a callback the plug-in
    // may only ask for the quit flag.
    ruvo_plugin_message_functions2 table{};
    table.get_quit_flag = get_quit_flag;
    const abstract_quit_flag* quit_context = quit.get();
    // Unlike run_processing, a failed callback is not recorded anywhere; the result of
    // call_and_drop is discarded.
    call_and_drop([&] { function(&record, &table, quit_context); });
}

u16string ruvo_plugin_instance_dll2009::run_get_short_name() const {
    // An empty own short name, whether none was given or no entry exists, falls back to one made
    // from the full name.
    u16string own = read_text(impl_->entries.get_short_name, RUVO_PLUGIN2_SHORT_NAME_CAPACITY);
    if (!own.empty()) {
        return own;
    }
    return make_short_name(run_get_name());
}

bool ruvo_plugin_instance_dll2009::is_enable_palette() const {
    return false;
}

bool ruvo_plugin_instance_dll2009::is_enable_callback() const {
    return impl_->entries.run_callback != nullptr;
}

bool ruvo_plugin_instance_dll2009::is_corresponding_auto_search() const {
    return ask(impl_->entries.is_corresponding_auto_search);
}

std::string ruvo_plugin_instance_dll2009::get_plugin_receive_palette_data(
    std::shared_ptr<abstract_ruvo_plugin_message>) const {
    // Gives an empty string, since this kind of plug-in has no palette.
    return {};
}

}  // namespace ruvo_plugin
