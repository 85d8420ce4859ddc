#include "ruvo/platform/abandonable_worker.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ruvo/platform/thread_access.hpp"

namespace ruvo_plugin {

namespace {

// Shared by the owner and the worker; the worker's thread keeps it alive as long as it runs.
struct job_state {
    std::function<void()> job;
    std::mutex mutex;
    std::condition_variable left_signal;
    // The worker has left the job, by returning, throwing or unwinding. Atomic rather than
    // guarded by the mutex: a cancelled worker sets it while unwinding, where ThreadSanitizer
    // does not follow lock ownership reliably.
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

void* job_body(void* argument) {
    auto& state = *static_cast<job_state*>(argument);
    leave_notice notice(state);
    catch_all_but_cancellation([&state] { state.job(); },
                               [&state] {
                                   std::lock_guard lock(state.mutex);
                                   state.error = std::current_exception();
                               });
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
    std::unique_ptr<thread_access> thread;
};

abandonable_worker::abandonable_worker() : impl_(std::make_unique<impl>()) {}

abandonable_worker::~abandonable_worker() = default;

bool abandonable_worker::run(std::function<void()> job, std::uint32_t limit_ms) {
    if (impl_->thread) {
        return wait_left(*impl_->state, limit_ms);  // one job per worker
    }
    impl_->state->job = std::move(job);
    impl_->thread = std::make_unique<thread_access>(&job_body);
    impl_->thread->start_thread(impl_->state.get(), impl_->state);
    return wait_left(*impl_->state, limit_ms);
}

bool abandonable_worker::wait(std::uint32_t limit_ms) {
    return !impl_->thread || wait_left(*impl_->state, limit_ms);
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

}  // namespace ruvo_plugin
