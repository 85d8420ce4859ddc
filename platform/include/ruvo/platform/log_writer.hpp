#pragma once
// The internal fault log: one line per call, appended to a per-process file below the log
// folder, size-limited with one rotated generation. Never throws to its caller.

#include <string>

void ruvo_logToFile_always(const char* log_name, const char* suffix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reports the log writer's own problems to syslog, mirrored to standard error.
void ruvoMacLog_(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define RUVO_MAC_LOG(...) ruvoMacLog_(__FILE__, __LINE__, __VA_ARGS__)

// The process name, cached on first use; empty when it cannot be found.
std::string getCurrentProcessName();
