#pragma once
// A detached worker thread parked behind a start gate, released with one argument, and
// abandoned by cancellation when it does not finish in time. Hosts run plug-in code through
// abandonable_worker, built on this; the rules for code on a worker that may be cancelled are
// in abandonable_worker.hpp.

#include <cstdint>
#include <memory>

namespace ruvo_plugin {

// The constructor, start_thread, kill_thread, wait_done and the destructor belong to one
// owner thread: the start gate is a mutex that this thread holds until it releases the worker.
class thread_access {
public:
    using thread_function = void* (*)(void*);

    explicit thread_access(thread_function function);
    ~thread_access();  // kill_thread with the kill timeout (5000 ms)
    thread_access(const thread_access&) = delete;
    thread_access& operator=(const thread_access&) = delete;

    // Releases the worker into the function with argument; later calls do nothing.
    void start_thread(void* argument);
    // The same, and `keep_alive` is held until both the owner and the worker are done, so the
    // argument may point into it even after the owner has abandoned the worker.
    void start_thread(void* argument, std::shared_ptr<void> keep_alive);
    // Waits up to timeout_ms for the function to return, then cancels the worker at its next
    // cancellation point. A worker never started ends without calling the function.
    void kill_thread(std::uint32_t timeout_ms);

    // Waits at most timeout_ms for the thread function to return; true when it did (or was
    // skipped by a kill); false at once for a worker never released. After true, kill_thread
    // and the destructor return at once.
    bool wait_done(std::uint32_t timeout_ms);

private:
    struct impl;
    std::shared_ptr<impl> impl_;  // the detached worker keeps it alive past the owner
};

}  // namespace ruvo_plugin

namespace ruvo_plugin::utility {

class timeout_timer {
public:
    explicit timeout_timer(int timeout_ms);
    ~timeout_timer();
    timeout_timer(const timeout_timer&) = delete;
    timeout_timer& operator=(const timeout_timer&) = delete;

    bool is_timeout() const;  // throws "timeout_timer::is_timeout() fault." if the clock went back

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

void sleep(int ms);

}  // namespace ruvo_plugin::utility
