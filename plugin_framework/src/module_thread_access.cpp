/*
 * Runs a plug-in's load sequence once, on a worker thread and under a time limit, and keeps what
 * it gathered. The thread_call_ getters then return that copy. thread_call_is_load has to come
 * first: before it, and after a sequence that stopped early, the getters return defaults. When a
 * sequence runs past the limit, thread_begin abandons the worker, keeps it and throws. The next
 * thread_call_is_load waits for that worker to leave before it starts another. The direct and RT
 * subclasses pass a fetch function that adds the fields of their family.
 */
#include "ruvo/plugin_framework/module_thread_access.hpp"

#include <stdexcept>
#include <utility>

#include "ruvo/platform/abandonable_worker.hpp"

namespace ruvo_plugin {

// Written only by the worker. Any field whose step was not reached keeps its default of false,
// zero or empty.
struct module_thread_access::collected {
    bool is_load = false;
    bool initialize_result = false;
    u16string name;
    u16string description;
    u16string copyright;
    u16string module_type;
    std::uint32_t major_version = 0;
    std::uint32_t minor_version = 0;
    bool processing_enabled = false;
    bool preference_enabled = false;
    bool digital_signature = false;

    // Direct family.
    u16string short_name;
    processing_type_set detailed_processing_type;
    bool palette_enabled = false;
    bool callback_enabled = false;
    bool corresponding_auto_search = false;

    // RT family.
    std::uint32_t content_type = 0;
    std::uint32_t language_type = 0;
};

// Everything one load sequence touches. The worker's job holds a share of it, so that a host that
// gives up on a hanging plug-in and releases its module thread access leaves the worker nothing
// freed to write into.
struct module_thread_access::load_state {
    // A share of the instance, so the plug-in stays alive while the worker still uses it.
    std::shared_ptr<abstract_ruvo_plugin_instance> instance;
    // Copied in, so the worker never reads impl.
    fetch_function fetch = nullptr;
    collected values;
};

struct module_thread_access::impl {
    std::shared_ptr<abstract_ruvo_plugin_instance> instance;
    fetch_function fetch;
    collected values;
    // Serves both as the run limit and as the wait for an abandoned worker.
    std::uint32_t load_limit_ms = LOAD_LIMIT_MS;
    // The worker of a sequence that ran past the limit, until it is known to have left.
    std::unique_ptr<abandonable_worker> abandoned;
};

namespace {

// Thrown both on a timeout and when an abandoned worker has not yet left.
constexpr char THREAD_BEGIN_FAULT[] = "module_thread_access::thread_begin() fault.";

}  // namespace

module_thread_access::module_thread_access(std::shared_ptr<abstract_ruvo_plugin_instance> instance,
                                           fetch_function fetch)
    : impl_(std::make_unique<impl>()) {
    impl_->instance = std::move(instance);
    // May be null; then only the shared fields are gathered.
    impl_->fetch = fetch;
}

module_thread_access::~module_thread_access() = default;

// The load sequence proper. A plug-in call that throws ends it; what was stored before stays.
void module_thread_access::thread_process_load(load_state& state) {
    catch_all_but_cancellation(
        [&state] {
            abstract_ruvo_plugin_instance* instance = state.instance.get();
            collected& values = state.values;
            if (instance == nullptr) {
                return;
            }
            // Each step gates the next. For example, if is_load is true but run_initialize returns
            // false, then values hold is_load true and initialize_result false, and every other
            // field stays at its default.
            values.is_load = instance->is_load();
            if (!values.is_load) {
                return;
            }
            values.initialize_result = instance->run_initialize();
            if (!values.initialize_result) {
                return;
            }
            values.name = instance->run_get_name();
            values.description = instance->run_get_description();
            values.copyright = instance->run_get_copyright();
            values.module_type = instance->run_get_module_type();
            values.major_version = instance->run_get_major_version();
            values.minor_version = instance->run_get_minor_version();
            values.processing_enabled = instance->is_enable_processing();
            values.preference_enabled = instance->is_enable_preference();
            values.digital_signature = instance->is_digital_signature();
            // The fetch function runs last, and only after a successful initialize.
            if (state.fetch != nullptr) {
                state.fetch(*instance, values);
            }
        },
        [] {});
}

void module_thread_access::thread_begin(const std::shared_ptr<load_state>& state) {
    auto worker = std::make_unique<abandonable_worker>();
    // The lambda holds its own share of state, so the load_state outlives this call if the worker
    // does. A false result ends the sequence without its values.
    if (!worker->run([state] { thread_process_load(*state); }, impl_->load_limit_ms)) {
        worker->abandon(KILL_TIMEOUT_MS, 0);
        // Kept so the next thread_call_is_load can wait for it. The throw skips the copy of
        // values, so the earlier values stay.
        impl_->abandoned = std::move(worker);
        throw std::runtime_error(THREAD_BEGIN_FAULT);
    }
}

bool module_thread_access::thread_call_is_load() {
    // Never let two workers call into one plug-in: a worker abandoned by an earlier call must
    // have left (a cancelled one leaves at its next cancellation point) before a new one starts.
    if (impl_->abandoned) {
        // If the worker still runs after load_limit_ms, it stays kept and the next call tries the
        // wait again.
        if (!impl_->abandoned->wait(impl_->load_limit_ms)) {
            throw std::runtime_error(THREAD_BEGIN_FAULT);
        }
        impl_->abandoned.reset();
    }

    // A fresh state on each call, so values from an earlier or abandoned sequence never mix in.
    auto state = std::make_shared<load_state>();
    state->instance = impl_->instance;
    state->fetch = impl_->fetch;
    thread_begin(state);
    // The worker's leaving orders its writes before this read.
    impl_->values = state->values;
    return impl_->values.is_load;
}

// This and the getters below only copy out what the last completed thread_call_is_load stored.
u16string module_thread_access::thread_call_run_get_name() {
    return impl_->values.name;
}
u16string module_thread_access::thread_call_run_get_description() {
    return impl_->values.description;
}
u16string module_thread_access::thread_call_run_get_copyright() {
    return impl_->values.copyright;
}
u16string module_thread_access::thread_call_run_get_module_type() {
    return impl_->values.module_type;
}
bool module_thread_access::thread_call_run_initialize_result() {
    return impl_->values.initialize_result;
}
bool module_thread_access::thread_call_is_digital_signature() {
    return impl_->values.digital_signature;
}
std::uint32_t module_thread_access::thread_call_run_get_major_version() {
    return impl_->values.major_version;
}
std::uint32_t module_thread_access::thread_call_run_get_minor_version() {
    return impl_->values.minor_version;
}
bool module_thread_access::thread_call_is_enable_processing() {
    return impl_->values.processing_enabled;
}
bool module_thread_access::thread_call_is_enable_preference() {
    return impl_->values.preference_enabled;
}

// Takes effect at the next thread_call_is_load, for both the run and the wait.
void module_thread_access::set_load_limit_ms(std::uint32_t limit_ms) {
    impl_->load_limit_ms = limit_ms;
}

const std::shared_ptr<abstract_ruvo_plugin_instance>& module_thread_access::get_instance() const {
    return impl_->instance;
}

// The subclasses read their family fields through this.
const module_thread_access::collected& module_thread_access::values() const {
    return impl_->values;
}

// ---------------------------------------------------------------------------------------------

direct_module_thread_access::direct_module_thread_access(
    std::shared_ptr<abstract_ruvo_plugin_instance> instance)
    : module_thread_access(std::move(instance),
                           &direct_module_thread_access::do_fetch_plugin_information) {}

direct_module_thread_access::~direct_module_thread_access() = default;

void direct_module_thread_access::do_fetch_plugin_information(
    abstract_ruvo_plugin_instance& instance, collected& values) {
    // If the instance is not a direct instance, the direct fields keep their defaults.
    auto* direct = dynamic_cast<ruvo_direct_plugin_instance*>(&instance);
    if (direct == nullptr) {
        return;
    }
    values.detailed_processing_type = direct->get_detailed_processing_type();
    values.short_name = direct->run_get_short_name();
    values.palette_enabled = direct->is_enable_palette();
    values.callback_enabled = direct->is_enable_callback();
    values.corresponding_auto_search = direct->is_corresponding_auto_search();
}

u16string direct_module_thread_access::thread_call_run_get_short_name() {
    return values().short_name;
}
bool direct_module_thread_access::thread_call_is_enable_palette() {
    return values().palette_enabled;
}
bool direct_module_thread_access::thread_call_is_enable_callback() {
    return values().callback_enabled;
}
processing_type_set direct_module_thread_access::thread_call_get_detailed_processing_type() {
    return values().detailed_processing_type;
}
bool direct_module_thread_access::thread_call_is_corresponding_auto_search() {
    return values().corresponding_auto_search;
}

// ---------------------------------------------------------------------------------------------

rt_module_thread_access::rt_module_thread_access(
    std::shared_ptr<abstract_ruvo_plugin_instance> instance)
    : module_thread_access(std::move(instance),
                           &rt_module_thread_access::do_fetch_plugin_information) {}

rt_module_thread_access::~rt_module_thread_access() = default;

void rt_module_thread_access::do_fetch_plugin_information(abstract_ruvo_plugin_instance& instance,
                                                          collected& values) {
    // If the instance is not an RT instance, content_type and language_type stay 0.
    auto* rt = dynamic_cast<ruvo_rt_plugin_instance*>(&instance);
    if (rt == nullptr) {
        return;
    }
    values.content_type = rt->run_get_content_type();
    values.language_type = rt->run_get_language_type();
}

std::uint32_t rt_module_thread_access::thread_call_run_get_content_type() {
    return values().content_type;
}
std::uint32_t rt_module_thread_access::thread_call_run_get_language_type() {
    return values().language_type;
}

}  // namespace ruvo_plugin
