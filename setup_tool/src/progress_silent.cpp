#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/setup_tool/progress.hpp"

namespace ruvo_plugin {

struct ruvo_plugin_progress_silent::impl {
    process_result result = process_result::failed;
    unsigned rate = 0;
    std::u16string message;
};

ruvo_plugin_progress_silent::ruvo_plugin_progress_silent() : impl_(std::make_unique<impl>()) {}
ruvo_plugin_progress_silent::~ruvo_plugin_progress_silent() = default;

void ruvo_plugin_progress_silent::process_start() {}
void ruvo_plugin_progress_silent::process_end(process_result result) {
    impl_->result = result;
}
void ruvo_plugin_progress_silent::set_progress_rate(unsigned rate) {
    impl_->rate = rate;
    send_distributed_notification(impl_->rate, impl_->message);
}
void ruvo_plugin_progress_silent::set_progress_message(const std::u16string& text) {
    impl_->message = text;
    send_distributed_notification(impl_->rate, impl_->message);
}
process_result ruvo_plugin_progress_silent::get_result() const {
    return impl_->result;
}

namespace {

struct bus_closer {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using bus_pointer = std::unique_ptr<sd_bus, bus_closer>;

// One connection per bus for the process: a run posts a signal per copied file, and a
// connection costs an authentication round trip. A bus that could not be reached is not tried
// again in this process.
struct bus_connections {
    std::mutex mutex;
    bool opened = false;
    bus_pointer session;
    bus_pointer system;
};

bus_connections& connections() {
    static bus_connections all;
    return all;
}

bus_pointer open_bus(bool system) {
    sd_bus* raw = nullptr;
    const int status = system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
    if (status < 0) {
        return nullptr;
    }
    return bus_pointer(raw);
}

// 0 once the signal is handed to the bus (or could not be built), else the bus's error.
int emit(sd_bus* bus, double progress, const std::string& phase) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_signal(bus, &raw, "/com/tessaly/UpdateHelper",
                                  kNUBRELProgressNotificationName, "Progress") < 0) {
        return 0;
    }
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> message(raw,
                                                                             sd_bus_message_unref);
    bool ok = sd_bus_message_open_container(raw, 'a', "{sv}") >= 0 &&
              sd_bus_message_append(raw, "{sv}", kNUBRELProgressInfoProgress, "d", progress) >= 0;
    if (ok && !phase.empty()) {
        ok = sd_bus_message_append(raw, "{sv}", kNUBRELProgressInfoPhase, "s", phase.c_str()) >= 0;
    }
    ok = ok && sd_bus_message_close_container(raw) >= 0;
    if (!ok) {
        return 0;
    }
    const int sent = sd_bus_send(bus, raw, nullptr);
    if (sent < 0) {
        return sent;
    }
    return std::min(sd_bus_flush(bus), 0);
}

// A session bus that refuses the connection (as a user's bus refuses root under sudo) drops
// every progress signal; the watcher would see nothing without a word, so the run says it once.
void report_refused_session_bus(int error) {
    std::fprintf(stderr,
                 "%s: the session bus refused this process (uid %u): %s; no progress signals "
                 "are sent in this run\n",
                 program_invocation_short_name, static_cast<unsigned>(::getuid()),
                 std::strerror(-error));
}

}  // namespace

void forget_progress_buses_for_testing() {
    auto& all = connections();
    std::lock_guard lock(all.mutex);
    all.opened = false;
    all.session.reset();
    all.system.reset();
}

void send_distributed_notification(unsigned rate, const std::u16string& text) {
    const double progress = static_cast<double>(rate) / 100.0;
    const std::string phase = string_encode::WideCharToMultiByteUTF8(text.c_str());
    auto& all = connections();
    std::lock_guard lock(all.mutex);
    if (!all.opened) {
        all.opened = true;
        all.session = open_bus(false);
        all.system = open_bus(true);
    }
    if (all.session) {
        if (const int error = emit(all.session.get(), progress, phase); error < 0) {
            report_refused_session_bus(error);
            all.session.reset();
        }
    }
    if (all.system) {
        emit(all.system.get(), progress, phase);
    }
}

}  // namespace ruvo_plugin
