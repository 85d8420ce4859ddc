#include "script_interpreter.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace ruvo_plugin::script_support {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string search(const std::string& command, std::string_view folders) {
    if (command.find('/') != std::string::npos) {
        return command.front() == '/' && is_executable_file(command) ? command : std::string();
    }
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/') {
            continue;
        }
        std::string candidate(folder);
        if (candidate.back() != '/') {
            candidate += '/';
        }
        candidate += command;
        if (is_executable_file(candidate)) {
            return candidate;
        }
    }
    return {};
}

// PATH as the shell reads it: without the variable, the system's default search path (what
// execvp and sh use), so a host started with an empty environment still finds "perl".
std::string search_path() {
    if (const char* path = std::getenv("PATH")) {
        return path;
    }
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0) {
        return "/bin:/usr/bin";
    }
    std::string folders(size, '\0');
    confstr(_CS_PATH, folders.data(), size);
    folders.resize(size - 1);
    return folders;
}

}  // namespace

std::string find_interpreter(const std::string& command) {
    if (command.empty()) {
        return {};
    }
    const std::string folders = search_path();
    // Every run asks; a stat per PATH folder each time would cost more than the lookup is worth.
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::string> found;
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(command, folders);
    const auto known = found.find(key);
    if (known != found.end() && is_executable_file(known->second)) {
        return known->second;
    }
    std::string result = search(command, folders);
    if (result.empty()) {
        found.erase(key);  // looked for again next time: it may be installed meanwhile
    } else {
        found[key] = result;
    }
    return result;
}

}  // namespace ruvo_plugin::script_support
