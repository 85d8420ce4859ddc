#pragma once
// Internal hooks of the log writer for its tests. Production code never calls these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ruvo_plugin::log_writer_detail {

// Replaces the system log folder the writer probes first (normally /var/log); std::nullopt
// restores it. Lets tests running as root steer the writer away from the real folder.
void set_system_log_folder_for_testing(std::optional<std::filesystem::path> folder);

// Replaces the name getCurrentProcessName() reports; std::nullopt restores the real one.
void set_process_name_for_testing(std::optional<std::string> name);

// The size above which the log file is rotated, from RUVO_LogMaxSizeMB in the environment.
std::uint64_t log_size_limit();

}  // namespace ruvo_plugin::log_writer_detail
