#include "ruvo/plugin_framework/module_thread_access.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <stdexcept>
#include <utility>

#include "ruvo/platform/signal_event.hpp"
#include "ruvo/platform/thread_access.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace ruvo_plugin {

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

// Everything one load sequence touches. The worker owns a share of it, so that a host that gives
// up on a hanging plug-in and releases its module thread access leaves the worker nothing
// freed to write into; the last owner, host or cancelled worker, releases it.
struct module_thread_access::load_state {
    std::shared_ptr<abstract_ruvo_plugin_instance> instance;
    fetch_function fetch = nullptr;
    collected values;
    signal_event completed{true, 0};  // the sequence ended, normally or by an exception
    signal_event exited{true, 0};     // the worker is done with the instance, also when cancelled
};

struct module_thread_access::impl {
    std::shared_ptr<abstract_ruvo_plugin_instance> instance;
    fetch_function fetch;
    collected values;
    std::uint32_t load_limit_ms = LOAD_LIMIT_MS;
    // The state of a sequence that ran past the limit, until its worker is known to have left.
    std::shared_ptr<load_state> abandoned;
};

namespace {

constexpr char THREAD_BEGIN_FAULT[] = "module_thread_access::thread_begin() fault.";

// Marks the worker's exit on every way out, cancellation unwinding included.
class exit_mark {
public:
    explicit exit_mark(signal_event& exited) : exited_(exited) {}
    ~exit_mark() { exited_.set_signal(true); }
    exit_mark(const exit_mark&) = delete;
    exit_mark& operator=(const exit_mark&) = delete;

private:
    signal_event& exited_;
};

// A cancellation unwinds the worker without the throw that would have let AddressSanitizer clear
// the guard marks of the frames it leaves (the plug-in's frames). Its check of the next rethrow
// would then trip over them, so they are cleared before rethrowing; the stack below the handler
// is dead by then. The stack's low end is taken while the worker starts, as the sanitizer would
// also check the lookup's own results against the stale marks.
#if defined(__SANITIZE_ADDRESS__)
thread_local char* worker_stack_low = nullptr;
#endif

void note_worker_stack() {
#if defined(__SANITIZE_ADDRESS__)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        worker_stack_low = static_cast<char*>(low);
    }
    pthread_attr_destroy(&attributes);
#endif
}

__attribute__((no_sanitize_address, noinline)) void forget_unwound_frames() {
#if defined(__SANITIZE_ADDRESS__)
    auto* here = static_cast<char*>(__builtin_frame_address(0));
    if (worker_stack_low != nullptr && worker_stack_low < here) {
        __asan_unpoison_memory_region(worker_stack_low,
                                      static_cast<std::size_t>(here - worker_stack_low));
    }
#endif
}

// The load sequence proper. A plug-in call that throws ends it; what was stored before stays.
// Cancellation unwinds with abi::__forced_unwind, which carries no exception object: binding it
// to the handler's reference is (harmlessly) a null reference, so that check is off here; the
// worker's own frames carry no address-sanitizer guards, for the reason given above.
template <typename Values, typename Fetch>
__attribute__((no_sanitize("null", "address"))) void run_load_sequence(
    abstract_ruvo_plugin_instance* instance, Values& values, Fetch fetch) {
    try {
        if (instance == nullptr) {
            return;
        }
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
        if (fetch != nullptr) {
            fetch(*instance, values);
        }
    } catch (abi::__forced_unwind&) {
        forget_unwound_frames();
        throw;  // a cancellation must finish unwinding the worker
    } catch (...) {
        // A failing plug-in ends the sequence; the host sees what was collected.
    }
}

}  // namespace

module_thread_access::module_thread_access(std::shared_ptr<abstract_ruvo_plugin_instance> instance,
                                           fetch_function fetch)
    : impl_(std::make_unique<impl>()) {
    impl_->instance = std::move(instance);
    impl_->fetch = fetch;
}

module_thread_access::~module_thread_access() = default;

__attribute__((no_sanitize_address)) void* module_thread_access::thread_process_load(
    void* argument) {
    std::shared_ptr<load_state> state;
    {
        std::unique_ptr<std::shared_ptr<load_state>> passed(
            static_cast<std::shared_ptr<load_state>*>(argument));
        state = std::move(*passed);
    }
    exit_mark mark(state->exited);
    note_worker_stack();
    run_load_sequence(state->instance.get(), state->values, state->fetch);
    state->completed.set_signal(true);
    return nullptr;
}

void module_thread_access::thread_begin(const std::shared_ptr<load_state>& state) {
    thread_access worker(&module_thread_access::thread_process_load);
    state->completed.set_signal(false);
    // The worker takes over this share. Should it never run (it could not be created, or it is
    // told to skip its function), the share is lost with the small state it keeps alive:
    // freeing it here could race a worker that is just starting.
    worker.start_thread(new std::shared_ptr<load_state>(state));
    if (!state->completed.wait_signal(impl_->load_limit_ms)) {
        worker.kill_thread(KILL_TIMEOUT_MS);
        throw std::runtime_error(THREAD_BEGIN_FAULT);
    }
}

bool module_thread_access::thread_call_is_load() {
    // Never let two workers call into one plug-in: a worker abandoned by an earlier call must
    // have left (a cancelled one leaves at its next cancellation point) before a new one starts.
    if (impl_->abandoned) {
        if (!impl_->abandoned->exited.wait_signal(impl_->load_limit_ms)) {
            throw std::runtime_error(THREAD_BEGIN_FAULT);
        }
        impl_->abandoned.reset();
    }

    auto state = std::make_shared<load_state>();
    state->instance = impl_->instance;
    state->fetch = impl_->fetch;
    try {
        thread_begin(state);
    } catch (...) {
        impl_->abandoned = std::move(state);
        throw;
    }
    // The completion signal orders the worker's writes before this read.
    impl_->values = state->values;
    return impl_->values.is_load;
}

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

void module_thread_access::set_load_limit_ms(std::uint32_t limit_ms) {
    impl_->load_limit_ms = limit_ms;
}

const std::shared_ptr<abstract_ruvo_plugin_instance>& module_thread_access::get_instance() const {
    return impl_->instance;
}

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
