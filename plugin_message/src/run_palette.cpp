#include "ruvo/plugin_message/run_palette.hpp"

#include <cxxabi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ruvo/platform/process_message.hpp"
#include "ruvo/platform/signal_event.hpp"
#include "ruvo/platform/thread_access.hpp"
#include "ruvo/platform/thread_lock.hpp"
#include "text_limits.hpp"

using ruvo_plugin_message_detail::copy_text;
using ruvo_plugin_message_detail::guarded;
using ruvo_plugin_message_detail::take_text;

namespace {

constexpr std::int32_t CODE_SENT = 0;
constexpr std::int32_t CODE_NOT_SENT = 3;

constexpr std::uint32_t SEND_MESSAGE_LIMIT = 10240;
constexpr std::uint32_t RUVO_PLUGIN_PALETTE_DELIVERY_LIMIT_MS = 30000;
constexpr std::uint32_t WORKER_KILL_TIMEOUT_MS = 100;

constexpr const char* RUVO_PLUGIN_MESSAGE_PALETTE_SEND = "ruvo plugin message : palette send";

// The notification's number is looked up once per process.
int palette_send_message_number() {
    static const int number =
        ruvo_plugin::utility::register_window_message(RUVO_PLUGIN_MESSAGE_PALETTE_SEND);
    return number;
}

// One request on its way to the observer. The worker shares ownership of it, so a worker that
// was given up on (still running, or unwinding after cancellation) touches neither the palette
// nor a later request, and cannot signal a later request's wait.
struct delivery {
    delivery(ruvo_plugin_palette_observer observer_, const ruvo_plugin_request_data& request_)
        : observer(observer_), request(request_) {}

    const ruvo_plugin_palette_observer observer;
    const ruvo_plugin_request_data request;
    ruvo_plugin::signal_event done{true};
};

// A cancellation unwinds with no exception object, so its handler binds a null reference; the
// sanitizer's check for that is off here.
__attribute__((no_sanitize("null"))) void* deliver_request(void* argument) {
    // The argument is a heap copy of the owner's shared pointer; take it over at once.
    std::shared_ptr<delivery> job;
    {
        std::unique_ptr<std::shared_ptr<delivery>> handoff(
            static_cast<std::shared_ptr<delivery>*>(argument));
        job = std::move(*handoff);
    }
    try {
        try {
            job->observer(job->request);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // An observer that fails has finished with its request all the same.
        }
        job->done.set_signal(true);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Nothing may leave the worker; the owner's wait then simply runs out.
    }
    return nullptr;
}

}  // namespace

class plugin_run_palette_impl {
public:
    plugin_run_palette_impl(std::uint64_t window_handle_, std::int32_t value_)
        : window_handle(window_handle_), value(value_) {}

    // Serialises set_observer and the delivery of requests.
    ruvo_plugin::thread_lock lock;
    const std::uint64_t window_handle;
    const std::int32_t value;
    // The send text has a lock of its own: an observer may send while a delivery holds `lock`.
    mutable std::mutex send_message_lock;
    std::u16string send_message;
    ruvo_plugin_palette_observer observer = nullptr;
    std::atomic<std::uint32_t> delivery_limit_ms{RUVO_PLUGIN_PALETTE_DELIVERY_LIMIT_MS};
};

ruvo_plugin_message_run_palette::ruvo_plugin_message_run_palette(std::uint64_t window_handle,
                                                                 std::int32_t value)
    : impl_(std::make_unique<plugin_run_palette_impl>(window_handle, value)) {}

ruvo_plugin_message_run_palette::~ruvo_plugin_message_run_palette() = default;

std::int32_t ruvo_plugin_message_run_palette::send_message(const char16_t* text,
                                                           std::uint32_t length) {
    return guarded([&] {
        if (length == 0) {
            return CODE_NOT_SENT;
        }
        std::u16string message = take_text(text, length, SEND_MESSAGE_LIMIT);
        const int number = palette_send_message_number();
        {
            std::lock_guard<std::mutex> guard(impl_->send_message_lock);
            impl_->send_message = std::move(message);
        }
        // From here on the text is stored, so any failure to post is "not posted".
        try {
            return ruvo_plugin::utility::post_message_to_other_process(impl_->window_handle, number,
                                                                       0, impl_->value)
                       ? CODE_SENT
                       : CODE_NOT_SENT;
        } catch (...) {
            return CODE_NOT_SENT;
        }
    });
}

std::uint32_t ruvo_plugin_message_run_palette::get_size_send_message() const {
    std::lock_guard<std::mutex> guard(impl_->send_message_lock);
    return static_cast<std::uint32_t>(impl_->send_message.size());
}

bool ruvo_plugin_message_run_palette::get_send_message(char16_t* buffer,
                                                       std::uint32_t buffer_length) const {
    std::lock_guard<std::mutex> guard(impl_->send_message_lock);
    return copy_text(impl_->send_message, buffer, buffer_length);
}

void ruvo_plugin_message_run_palette::set_observer(ruvo_plugin_palette_observer observer) {
    try {
        std::lock_guard<ruvo_plugin::thread_lock> guard(impl_->lock);
        impl_->observer = observer;
    } catch (...) {
        // The lock gave up (a delivery outlived its limit); the observer stays as it was.
    }
}

void ruvo_plugin_message_run_palette::set_request_data(const ruvo_plugin_request_data& request) {
    try {
        std::lock_guard<ruvo_plugin::thread_lock> guard(impl_->lock);
        if (impl_->observer == nullptr) {
            return;  // nobody listens yet: the request is dropped
        }
        auto job = std::make_shared<delivery>(impl_->observer, request);
        auto handoff = std::make_unique<std::shared_ptr<delivery>>(job);
        ruvo_plugin::thread_access worker(&deliver_request);
        worker.start_thread(handoff.release());
        if (!job->done.wait_signal(impl_->delivery_limit_ms.load())) {
            // The observer is abandoned; the caller learns nothing of it.
            worker.kill_thread(WORKER_KILL_TIMEOUT_MS);
        }
    } catch (...) {
        // Nothing leaves the library; a request that could not be delivered is dropped.
    }
}

void ruvo_plugin_message_run_palette::set_delivery_limit_ms(std::uint32_t limit_ms) {
    impl_->delivery_limit_ms.store(limit_ms);
}

// The stop flag.

class plugin_quit_flag_impl {
public:
    ruvo_plugin::thread_lock lock;
    // Atomic so that the flag stays usable should the lock ever give up.
    std::atomic<bool> flag{false};
};

ruvo_plugin_message_quit_flag::ruvo_plugin_message_quit_flag()
    : impl_(std::make_unique<plugin_quit_flag_impl>()) {}

ruvo_plugin_message_quit_flag::~ruvo_plugin_message_quit_flag() = default;

void ruvo_plugin_message_quit_flag::set_flag(bool value) {
    try {
        std::lock_guard<ruvo_plugin::thread_lock> guard(impl_->lock);
        impl_->flag.store(value);
    } catch (...) {
        impl_->flag.store(value);
    }
}

bool ruvo_plugin_message_quit_flag::get_flag() const {
    try {
        std::lock_guard<ruvo_plugin::thread_lock> guard(impl_->lock);
        return impl_->flag.load();
    } catch (...) {
        return impl_->flag.load();
    }
}
