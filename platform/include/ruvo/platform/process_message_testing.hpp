#pragma once
// Internal hook of the message posting for its tests. Production code never calls it.

#include <chrono>
#include <optional>

namespace ruvo_plugin::utility {

// Replaces the deadline of post_message_to_other_process (5 s); std::nullopt restores it.
void set_post_message_deadline_for_testing(std::optional<std::chrono::milliseconds> deadline);

}  // namespace ruvo_plugin::utility
