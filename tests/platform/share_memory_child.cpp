// A second process for the shared-memory tests. Commands:
//   race <name> <size>    wait for a byte on stdin, open-or-create (mode 0), add one to the
//                         counter at offset 0 under the guard, print "1", wait for another
//                         byte, then print the counter it sees
//   write <name> <size> <value>   open the existing segment (mode 3), store value at offset 0
//   trylock <name> <attempts> <interval_ms>   take the named semaphore
// Exit codes: 0 done, 2 segment not valid, 3 "SEMAPHORE::lock() : failed", 4 other failure.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ruvo/platform/share_memory.hpp"

namespace {

bool wait_for_byte() {
    char byte = 0;
    return read(STDIN_FILENO, &byte, 1) == 1;
}

int race(const std::string& name, std::uint32_t size) {
    if (!wait_for_byte()) {
        return 4;
    }
    ruvo_plugin::share_memory_utility memory(0, name, size, true);
    if (!memory.is_valid()) {
        return 2;
    }
    auto* counter = static_cast<std::uint32_t*>(memory.lock_share_memory());
    *counter += 1;
    memory.unlock_share_memory();
    std::printf("1\n");
    std::fflush(stdout);
    if (!wait_for_byte()) {
        return 4;
    }
    counter = static_cast<std::uint32_t*>(memory.lock_share_memory());
    const std::uint32_t seen = *counter;
    memory.unlock_share_memory();
    std::printf("%u\n", seen);
    std::fflush(stdout);
    return 0;
}

int write_value(const std::string& name, std::uint32_t size, int value) {
    ruvo_plugin::share_memory_utility memory(3, name, size, true);
    auto* bytes = static_cast<unsigned char*>(memory.lock_share_memory());
    if (!memory.is_valid()) {
        memory.unlock_share_memory();
        return 2;
    }
    bytes[0] = static_cast<unsigned char>(value);
    memory.unlock_share_memory();
    return 0;
}

int try_lock(const std::string& name, int attempts, int interval_ms) {
    ruvo_plugin::SEMAPHORE semaphore(name, true);
    semaphore.set_wait_limits(attempts, interval_ms);
    try {
        semaphore.lock();
    } catch (const std::runtime_error& error) {
        return std::strcmp(error.what(), "SEMAPHORE::lock() : failed") == 0 ? 3 : 4;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "race" && argc == 4) {
            return race(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
        }
        if (command == "write" && argc == 5) {
            return write_value(argv[2],
                               static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                               std::atoi(argv[4]));
        }
        if (command == "trylock" && argc == 5) {
            return try_lock(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 4;
}
