#pragma once
// An in-process recursive mutex that throws on failure, and an auto- or manual-reset event.

#include <pthread.h>

#include <cstdint>
#include <memory>

namespace ruvo_plugin {

class MUTEX {
public:
    explicit MUTEX(long object_key = 0);  // throws "MUTEX::MUTEX() : fault."
    ~MUTEX();
    MUTEX(const MUTEX&) = delete;
    MUTEX& operator=(const MUTEX&) = delete;

    void lock();  // throws "MUTEX::lock() call error"
    void unlock();
    pthread_mutex_t* native_handle();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

inline constexpr std::uint32_t RUVO_WAIT_INFINITE = 0xFFFFFFFFu;

class signal_event {
public:
    signal_event(bool manual_reset,
                 long object_key = 0);  // throws "signal_event::impl::impl() : fault."
    ~signal_event();
    signal_event(const signal_event&) = delete;
    signal_event& operator=(const signal_event&) = delete;

    void set_signal(bool on);
    // Waits up to timeout_ms (RUVO_WAIT_INFINITE: no limit); true when signalled.
    bool wait_signal(std::uint32_t timeout_ms);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
