#pragma once
// Non-recursive lock between threads with a bounded wait (300 tries, 100 ms apart).
// Satisfies BasicLockable, so std::lock_guard<thread_lock> works.

#include <memory>

namespace ruvo_plugin {

class thread_lock {
public:
    thread_lock();  // throws "thread_lock::impl::impl() call error"
    ~thread_lock();
    thread_lock(const thread_lock&) = delete;
    thread_lock& operator=(const thread_lock&) = delete;

    void lock();    // throws "thread_lock::lock() call error" after about 30 s
    void unlock();  // throws "thread_lock::unlock() call error"

    // Number of tries and pause between them; the defaults are 300 and 100 ms. Tests shorten
    // them to reach the failure path without waiting 30 seconds.
    void set_wait_limits(int attempts, int interval_ms);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
