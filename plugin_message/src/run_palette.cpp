#include "ruvo/plugin_message/run_palette.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/platform/process_message.hpp"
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
        // From here on the text is stored, so any failure to post is "not posted". The bus
        // connection cannot be unwound halfway: a host that cancels this thread meanwhile (its
        // observer ran past the delivery limit) has it stop right after the post instead.
        ruvo_plugin::cancellation_off whole_post;
        return ruvo_plugin::catch_all_but_cancellation(
            [&] {
                return ruvo_plugin::utility::post_message_to_other_process(impl_->window_handle,
                                                                           number, 0, impl_->value)
                           ? CODE_SENT
                           : CODE_NOT_SENT;
            },
            [] { return CODE_NOT_SENT; });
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
    // The lock may give up (a delivery outlived its limit); the observer then stays as it was.
    ruvo_plugin::catch_all_but_cancellation(
        [&] {
            std::lock_guard<ruvo_plugin::thread_lock> guard(impl_->lock);
            impl_->observer = observer;
        },
        [] {});
}

void ruvo_plugin_message_run_palette::set_request_data(const ruvo_plugin_request_data& request) {
    // Nothing leaves the library; a request that could not be delivered is dropped.
    ruvo_plugin::catch_all_but_cancellation(
        [&] {
            std::lock_guard<ruvo_plugin::thread_lock> guard(impl_->lock);
            const ruvo_plugin_palette_observer observer = impl_->observer;
            if (observer == nullptr) {
                return;  // nobody listens yet: the request is dropped
            }
            // The job keeps its own copy of the request, so an abandoned observer touches
            // nothing of the palette's or of a later request's.
            ruvo_plugin::abandonable_worker worker;
            if (!worker.run([observer, request] { observer(request); },
                            impl_->delivery_limit_ms.load())) {
                // The observer is abandoned; the caller learns nothing of it. What it threw
                // when it did finish is dropped too: it has finished with its request.
                worker.abandon(WORKER_KILL_TIMEOUT_MS, 0);
            }
        },
        [] {});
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
    ruvo_plugin::catch_all_but_cancellation(
        [&] {
            std::lock_guard<ruvo_plugin::thread_lock> guard(impl_->lock);
            impl_->flag.store(value);
        },
        [&] { impl_->flag.store(value); });
}

bool ruvo_plugin_message_quit_flag::get_flag() const {
    return ruvo_plugin::catch_all_but_cancellation(
        [&] {
            std::lock_guard<ruvo_plugin::thread_lock> guard(impl_->lock);
            return impl_->flag.load();
        },
        [&] { return impl_->flag.load(); });
}
