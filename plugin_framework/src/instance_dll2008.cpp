/*
 * Wraps a 2008 bundle plug-in in the instance interface. The constructor opens the bundle and
 * looks up all its entry points once, and is_load then checks them. Whether run_process or
 * run_palette is present decides the kind, and is_load requires exactly one. A processing plug-in
 * gets a new message per allocation, while a palette plug-in shares one message kept in impl.
 * Results are read back through get_message2008_info_rapper. Plug-in calls go through the
 * bundle_support guards, while a wrong message or quit-flag type throws runtime_error with one of
 * the fault texts below.
 */
#include "ruvo/plugin_framework/instance_dll2008.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include "bundle_instance_support.hpp"
#include "instance_message_cast.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/plugin_framework/get_message2008_info_rapper.hpp"
#include "ruvo/plugin_message/plugin2008.hpp"

namespace ruvo_plugin {

namespace {

using namespace bundle_support;

// These are the texts of the runtime_errors thrown below; each names the method and, by number,
// the check that failed.
constexpr char RUN_PROCESSING_FAULT[] = "ruvo_plugin_instance_dll2008::run_processing() : fault.";
constexpr char RUN_PROCESSING_FAULT1[] = "ruvo_plugin_instance_dll2008::run_processing() : fault1.";
constexpr char RUN_PROCESSING_FAULT2[] = "ruvo_plugin_instance_dll2008::run_processing() : fault2.";
constexpr char RUN_PROCESSING_FAULT3[] = "ruvo_plugin_instance_dll2008::run_processing() : fault3.";
constexpr char ALLOC_MESSAGE_FAULT[] =
    "ruvo_plugin_instance_dll2008::alloc_ruvo_plugin_message : fault.";
constexpr char RECEIVE_DATA_FAULT1[] =
    "ruvo_plugin_instance_dll2008::get_plugin_receive_data() : fault1.";
constexpr char RECEIVE_DATA_FAULT2[] =
    "ruvo_plugin_instance_dll2008::get_plugin_receive_data() : fault2.";
constexpr char RECEIVE_DATA_FAULT3[] =
    "ruvo_plugin_instance_dll2008::get_plugin_receive_data() : fault3.";
constexpr char REQUEST_DATA_FAULT1[] =
    "ruvo_plugin_instance_dll2008::set_plugin_request_data() : fault1.";
constexpr char REQUEST_DATA_FAULT2[] =
    "ruvo_plugin_instance_dll2008::set_plugin_request_data() : fault2.";
constexpr char REQUEST_DATA_FAULT3[] =
    "ruvo_plugin_instance_dll2008::set_plugin_request_data() : fault3.";
constexpr char ERROR_DATA_FAULT1[] =
    "ruvo_plugin_instance_dll2008::set_plugin_error_data() : fault1.";
constexpr char ERROR_DATA_FAULT2[] =
    "ruvo_plugin_instance_dll2008::set_plugin_error_data() : fault2.";
constexpr char RUN_CALLBACK_FAULT[] = "ruvo_plugin_instance_dll2008::run_callback : fault.";

// The maker's own plug-ins, known by name, with fixed short names. Those flagged are reported
// without a name at version 1.0. No entries are shipped; every plug-in takes the general rules.
struct known_plugin {
    std::u16string_view name;
    std::u16string_view short_name;
    bool unnamed_at_version_1_0;
};
constexpr std::array<known_plugin, 0> KNOWN_PLUGINS{};

// Matches the whole name exactly, with letter case counted; the pointer it returns points into the
// static table.
const known_plugin* find_known_plugin(const u16string& name) {
    for (const known_plugin& known : KNOWN_PLUGINS) {
        if (known.name == name) {
            return &known;
        }
    }
    return nullptr;
}

// A null member means the bundle lacks that entry; is_load and the guards in
// bundle_instance_support read null that way.
struct entry_points {
    ruvo_plugin_initialize_fn initialize = nullptr;
    ruvo_plugin_destroy_fn destroy = nullptr;
    ruvo_plugin_get_text_fn get_name = nullptr;
    ruvo_plugin_get_text_fn get_description = nullptr;
    ruvo_plugin_get_text_fn get_copyright = nullptr;
    ruvo_plugin_get_version_fn get_major_version = nullptr;
    ruvo_plugin_get_version_fn get_minor_version = nullptr;
    ruvo_plugin_run_preference_fn run_preference = nullptr;
    ruvo_plugin_run_process_fn run_process = nullptr;
    ruvo_plugin_run_palette_fn run_palette = nullptr;
    ruvo_plugin_flag_fn is_corresponding_auto_search = nullptr;
    ruvo_plugin_flag_fn is_enable_candidate = nullptr;
    ruvo_plugin_flag_fn is_enable_text = nullptr;
    ruvo_plugin_flag_fn is_enable_tooltip = nullptr;
    ruvo_plugin_quit_request_fn quit_request = nullptr;
};

// Each entry is looked up once by its exported name; nothing is looked up again later.
entry_points find_entry_points(const utility::bundle_reference& bundle) {
    entry_points found;
    found.initialize = find_entry<ruvo_plugin_initialize_fn>(bundle, "ruvo_plugin_initialize");
    found.destroy = find_entry<ruvo_plugin_destroy_fn>(bundle, "ruvo_plugin_destroy");
    found.get_name = find_entry<ruvo_plugin_get_text_fn>(bundle, "ruvo_plugin_get_name");
    found.get_description =
        find_entry<ruvo_plugin_get_text_fn>(bundle, "ruvo_plugin_get_description");
    found.get_copyright = find_entry<ruvo_plugin_get_text_fn>(bundle, "ruvo_plugin_get_copyright");
    found.get_major_version =
        find_entry<ruvo_plugin_get_version_fn>(bundle, "ruvo_plugin_get_major_version");
    found.get_minor_version =
        find_entry<ruvo_plugin_get_version_fn>(bundle, "ruvo_plugin_get_minor_version");
    found.run_preference =
        find_entry<ruvo_plugin_run_preference_fn>(bundle, "ruvo_plugin_run_preference");
    found.run_process = find_entry<ruvo_plugin_run_process_fn>(bundle, "ruvo_plugin_run_process");
    found.run_palette = find_entry<ruvo_plugin_run_palette_fn>(bundle, "ruvo_plugin_run_palette");
    found.is_corresponding_auto_search =
        find_entry<ruvo_plugin_flag_fn>(bundle, "ruvo_plugin_is_corresponding_auto_search");
    found.is_enable_candidate =
        find_entry<ruvo_plugin_flag_fn>(bundle, "ruvo_plugin_is_enable_candidate");
    found.is_enable_text = find_entry<ruvo_plugin_flag_fn>(bundle, "ruvo_plugin_is_enable_text");
    found.is_enable_tooltip =
        find_entry<ruvo_plugin_flag_fn>(bundle, "ruvo_plugin_is_enable_tooltip");
    found.quit_request =
        find_entry<ruvo_plugin_quit_request_fn>(bundle, "ruvo_plugin_quit_request");
    return found;
}

}  // namespace

// The instance's state: its bundle file, its entry points, the shared palette message and the name
// passed to the plug-in.
struct ruvo_plugin_instance_dll2008::impl {
    bundle_file file;
    entry_points entries;
    // Made by the first alloc_ruvo_plugin_message of a palette plug-in; lives with the instance.
    mutable std::shared_ptr<abstract_ruvo_plugin_message> palette_message;
    u16string file_name_for_plugin;  // handed to ruvo_plugin_initialize

    // The kind is known only from which run entry is present; is_load rejects a bundle where both
    // are present.
    bool is_processing() const { return entries.run_process != nullptr; }
    bool is_palette() const { return entries.run_palette != nullptr; }
};

ruvo_plugin_instance_dll2008::ruvo_plugin_instance_dll2008(const u16string& folder,
                                                           const u16string& file_name)
    : impl_(std::make_unique<impl>()) {
    // The bare file name, without the folder, is what ruvo_plugin_initialize later receives.
    impl_->file_name_for_plugin = file_name;
    impl_->file = open_bundle(folder, file_name, ERROR_MESSAGE_2008DLL_LOAD_FAULT);
    // Without loaded code, all entries stay null, so is_load fails and every guarded call falls
    // back.
    if (impl_->file.code) {
        impl_->entries = find_entry_points(impl_->file.code);
    }
}

ruvo_plugin_instance_dll2008::~ruvo_plugin_instance_dll2008() {
    // The shared palette message is released before the bundle's code is freed.
    impl_->palette_message.reset();
    utility::free_library(impl_->file.code);
}

bool ruvo_plugin_instance_dll2008::is_load() const {
    const entry_points& e = impl_->entries;
    const bool processing = impl_->is_processing();
    const bool palette = impl_->is_palette();
    // The three processing questions are required of processing plug-ins only.
    return accept_entries(
        impl_->file,
        {
            {e.initialize != nullptr, &ERROR_MESSAGE_2008DLL_INITIALIZE_NOT_FOUND},
            {e.destroy != nullptr, &ERROR_MESSAGE_2008DLL_DESTROY_NOT_FOUND},
            {e.get_name != nullptr, &ERROR_MESSAGE_2008DLL_GET_NAME_NOT_FOUND},
            {e.get_description != nullptr, &ERROR_MESSAGE_2008DLL_GET_DESCRIPTION_NOT_FOUND},
            {e.get_copyright != nullptr, &ERROR_MESSAGE_2008DLL_GET_COPYRIGHT_NOT_FOUND},
            {e.get_major_version != nullptr, &ERROR_MESSAGE_2008DLL_GET_MAJOR_VERSION_NOT_FOUND},
            {e.get_minor_version != nullptr, &ERROR_MESSAGE_2008DLL_GET_MINOR_VERSION_NOT_FOUND},
            {processing || palette, &ERROR_MESSAGE_2008DLL_RUN_PROCESS_AND_PALETTE_NOT_FOUND},
            {!(processing && palette), &ERROR_MESSAGE_2008DLL_RUN_PROCESS_AND_PALETTE_BOTH_FOUND},
            {!processing || e.is_enable_candidate != nullptr,
             &ERROR_MESSAGE_2008DLL_IS_ENABLE_CANDIDATE_NOT_FOUND},
            {!processing || e.is_enable_text != nullptr,
             &ERROR_MESSAGE_2008DLL_IS_ENABLE_TEXT_NOT_FOUND},
            {!processing || e.is_enable_tooltip != nullptr,
             &ERROR_MESSAGE_2008DLL_IS_ENABLE_TOOLTIP_NOT_FOUND},
            {e.is_corresponding_auto_search != nullptr,
             &ERROR_MESSAGE_2008DLL_IS_CORRESPONDING_AUTO_SEARCH_NOT_FOUND},
        });
}

u16string ruvo_plugin_instance_dll2008::get_load_error_message() const {
    return impl_->file.load_error;
}

void ruvo_plugin_instance_dll2008::run_processing(
    std::shared_ptr<abstract_ruvo_plugin_message> message, const ruvo_plugin_request& request,
    std::shared_ptr<abstract_quit_flag> quit) {
    // A null message is rejected before the quit flag is checked, so it reports fault1 even when
    // the flag is wrong too.
    if (!message) {
        throw std::runtime_error(RUN_PROCESSING_FAULT1);
    }
    // Only a direct_quit_flag works here; a null flag or another kind of flag makes the cast yield
    // null and throws fault3.
    auto* direct_quit = dynamic_cast<direct_quit_flag*>(quit.get());
    if (direct_quit == nullptr) {
        throw std::runtime_error(RUN_PROCESSING_FAULT3);
    }
    ruvo_plugin_message_quit_flag* inner_quit = direct_quit->get_message_quit_flag();

    // If both run entries were present, the processing branch would win and the palette one would
    // not run.
    if (impl_->is_processing()) {
        auto* processing = dynamic_cast<ruvo_plugin_message_run_processing*>(message.get());
        if (processing == nullptr) {
            throw std::runtime_error(RUN_PROCESSING_FAULT2);
        }
        // The plug-in gets a pointer to this local record, valid only during the call.
        const ruvo_plugin_request_data record = request_to_requestdata(request);
        const bool returned =
            call_and_drop([&] { impl_->entries.run_process(processing, &record, inner_quit); });
        // A throw from the plug-in leaves an error in the message: the first text is empty and the
        // second is the processing-error text.
        if (!returned) {
            processing->set_error(
                u"", 0, RUVO_PLUGIN_RUN_PROCESSING_ERROR.data(),
                static_cast<std::uint32_t>(RUVO_PLUGIN_RUN_PROCESSING_ERROR.size()));
        }
        return;
    }
    if (impl_->is_palette()) {
        auto* palette = dynamic_cast<ruvo_plugin_message_run_palette*>(message.get());
        if (palette == nullptr) {
            throw std::runtime_error(RUN_PROCESSING_FAULT);
        }
        const ruvo_plugin_request_data record = request_to_requestdata(request);
        // A throw from a palette plug-in is dropped and leaves no error.
        call_and_drop([&] { impl_->entries.run_palette(palette, &record, inner_quit); });
    }
}

bool ruvo_plugin_instance_dll2008::run_initialize() {
    if (impl_->entries.initialize == nullptr) {
        return false;
    }
    // A throw from the plug-in gives false, the same as a missing initialize entry.
    return call_or(false, [this] {
        const u16string file_name = impl_->file_name_for_plugin;
        return impl_->entries.initialize(file_name);
    });
}

void ruvo_plugin_instance_dll2008::run_destroy() {
    // A missing destroy entry, or one that throws, is ignored.
    call_if_present(impl_->entries.destroy);
}

u16string ruvo_plugin_instance_dll2008::run_get_name() const {
    // The version getters run only when a listed plug-in has the flag, because the && stops early.
    u16string name = read_text(impl_->entries.get_name, TEXT_CAPACITY);
    // Two of the maker's plug-ins had no proper name in their first release.
    if (const known_plugin* known = find_known_plugin(name);
        known != nullptr && known->unnamed_at_version_1_0 && run_get_major_version() == 1 &&
        run_get_minor_version() == 0) {
        return {};
    }
    return name;
}

u16string ruvo_plugin_instance_dll2008::run_get_description() const {
    return read_text(impl_->entries.get_description, TEXT_CAPACITY);
}

u16string ruvo_plugin_instance_dll2008::run_get_copyright() const {
    return read_text(impl_->entries.get_copyright, TEXT_CAPACITY);
}

u16string ruvo_plugin_instance_dll2008::run_get_module_type() const {
    return RUVO_PLUGIN_MODULE_TYPE_DLL2008;
}

// A missing getter, or one that throws, gives version 0.
std::uint32_t ruvo_plugin_instance_dll2008::run_get_major_version() const {
    return read_value(impl_->entries.get_major_version);
}

std::uint32_t ruvo_plugin_instance_dll2008::run_get_minor_version() const {
    return read_value(impl_->entries.get_minor_version);
}

bool ruvo_plugin_instance_dll2008::is_enable_processing() const {
    return impl_->is_processing();
}

processing_type_set ruvo_plugin_instance_dll2008::get_detailed_processing_type() const {
    if (impl_->is_processing()) {
        // The questions are asked in this order: if the text question throws, only the candidate
        // type, when enabled, is kept.
        return collect_processing_types({
            {impl_->entries.is_enable_candidate,
             &RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_CANDIDATE},
            {impl_->entries.is_enable_text, &RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_TEXT},
            {impl_->entries.is_enable_tooltip, &RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_TOOLTIP},
        });
    }
    if (impl_->is_palette()) {
        // A palette plug-in always offers this one type, without being asked.
        return {RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_PALETTET};
    }
    return {};
}

bool ruvo_plugin_instance_dll2008::is_enable_preference() const {
    return impl_->entries.run_preference != nullptr;
}

bool ruvo_plugin_instance_dll2008::is_digital_signature() const {
    return impl_->file.digital_signature;
}

bool ruvo_plugin_instance_dll2008::run_preference(std::uint64_t value) {
    // This is true also when the entry is missing; it is false only when the plug-in threw.
    return call_if_present(impl_->entries.run_preference, value);
}

std::shared_ptr<abstract_ruvo_plugin_message>
ruvo_plugin_instance_dll2008::alloc_ruvo_plugin_message(std::uint64_t window, int value) const {
    // A processing plug-in gets a new message each time, and window and value are not used.
    if (impl_->is_processing()) {
        return std::make_shared<ruvo_plugin_message_run_processing>();
    }
    if (impl_->is_palette()) {
        // Only the first call's window and value are used; later calls return the same message
        // whatever they pass.
        if (!impl_->palette_message) {
            impl_->palette_message =
                std::make_shared<ruvo_plugin_message_run_palette>(window, value);
        }
        return impl_->palette_message;
    }
    // Reached only when neither run entry was found.
    throw std::runtime_error(ALLOC_MESSAGE_FAULT);
}

std::shared_ptr<ruvo_plugin_receive_data> ruvo_plugin_instance_dll2008::get_plugin_receive_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
    std::uint32_t plugin_index) const {
    if (!message) {
        throw std::runtime_error(RECEIVE_DATA_FAULT1);
    }
    auto data = std::make_shared<ruvo_direct_plugin_receive_data>();
    if (!impl_->is_processing()) {
        return data;  // a palette plug-in answers through its notifications
    }
    const auto* processing = dynamic_cast<const ruvo_plugin_message_run_processing*>(message.get());
    if (processing == nullptr) {
        throw std::runtime_error(RECEIVE_DATA_FAULT2);
    }
    data->return_type = processing->get_return_type();
    // Return type 1 gives an error document and writes to the log; any other value gives the
    // candidate list and the text document.
    if (data->return_type == 1) {
        data->set_xml_data1(
            get_message2008_info_rapper::make_xml_string_to_error_and_output_log(processing));
    } else {
        data->set_xml_data1(get_message2008_info_rapper::make_xml_string_to_candidate(
            processing, plugin_index, generation_id));
        data->set_xml_data2(get_message2008_info_rapper::make_xml_string_to_text(processing));
    }
    return data;
}

void ruvo_plugin_instance_dll2008::set_plugin_request_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message, const ruvo_plugin_request& request) {
    // Only palette plug-ins take request data this way; message_as is given the two fault texts
    // for a message it cannot use.
    if (!impl_->is_palette()) {
        throw std::runtime_error(REQUEST_DATA_FAULT1);
    }
    message_as<ruvo_plugin_message_run_palette>(message, REQUEST_DATA_FAULT2, REQUEST_DATA_FAULT3)
        .set_request_data(request_to_requestdata(request));
}

void ruvo_plugin_instance_dll2008::set_plugin_error_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message) {
    if (!message) {
        throw std::runtime_error(ERROR_DATA_FAULT1);
    }
    // Nothing is recorded for a palette plug-in.
    if (impl_->is_palette()) {
        return;
    }
    auto* processing = dynamic_cast<ruvo_plugin_message_run_processing*>(message.get());
    if (processing == nullptr) {
        throw std::runtime_error(ERROR_DATA_FAULT2);
    }
    const auto length = static_cast<std::uint32_t>(TIMEOUT_ERROR.size());
    // The timeout text goes into both of set_error's text slots.
    processing->set_error(TIMEOUT_ERROR.data(), length, TIMEOUT_ERROR.data(), length);
}

void ruvo_plugin_instance_dll2008::set_quit_request_for_palette() {
    call_if_present(impl_->entries.quit_request);
}

void ruvo_plugin_instance_dll2008::run_callback(std::shared_ptr<abstract_ruvo_plugin_message>,
                                                const ruvo_plugin_callback&,
                                                std::shared_ptr<abstract_quit_flag>) {
    // A 2008 plug-in has no callback: is_enable_callback is false, and a call made anyway throws.
    throw std::runtime_error(RUN_CALLBACK_FAULT);
}

u16string ruvo_plugin_instance_dll2008::run_get_short_name() const {
    // The raw name is read first to look up a fixed short name; otherwise run_get_name reads the
    // name a second time.
    const u16string name = read_text(impl_->entries.get_name, TEXT_CAPACITY);
    if (const known_plugin* known = find_known_plugin(name); known != nullptr) {
        return u16string(known->short_name);
    }
    return make_short_name(run_get_name());
}

bool ruvo_plugin_instance_dll2008::is_enable_palette() const {
    return impl_->is_palette();
}

bool ruvo_plugin_instance_dll2008::is_enable_callback() const {
    return false;
}

bool ruvo_plugin_instance_dll2008::is_corresponding_auto_search() const {
    // False when the entry is missing or throws.
    return ask(impl_->entries.is_corresponding_auto_search);
}

std::string ruvo_plugin_instance_dll2008::get_plugin_receive_palette_data(
    std::shared_ptr<abstract_ruvo_plugin_message> message) const {
    // A processing plug-in gets an empty string; for a palette plug-in, a null or mistyped message
    // fails the cast and throws fault3.
    if (!impl_->is_palette()) {
        return {};
    }
    const auto* palette = dynamic_cast<const ruvo_plugin_message_run_palette*>(message.get());
    if (palette == nullptr) {
        throw std::runtime_error(RECEIVE_DATA_FAULT3);
    }
    return get_message2008_info_rapper::make_xml_string_to_palette_notify(palette);
}

}  // namespace ruvo_plugin
