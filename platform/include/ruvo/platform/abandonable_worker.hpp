#pragma once
// Running plug-in code on a worker thread that its host may abandon, and the rules every piece
// of code that can run on such a worker keeps. This header is the one place for them.
//
// Invariants
//
// 1. Plug-in code can hang, so a host that waits for it runs it on a worker (thread_access,
//    wrapped by abandonable_worker) and gives up after a limit: it waits a grace period for the
//    job to end by itself, then cancels the thread (deferred cancellation) and goes on.
// 2. Ownership. Everything a job can reach is owned jointly by the host and the worker (the
//    job holds shared pointers); the last of the two frees it. A host that abandoned a job never
//    frees or reuses what the job can reach, and starts no second job on the same plug-in state
//    before the first has left (abandonable_worker::wait).
// 3. Cancellation acts only while the job runs: the worker's own bookkeeping before and after
//    it (the start gate, the done signal, the leave notice) runs with cancellation disabled and
//    always completes.
// 4. A cancelled worker unwinds with abi::__forced_unwind. No frame on its way may be noexcept
//    and no catch (...) may swallow it, or the process ends with "terminate called without an
//    active exception". Code that catches everything and can run on a worker does so through
//    catch_all_but_cancellation.
// 5. Library code that cannot be unwound in the middle (a bus connection, a logging core with
//    its own locks) runs under cancellation_off: a cancel that arrives meanwhile waits until the
//    call has returned and acts at the next cancellation point after it.
// 6. Sanitizers. The forced unwind carries no exception object, so its handler binds a null
//    reference: the handler's function has UBSan's null check off. The unwind starts inside the
//    C library, without AddressSanitizer's hook for frames left by a throw, so the stack marks
//    of the abandoned frames stay behind and would trip the next checked access there: the
//    handler clears them (below the handler, from the thread's stack bottom noted when the
//    worker started) before it rethrows.
// 7. A job that could not be got back (abandon() false) may still hold locks or be inside the
//    plug-in: a host in that state ends its process without tearing anything down.

#include <cxxabi.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define RUVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUVO_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef RUVO_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace ruvo_plugin {

namespace worker_detail {

#ifdef RUVO_ADDRESS_SANITIZER
inline thread_local char* stack_bottom = nullptr;
#endif

// Notes where the calling worker's stack ends; thread_access calls it as each worker starts.
inline void note_worker_stack() {
#ifdef RUVO_ADDRESS_SANITIZER
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        stack_bottom = static_cast<char*>(low);
    }
    pthread_attr_destroy(&attributes);
#endif
}

// Clears the stack marks below the caller's frame: the frames a cancellation abandoned.
__attribute__((no_sanitize_address, noinline)) inline void forget_unwound_frames() {
#ifdef RUVO_ADDRESS_SANITIZER
    char* const here = static_cast<char*>(__builtin_frame_address(0));
    if (stack_bottom != nullptr && stack_bottom < here) {
        __asan_unpoison_memory_region(stack_bottom, static_cast<std::size_t>(here - stack_bottom));
    }
#endif
}

}  // namespace worker_detail

// Runs `call` and returns its result; anything it throws becomes `on_failure()`, except a
// thread cancellation, which goes on unwinding.
template <typename Call, typename OnFailure>
__attribute__((no_sanitize("null"))) auto catch_all_but_cancellation(Call&& call,
                                                                     OnFailure&& on_failure)
    -> decltype(std::forward<Call>(call)()) {
    try {
        return std::forward<Call>(call)();
    } catch (abi::__forced_unwind&) {
        worker_detail::forget_unwound_frames();
        throw;
    } catch (...) {
        return std::forward<OnFailure>(on_failure)();
    }
}

// Cancellation disabled for the object's scope, then back as it was.
class cancellation_off {
public:
    cancellation_off() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~cancellation_off() {
        int ignored = 0;
        pthread_setcancelstate(previous_, &ignored);
    }
    cancellation_off(const cancellation_off&) = delete;
    cancellation_off& operator=(const cancellation_off&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

// One job on a worker thread that may be abandoned. Owned and used by one thread.
class abandonable_worker {
public:
    abandonable_worker();
    // A job that has not left is abandoned: 5000 ms of grace, then cancellation.
    ~abandonable_worker();
    abandonable_worker(const abandonable_worker&) = delete;
    abandonable_worker& operator=(const abandonable_worker&) = delete;

    // Starts `job` on a fresh worker and waits at most `limit_ms` for it to end. True when it
    // returned or threw (error() tells which); false when it still runs. One job per worker.
    bool run(std::function<void()> job, std::uint32_t limit_ms);

    // Waits at most `limit_ms` more for the job to leave: by returning, by throwing or, after
    // abandon(), by unwinding. True when it has.
    bool wait(std::uint32_t limit_ms);

    // Gives the job up: waits `grace_ms` for it to end by itself (a plug-in that polls its quit
    // flag), then cancels the worker and waits at most `unwind_ms` for it to leave. True when
    // it has left; false when it is still inside code that holds off cancellation.
    bool abandon(std::uint32_t grace_ms, std::uint32_t unwind_ms);

    // What the job threw, once it has left; null when it returned or was cancelled.
    std::exception_ptr error() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
