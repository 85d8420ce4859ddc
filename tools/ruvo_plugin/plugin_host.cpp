#include "plugin_host.hpp"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>

#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/thread_access.hpp"
#include "ruvo/plugin_framework/framework.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/rt_instance_script.hpp"

namespace ruvo_plugin_host {

namespace {

// Shared by the owner and the worker; the owner keeps it alive while the worker may run.
struct job_state {
    std::function<void()> job;
    std::mutex mutex;
    std::condition_variable left_signal;
    // The worker has left the job, by returning or by unwinding. Atomic rather than guarded by
    // the mutex: a cancelled worker sets it while unwinding, where ThreadSanitizer does not
    // follow lock ownership reliably.
    std::atomic<bool> left{false};
    std::exception_ptr error;
};

// Tells the owner that the worker left the job; runs on a cancellation's unwinding too.
class leave_notice {
public:
    explicit leave_notice(job_state& state) : state_(state) {}
    ~leave_notice() {
        state_.left.store(true, std::memory_order_release);
        // Taking the lock once orders this against a waiter between its check and its wait.
        { std::lock_guard lock(state_.mutex); }
        state_.left_signal.notify_all();
    }
    leave_notice(const leave_notice&) = delete;
    leave_notice& operator=(const leave_notice&) = delete;

private:
    job_state& state_;
};

// The cancellation unwind carries no exception object, so binding it to the handler's
// reference is (harmlessly) a null reference; the sanitizer's check for that is off here.
__attribute__((no_sanitize("null"))) void* job_body(void* argument) {
    auto& state = *static_cast<job_state*>(argument);
    leave_notice notice(state);
    try {
        state.job();
    } catch (abi::__forced_unwind&) {
        throw;  // a cancellation must unwind the thread
    } catch (...) {
        std::lock_guard lock(state.mutex);
        state.error = std::current_exception();
    }
    return nullptr;
}

bool wait_left(job_state& state, std::uint32_t limit_ms) {
    std::unique_lock lock(state.mutex);
    return state.left_signal.wait_for(lock, std::chrono::milliseconds(limit_ms), [&state] {
        return state.left.load(std::memory_order_acquire);
    });
}

}  // namespace

struct abandonable_worker::impl {
    std::shared_ptr<job_state> state = std::make_shared<job_state>();
    std::unique_ptr<ruvo_plugin::thread_access> thread;
};

abandonable_worker::abandonable_worker() : impl_(std::make_unique<impl>()) {}

abandonable_worker::~abandonable_worker() = default;

bool abandonable_worker::run(std::function<void()> job, std::uint32_t limit_ms) {
    impl_->state->job = std::move(job);
    impl_->thread = std::make_unique<ruvo_plugin::thread_access>(&job_body);
    impl_->thread->start_thread(impl_->state.get());
    return wait_left(*impl_->state, limit_ms);
}

bool abandonable_worker::wait(std::uint32_t limit_ms) {
    if (!impl_->thread) {
        return true;
    }
    return wait_left(*impl_->state, limit_ms);
}

bool abandonable_worker::abandon(std::uint32_t grace_ms, std::uint32_t unwind_ms) {
    if (!impl_->thread) {
        return true;
    }
    impl_->thread->kill_thread(grace_ms);
    return wait_left(*impl_->state, unwind_ms);
}

std::exception_ptr abandonable_worker::error() const {
    std::lock_guard lock(impl_->state->mutex);
    return impl_->state->error;
}

void split_plugin_path(const std::string& path, std::string& folder, std::string& file_name) {
    std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
    std::string text = absolute.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    const std::size_t slash = text.rfind('/');
    folder = text.substr(0, slash + 1);
    file_name = text.substr(slash + 1);
}

created_plugin create_plugin(const u16string& folder, const u16string& file_name,
                             plugin_family_filter family) {
    ruvo_plugin::setup_ruvo_plugin_instance_factory factory(family);
    // Every run is a process of its own: without the kept checks each would start the
    // interpreter twice.
    if (const std::filesystem::path cache = ruvo_plugin::paths::cache_folder(); !cache.empty()) {
        factory.set_syntax_check_cache_file(cache / SYNTAX_CHECK_CACHE_FILE_NAME);
    }
    created_plugin result;
    result.instance = factory.create_instance(folder, file_name);
    if (!result.instance) {
        result.load_errors = factory.get_load_error_messages();
    }
    return result;
}

std::unique_ptr<ruvo_plugin::module_thread_access> describe_plugin(
    const std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance>& instance) {
    if (dynamic_cast<const ruvo_plugin::ruvo_rt_plugin_instance*>(instance.get()) != nullptr) {
        return ruvo_plugin::rt_plugin_framework::get_instance().create_module_thread_access(
            instance);
    }
    return ruvo_plugin::direct_plugin_framework::get_instance().create_module_thread_access(
        instance);
}

bool set_script_limit(ruvo_plugin::abstract_ruvo_plugin_instance& instance,
                      std::uint32_t limit_ms) {
    const int passes = static_cast<int>((static_cast<std::uint64_t>(limit_ms) + 99) / 100);
    if (auto* script = dynamic_cast<ruvo_plugin::ruvo_plugin_instance_script*>(&instance)) {
        script->set_run_pass_limit(passes);
        return true;
    }
    if (auto* script = dynamic_cast<ruvo_plugin::ruvo_rtplugin_instance_script*>(&instance)) {
        script->set_run_pass_limit(passes);
        return true;
    }
    return false;
}

}  // namespace ruvo_plugin_host
