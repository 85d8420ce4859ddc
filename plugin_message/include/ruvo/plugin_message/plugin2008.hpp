#pragma once
// What a plug-in of the 2008 interface exports. Declare each entry point extern "C" with
// RUVO_PLUGIN_EXPORT under exactly these names; the host looks them up by name.

#include <cstdint>
#include <string>

#include "ruvo/plugin_message/request_data.h"
#include "ruvo/plugin_message/run_palette.hpp"
#include "ruvo/plugin_message/run_processing.hpp"

extern "C" {
typedef bool (*ruvo_plugin_initialize_fn)(const std::u16string& file_name);
typedef void (*ruvo_plugin_destroy_fn)();
typedef int (*ruvo_plugin_get_text_fn)(std::uint16_t* buffer, std::uint32_t capacity);
typedef std::uint32_t (*ruvo_plugin_get_version_fn)();
typedef void (*ruvo_plugin_run_preference_fn)(std::uint64_t value);
typedef void (*ruvo_plugin_run_process_fn)(ruvo_plugin_message_run_processing* message,
                                           const ruvo_plugin_request_data* request,
                                           ruvo_plugin_message_quit_flag* quit);
typedef void (*ruvo_plugin_run_palette_fn)(ruvo_plugin_message_run_palette* message,
                                           const ruvo_plugin_request_data* request,
                                           ruvo_plugin_message_quit_flag* quit);
typedef bool (*ruvo_plugin_flag_fn)();
typedef void (*ruvo_plugin_quit_request_fn)();
}
