#include "ruvo/platform/critical_section.hpp"

#include <pthread.h>

#include <atomic>

class RvCriticalSectionImpl {
public:
    pthread_mutex_t* mutex = nullptr;  // null when it could not be made: no locking at all
    // Set on the first entry and never cleared, so every Leave after it unlocks once. Atomic
    // because a thread may test it while another enters.
    std::atomic<bool> entered{false};
};

RvCriticalSection::RvCriticalSection() : impl(std::make_unique<RvCriticalSectionImpl>()) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return;
    }
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0) {
        auto* mutex = new pthread_mutex_t;
        if (pthread_mutex_init(mutex, &attr) == 0) {
            impl->mutex = mutex;
        } else {
            delete mutex;
        }
    }
    pthread_mutexattr_destroy(&attr);
}

RvCriticalSection::~RvCriticalSection() {
    pthread_mutex_t* mutex = impl->mutex;
    if (mutex == nullptr) {
        return;
    }
    // Wait for a thread that is still inside before the mutex goes away.
    pthread_mutex_lock(mutex);
    impl->mutex = nullptr;
    pthread_mutex_unlock(mutex);
    if (pthread_mutex_destroy(mutex) == 0) {
        delete mutex;
    }
}

void RvCriticalSection::Leave() {
    if (impl->mutex != nullptr && impl->entered.load()) {
        pthread_mutex_unlock(impl->mutex);
    }
}

RvCriticalSectionLock::RvCriticalSectionLock(RvCriticalSection& section) : section_(section) {
    if (section_.impl->mutex != nullptr) {
        pthread_mutex_lock(section_.impl->mutex);
        section_.impl->entered.store(true);
    }
}

RvCriticalSectionLock::~RvCriticalSectionLock() {
    section_.Leave();
}
