#pragma once
// A session bus that never answers: its socket takes connections into the listen queue and
// reads nothing, as a bus daemon that was stopped (SIGSTOP) does.

#include <filesystem>
#include <string>

namespace ruvo_test {

class silent_bus {
public:
    // Listens on a socket at `socket_path` (the folder must exist).
    explicit silent_bus(std::filesystem::path socket_path);
    ~silent_bus();
    silent_bus(const silent_bus&) = delete;
    silent_bus& operator=(const silent_bus&) = delete;

    // The address for DBUS_SESSION_BUS_ADDRESS.
    std::string address() const;

private:
    std::filesystem::path path_;
    int socket_ = -1;
};

}  // namespace ruvo_test
