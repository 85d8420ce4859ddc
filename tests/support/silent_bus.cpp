/*
 * Implements silent_bus: the constructor binds a Unix stream socket at the given path and listens,
 * but nothing ever accepts or reads, so clients connect into the backlog and then wait; the
 * destructor closes the socket and deletes its file.
 */
#include "silent_bus.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace ruvo_test {

silent_bus::silent_bus(std::filesystem::path socket_path) : path_(std::move(socket_path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path_.string();
    // The check uses >= because sun_path also has to hold the terminating NUL copied below.
    if (text.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("silent_bus: socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket_, 128) != 0) {
        throw std::runtime_error("silent_bus: cannot listen on " + text);
    }
}

silent_bus::~silent_bus() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string silent_bus::address() const {
    return "unix:path=" + path_.string();
}

}  // namespace ruvo_test
