#pragma once
// Warm interpreters: a host keeps one fork server per interpreter and family, with the runner
// loaded, started in the background once the first call of a script plug-in went the old way;
// calls go that way until the server is up. Each later call is a child forked from it (ahead of the
// call, and prepared while it waits) that does exactly what a runner process of its own does (loads
// the plug-in afresh, reads the request on standard input, prints the answer, exits), so nothing of
// one call reaches the next, while the interpreter's start is paid once. The server is reached over
// a private socket pair; it ends with its host, after 10 idle minutes, and is replaced when its
// interpreter or runner changed on disk. RUVO_WARM_INTERPRETERS=0 in the environment turns the
// warm path off; a server that cannot start sends calls the old way, with one line in the fault
// log.

#include <chrono>
#include <optional>
#include <vector>

namespace ruvo_plugin::warm_interpreter {

// How long a server may stay unused before it ends.
inline constexpr std::chrono::milliseconds DEFAULT_IDLE_LIMIT{10 * 60 * 1000};

// Whether script calls take the warm path in this process.
bool enabled();
// The warm path on or off for this process whatever the environment says (nullopt: as the
// environment says). A host that makes one call and ends, where a server would only cost time,
// turns it off; the environment's "0" still wins.
void set_enabled(std::optional<bool> value);

// For tests: whether the first call of a server waits for it to come up and is served by it,
// instead of going the old way while the server starts (the default, so that the first call
// costs no more than a call without warm interpreters).
void set_wait_for_start_for_testing(bool wait);
// For tests: another idle limit, the process ids of the running servers, and all servers ended
// and forgotten (with the failures remembered so far).
void set_idle_limit_for_testing(std::chrono::milliseconds limit);
std::vector<int> server_pids_for_testing();
void stop_servers_for_testing();

}  // namespace ruvo_plugin::warm_interpreter
