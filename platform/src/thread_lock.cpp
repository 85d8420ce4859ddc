#include "ruvo/platform/thread_lock.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace ruvo_plugin {

namespace {
constexpr int kLockAttempts = 300;
constexpr int kLockIntervalMs = 100;
}  // namespace

struct thread_lock::impl {
    pthread_mutex_t mutex;
    // Atomic because the destructor may run on a thread that never held the lock.
    std::atomic<bool> locked{false};
    int attempts = kLockAttempts;
    int interval_ms = kLockIntervalMs;

    // The holder, so that an unlock by any other thread is refused before it reaches (and
    // corrupts) the mutex.
    std::atomic<std::thread::id> owner{};

    impl() {
        if (pthread_mutex_init(&mutex, nullptr) != 0) {
            throw std::runtime_error("thread_lock::impl::impl() call error");
        }
    }
    ~impl() { pthread_mutex_destroy(&mutex); }
    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;
};

thread_lock::thread_lock() : impl_(std::make_unique<impl>()) {}

thread_lock::~thread_lock() {
    if (impl_->locked) {
        try {
            unlock();
        } catch (const std::runtime_error&) {
            // Held by another thread; nothing sensible is left to do at destruction.
        }
    }
}

void thread_lock::lock() {
    for (int attempt = 1; attempt <= impl_->attempts; ++attempt) {
        if (pthread_mutex_trylock(&impl_->mutex) == 0) {
            impl_->owner = std::this_thread::get_id();
            impl_->locked = true;
            return;
        }
        if (attempt < impl_->attempts) {
            std::this_thread::sleep_for(std::chrono::milliseconds(impl_->interval_ms));
        }
    }
    throw std::runtime_error("thread_lock::lock() call error");
}

void thread_lock::unlock() {
    const std::thread::id self = std::this_thread::get_id();
    if (impl_->owner.load() != self) {
        throw std::runtime_error("thread_lock::unlock() call error");
    }
    impl_->locked = false;
    impl_->owner = std::thread::id();
    if (pthread_mutex_unlock(&impl_->mutex) != 0) {
        impl_->owner = self;
        impl_->locked = true;
        throw std::runtime_error("thread_lock::unlock() call error");
    }
}

void thread_lock::set_wait_limits(int attempts, int interval_ms) {
    impl_->attempts = attempts > 0 ? attempts : 1;
    impl_->interval_ms = interval_ms > 0 ? interval_ms : 0;
}

}  // namespace ruvo_plugin
