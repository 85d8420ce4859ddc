#pragma once
// Hooks of the privileged operations client for its tests. Production code never calls these;
// nothing in the environment reaches them, so an installed build always runs /usr/bin/pkexec
// and the helpers named in authorization_ref.

#include <chrono>
#include <filesystem>
#include <optional>

namespace ruvo_plugin::setup::testing {

// Replaces /usr/bin/pkexec (std::nullopt restores it).
void set_launcher_path(std::optional<std::filesystem::path> launcher);
// Replaces the helper that is run, directly and through the launcher.
void set_helper_path(std::optional<std::filesystem::path> helper);
// Makes the client act as if it ran (true) or did not run (false) as root; std::nullopt uses
// the real effective uid.
void set_running_as_root(std::optional<bool> root);
// Replaces the 30000 ms wait limit of one helper run.
void set_wait_limit(std::optional<std::chrono::milliseconds> limit);
// Forgets the right obtained so far, so the next get_auth_ref obtains it again.
void reset_auth_ref();

}  // namespace ruvo_plugin::setup::testing
