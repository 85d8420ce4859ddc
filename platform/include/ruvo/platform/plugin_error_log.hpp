#pragma once
// The plug-in error log: the error texts plug-ins report, one Shift_JIS line each, kept in two
// files of about 1 MiB below the user folder ("Logs/ruvodirect_0.txt", "Logs/ruvodirect_1.txt"),
// the older one being restarted when both are full.

#include <cstdint>
#include <string>

namespace ruvo_plugin::utility {

inline constexpr std::uintmax_t RUVO_PLUGIN_ERROR_LOG_MAX_SIZE = 1048576;

// Appends "YYYY/MM/DD hh:mm:ss\t[message]\r\n" (local time; "[]" when the message has no
// Shift_JIS form). Never throws and never reports failure: a line that cannot be written is
// dropped.
void output_error_log(const std::u16string& message);

}  // namespace ruvo_plugin::utility
