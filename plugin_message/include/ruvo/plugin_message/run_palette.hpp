#pragma once
// The message object of a palette plug-in, and the stop flag a host hands to running plug-ins.

#include <cstdint>
#include <memory>

#include "ruvo/plugin_message/plugin_message.hpp"
#include "ruvo/plugin_message/request_data.h"

class plugin_run_palette_impl;
class plugin_quit_flag_impl;

using ruvo_plugin_palette_observer = void (*)(const ruvo_plugin_request_data& request);

class RUVO_PLUGIN_MESSAGE_API ruvo_plugin_message_run_palette
    : public abstract_ruvo_plugin_message {
public:
    ruvo_plugin_message_run_palette(std::uint64_t window_handle, std::int32_t value);
    ~ruvo_plugin_message_run_palette() override;
    ruvo_plugin_message_run_palette(const ruvo_plugin_message_run_palette&) = delete;
    ruvo_plugin_message_run_palette& operator=(const ruvo_plugin_message_run_palette&) = delete;

    // 0 stored and posted, 1 out of memory, 2 other failure, 3 empty text or not posted.
    std::int32_t send_message(const char16_t* text, std::uint32_t length);
    std::uint32_t get_size_send_message() const;
    bool get_send_message(char16_t* buffer, std::uint32_t buffer_length) const;

    // Null unregisters. Waits while a request is being delivered.
    void set_observer(ruvo_plugin_palette_observer observer);
    // Delivers one request to the observer on a worker thread, one request at a time; returns
    // when the observer has finished or after the delivery limit (30 s), when the observer's
    // thread is cancelled. Without an observer the request is dropped. The observer may call
    // send_message, but not set_observer or set_request_data of the same palette.
    void set_request_data(const ruvo_plugin_request_data& request);

    // Hosts and tests may shorten the delivery limit; plug-ins have no reason to.
    void set_delivery_limit_ms(std::uint32_t limit_ms);

private:
    std::unique_ptr<plugin_run_palette_impl> impl_;
};

class RUVO_PLUGIN_MESSAGE_API ruvo_plugin_message_quit_flag {
public:
    ruvo_plugin_message_quit_flag();
    ~ruvo_plugin_message_quit_flag();
    ruvo_plugin_message_quit_flag(const ruvo_plugin_message_quit_flag&) = delete;
    ruvo_plugin_message_quit_flag& operator=(const ruvo_plugin_message_quit_flag&) = delete;

    void set_flag(bool value);
    bool get_flag() const;

private:
    std::unique_ptr<plugin_quit_flag_impl> impl_;
};
