#include "ruvo/platform/thread_access.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/platform/signal_event.hpp"

namespace ruvo_plugin {

namespace {

constexpr std::uint32_t kKillTimeoutMs = 5000;

// The start gate: a plain, non-recursive mutex that the owner holds until the worker may go.
class RvNonRecursiveCriticalSection {
public:
    RvNonRecursiveCriticalSection() {
        auto* mutex = new pthread_mutex_t;
        if (pthread_mutex_init(mutex, nullptr) == 0) {
            mutex_ = mutex;
        } else {
            delete mutex;
        }
    }
    virtual ~RvNonRecursiveCriticalSection() {
        pthread_mutex_t* mutex = mutex_;
        if (mutex == nullptr) {
            return;
        }
        pthread_mutex_lock(mutex);
        mutex_ = nullptr;
        pthread_mutex_unlock(mutex);
        if (pthread_mutex_destroy(mutex) == 0) {
            delete mutex;
        }
    }
    RvNonRecursiveCriticalSection(const RvNonRecursiveCriticalSection&) = delete;
    RvNonRecursiveCriticalSection& operator=(const RvNonRecursiveCriticalSection&) = delete;

    bool valid() const { return mutex_ != nullptr; }
    void enter() { pthread_mutex_lock(mutex_); }
    void leave() { pthread_mutex_unlock(mutex_); }

private:
    pthread_mutex_t* mutex_ = nullptr;
};

// Where the worker stands, as far as cancelling it is concerned.
enum class worker_phase { before_function, in_function, after_function };

}  // namespace

struct thread_access::impl {
    pthread_t handle{};
    thread_function function;
    void* argument = nullptr;
    std::shared_ptr<void> keep_alive;  // released with the impl, after owner and worker
    signal_event done{false, 0};
    bool running = false;  // owner only
    std::uint32_t kill_timeout = kKillTimeoutMs;
    RvNonRecursiveCriticalSection gate;
    std::atomic<bool> kill_requested{false};
    std::atomic<bool> gate_passed{false};
    std::atomic<bool> ready{false};
    std::atomic<std::uint32_t> thread_id{0};
    bool created = false;

    // Owner only: the gate was unlocked once, by start_thread or kill_thread.
    bool gate_opened = false;
    // Sticky form of done, so that a consumed (auto-reset) signal is not waited for again.
    std::atomic<bool> finished{false};
    // Decides between cancelling and skipping without racing the worker's own exit: the
    // worker is only cancelled while it is inside the function, so its thread still exists.
    std::mutex phase_lock;
    worker_phase phase = worker_phase::before_function;

    explicit impl(thread_function f) : function(f) {}

    static void* entry(void* parameter);
    void run();
    void call_function();
};

namespace {

// Unlocks the gate when the worker leaves, also when it unwinds from a cancellation.
class gate_release {
public:
    explicit gate_release(RvNonRecursiveCriticalSection& gate) : gate_(gate) {}
    ~gate_release() { gate_.leave(); }
    gate_release(const gate_release&) = delete;
    gate_release& operator=(const gate_release&) = delete;

private:
    RvNonRecursiveCriticalSection& gate_;
};

}  // namespace

void* thread_access::impl::entry(void* parameter) {
    // The worker shares the impl so that it stays valid after the owner has gone.
    std::shared_ptr<impl> self;
    {
        auto* passed = static_cast<std::shared_ptr<impl>*>(parameter);
        self = std::move(*passed);
        delete passed;
    }
    self->run();
    return nullptr;
}

void thread_access::impl::call_function() {
    // An escaping exception would terminate the process; it counts as a return. A cancellation
    // goes on to end the thread.
    catch_all_but_cancellation([this] { function(argument); }, [] {});
}

void thread_access::impl::run() {
    int ignored = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    thread_id.store(static_cast<std::uint32_t>(gettid()));
    worker_detail::note_worker_stack();
    ready.store(true);

    gate.enter();
    gate_release release(gate);
    gate_passed.store(true);

    bool skip = false;
    {
        std::lock_guard<std::mutex> hold(phase_lock);
        skip = kill_requested.load();
        phase = skip ? worker_phase::after_function : worker_phase::in_function;
    }
    if (!skip) {
        pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &ignored);
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
        call_function();
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
        std::lock_guard<std::mutex> hold(phase_lock);
        phase = worker_phase::after_function;
    }
    finished.store(true);
    done.set_signal(true);
}

thread_access::thread_access(thread_function function) : impl_(std::make_shared<impl>(function)) {
    if (!impl_->gate.valid()) {
        // Without a gate the worker could run before it has its argument: no thread.
        return;
    }
    impl_->gate.enter();

    auto* passed = new std::shared_ptr<impl>(impl_);
    if (pthread_create(&impl_->handle, nullptr, &impl::entry, passed) != 0) {
        delete passed;
        impl_->gate.leave();
        return;
    }
    impl_->created = true;
    pthread_detach(impl_->handle);
    while (!impl_->ready.load()) {
        sched_yield();
    }
}

thread_access::~thread_access() {
    kill_thread(impl_->kill_timeout);
}

void thread_access::start_thread(void* argument) {
    start_thread(argument, nullptr);
}

void thread_access::start_thread(void* argument, std::shared_ptr<void> keep_alive) {
    if (!impl_->created || impl_->gate_opened) {
        return;
    }
    impl_->argument = argument;
    impl_->keep_alive = std::move(keep_alive);
    impl_->gate_opened = true;
    impl_->gate.leave();
    impl_->running = true;
}

void thread_access::kill_thread(std::uint32_t timeout_ms) {
    if (!impl_->created) {
        return;
    }
    if (!impl_->running) {
        if (impl_->gate_opened || impl_->gate_passed.load()) {
            // Released already: an earlier kill, or its function, ended the worker's part.
            return;
        }
        // Still parked: let it through the gate to end without calling the function.
        impl_->kill_requested.store(true);
        impl_->gate_opened = true;
        impl_->gate.leave();
    }
    if (impl_->finished.load() || impl_->done.wait_signal(timeout_ms)) {
        impl_->running = false;
        return;
    }
    std::lock_guard<std::mutex> hold(impl_->phase_lock);
    switch (impl_->phase) {
        case worker_phase::in_function:
            if (pthread_cancel(impl_->handle) == 0) {
                impl_->running = false;
            }
            break;
        case worker_phase::before_function:
            // Released but not yet through the gate: make it skip the function.
            impl_->kill_requested.store(true);
            impl_->running = false;
            break;
        case worker_phase::after_function:
            impl_->running = false;
            break;
    }
}

bool thread_access::wait_done(std::uint32_t timeout_ms) {
    if (!impl_->created || !impl_->gate_opened) {
        return false;  // nothing will ever run
    }
    if (impl_->finished.load() || impl_->done.wait_signal(timeout_ms)) {
        impl_->running = false;
        return true;
    }
    return false;
}

}  // namespace ruvo_plugin

// ---------------------------------------------------------------------------------------------
// Timers

namespace ruvo_plugin::utility {

struct timeout_timer::impl {
    int timeout_ms;
    std::chrono::steady_clock::time_point start;
};

timeout_timer::timeout_timer(int timeout_ms)
    : impl_(std::make_unique<impl>(impl{timeout_ms, std::chrono::steady_clock::now()})) {}

timeout_timer::~timeout_timer() = default;

bool timeout_timer::is_timeout() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - impl_->start)
                             .count();
    if (elapsed < 0) {
        throw std::runtime_error("timeout_timer::is_timeout() fault.");
    }
    return elapsed >= impl_->timeout_ms;
}

// A worker cancelled in here unwinds past this frame without running any code in it. Left
// instrumented, the frame's stack guard zones would stay marked after the unwind, and
// AddressSanitizer builds would then fail in the next frame that cleans up before a handler
// clears them (abandonable_worker.hpp, rule 6).
__attribute__((no_sanitize_address)) void sleep(int ms) {
    if (ms <= 0) {
        return;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // Interrupted by a signal: sleep on to the same deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace ruvo_plugin::utility
