/*
 * Provides a recursive mutex wrapper and an event built from a condition variable guarded by that
 * mutex, with manual or automatic reset. MUTEX either creates its own pthread mutex or, for a
 * nonzero object key, borrows one from the mutex manager so several objects share one lock.
 * signal_event takes its MUTEX for every state change: set_signal raises or clears a flag and
 * bumps a counter. wait_signal returns at once on a raised flag, or else blocks on the condition
 * until the counter moves or a monotonic deadline passes. Auto-reset events clear the flag after
 * each successful wait.
 */
#include "ruvo/platform/signal_event.hpp"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "ruvo/platform/log_writer.hpp"
#include "ruvo/platform/mutex_manager.hpp"

namespace ruvo_plugin {

// ---------------------------------------------------------------------------------------------
// MUTEX

struct MUTEX::impl {
    pthread_mutex_t* mutex = nullptr;
    long object_key = 0;
};

MUTEX::MUTEX(long object_key) : impl_(std::make_unique<impl>()) {
    impl_->object_key = object_key;
    if (object_key != 0) {
        // Borrowed; throws for a key nobody registered.
        impl_->mutex =
            ruvo::mac_common::mutex_manager::get_instance().get_mutex_for_object(object_key);
        return;
    }
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        throw std::runtime_error("MUTEX::MUTEX() : fault.");
    }
    auto* mutex = new pthread_mutex_t;
    // Recursive, so a thread that already holds the lock can take it again without deadlocking;
    // each lock still needs its own unlock.
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) {
        rc = pthread_mutex_init(mutex, &attr);
    }
    // The attribute is destroyed on both paths, so only the mutex itself needs cleanup on failure.
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete mutex;
        throw std::runtime_error("MUTEX::MUTEX() : fault.");
    }
    impl_->mutex = mutex;
}

MUTEX::~MUTEX() {
    // A nonzero key means the mutex came from the manager, so it is neither destroyed nor freed
    // here.
    if (impl_->object_key != 0 || impl_->mutex == nullptr) {
        return;
    }
    if (pthread_mutex_destroy(impl_->mutex) != 0) {
        // Still held somewhere: freeing it would leave the holder with a dangling mutex.
        ruvo_logToFile_always("RUVO30", nullptr, "~MUTEX:pthread_mutex_destroy failed");
        return;
    }
    delete impl_->mutex;
}

void MUTEX::lock() {
    const int rc = pthread_mutex_lock(impl_->mutex);
    if (rc != 0) {
        ruvo_logToFile_always("RUVO30", nullptr, "ruvo_plugin::MUTEX::lock() error[%d]", rc);
        throw std::runtime_error("MUTEX::lock() call error");
    }
}

void MUTEX::unlock() {
    pthread_mutex_unlock(impl_->mutex);
}

pthread_mutex_t* MUTEX::native_handle() {
    return impl_->mutex;
}

// ---------------------------------------------------------------------------------------------
// signal_event

namespace {

// Holds the event's mutex; also releases it when a cancelled waiter unwinds out of the wait.
class mutex_hold {
public:
    explicit mutex_hold(MUTEX& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~mutex_hold() { mutex_.unlock(); }
    mutex_hold(const mutex_hold&) = delete;
    mutex_hold& operator=(const mutex_hold&) = delete;

private:
    MUTEX& mutex_;
};

// Adds a millisecond span to the monotonic clock and carries nanosecond overflow into seconds;
// e.g. ms = 1500 at tv_nsec 700000000 adds one second and gives 1200000000 ns, which is normalized
// to two seconds and 200000000 ns.
timespec deadline_after(std::uint32_t ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
    deadline.tv_nsec = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

struct signal_event::impl {
    pthread_cond_t condition;
    bool signalled = false;
    MUTEX mutex;
    bool manual_reset;
    // Counts set_signal(true) calls. A waiter that wakes without the count having moved was
    // woken spuriously and waits on, so only a real signal ends a wait early.
    std::uint64_t signal_count = 0;

    impl(bool manual, long object_key) : mutex(object_key), manual_reset(manual) {
        // Relative timeouts are measured on the monotonic clock, immune to clock changes.
        pthread_condattr_t attr;
        int rc = pthread_condattr_init(&attr);
        if (rc == 0) {
            rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
            if (rc == 0) {
                rc = pthread_cond_init(&condition, &attr);
            }
            pthread_condattr_destroy(&attr);
        }
        if (rc != 0) {
            throw std::runtime_error("signal_event::impl::impl() : fault.");
        }
    }
    ~impl() { pthread_cond_destroy(&condition); }
    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;
};

signal_event::signal_event(bool manual_reset, long object_key)
    : impl_(std::make_unique<impl>(manual_reset, object_key)) {}

signal_event::~signal_event() = default;

void signal_event::set_signal(bool on) {
    mutex_hold hold(impl_->mutex);
    if (on) {
        // Order inside the lock does not matter, because a woken waiter cannot see the state until
        // this hold is released.
        pthread_cond_signal(&impl_->condition);
        impl_->signalled = true;
        ++impl_->signal_count;
    } else {
        impl_->signalled = false;
    }
}

bool signal_event::wait_signal(std::uint32_t timeout_ms) {
    mutex_hold hold(impl_->mutex);
    // A flag that is already raised satisfies the wait without blocking; an auto-reset event
    // consumes it, so the next waiter blocks.
    if (impl_->signalled) {
        if (!impl_->manual_reset) {
            impl_->signalled = false;
        }
        return true;
    }
    const std::uint64_t count_at_start = impl_->signal_count;
    const bool unlimited = timeout_ms == RUVO_WAIT_INFINITE;
    // The deadline is fixed once before the loop, so spurious wakeups do not extend the total
    // wait.
    const timespec deadline = unlimited ? timespec{} : deadline_after(timeout_ms);
    pthread_mutex_t* native = impl_->mutex.native_handle();
    while (impl_->signal_count == count_at_start) {
        const int rc = unlimited ? pthread_cond_wait(&impl_->condition, native)
                                 : pthread_cond_timedwait(&impl_->condition, native, &deadline);
        // A nonzero result ends the wait as a failure only if no signal arrived meanwhile; a
        // signal that raced the timeout still counts as success.
        if (rc != 0 && impl_->signal_count == count_at_start) {
            return false;  // timed out
        }
    }
    if (!impl_->manual_reset) {
        impl_->signalled = false;
    }
    return true;
}

}  // namespace ruvo_plugin
