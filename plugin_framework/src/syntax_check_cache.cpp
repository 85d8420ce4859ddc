#include "syntax_check_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/paths.hpp"
#include "script_interpreter.hpp"

namespace ruvo_plugin::syntax_check_cache {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view CACHE_HEADER = "ruvo script syntax checks 1";
// Kind, interpreter path, size, modification time, file identity, runner hash.
constexpr std::size_t CACHE_FIELDS = 6;
// Six short lines; anything much larger is not a file this code wrote.
constexpr std::uintmax_t CACHE_SIZE_LIMIT = 64 * 1024;

// FNV-1a over the runner, in hex: enough to tell runners apart, and unlike a cryptographic hash
// it needs no library set-up in a process that may not otherwise want one.
std::string runner_hash(std::string_view runner) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : runner) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The cache line that stands for a successful check of `kind` with the interpreter and runner
// as they are now; empty when they cannot be named safely, so that nothing is kept.
std::string cache_identity(std::string_view kind, const std::string& command,
                           std::string_view runner) {
    const std::string found = script_support::find_interpreter(command);
    std::error_code error;
    const fs::path interpreter = found.empty() ? fs::path() : fs::canonical(found, error);
    struct stat status {};
    if (error || interpreter.empty() || stat(interpreter.c_str(), &status) != 0) {
        return {};
    }
    const std::string path = interpreter.string();
    if (path.find_first_of("\t\n\r") != std::string::npos) {
        return {};
    }
    return std::string(kind) + "\t" + path + "\t" + std::to_string(status.st_size) + "\t" +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) +
           "\t" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "\t" +
           runner_hash(runner);
}

// The entries of the cache file; empty when it is missing or damaged in any way.
std::vector<std::string> read_cache(const fs::path& file) {
    const std::string text =
        ruvo_plugin::file_io::read_file_or_empty(file, static_cast<std::size_t>(CACHE_SIZE_LIMIT));
    if (text.empty() || text.back() != '\n') {
        return {};
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.front() != CACHE_HEADER) {
        return {};
    }
    lines.erase(lines.begin());
    for (const std::string& line : lines) {
        if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) !=
            CACHE_FIELDS - 1) {
            return {};
        }
    }
    return lines;
}

// Creates the missing levels of `folder`, each private to the user.
void create_private_folders(const fs::path& folder) {
    fs::path current;
    for (const fs::path& part : folder) {
        current /= part;
        if (mkdir(current.c_str(), 0700) == 0) {
            ruvo_plugin::paths::give_to_session_user(current);
        }
    }
}

// Replaces the file with `lines` under the header: a reader sees the old file or the new one,
// never half of one. Failures are ignored: the cache only saves work.
void write_cache(const fs::path& file, const std::vector<std::string>& lines) {
    create_private_folders(file.parent_path());
    std::string text = std::string(CACHE_HEADER) + "\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    try {
        ruvo_plugin::file_io::replace_file(file, text, {.mode = 0600});
        ruvo_plugin::paths::give_to_session_user(file);
    } catch (const std::system_error&) {
        // Failures are ignored: the cache only saves work.
    }
}

bool cache_holds(const fs::path& file, const std::string& identity) {
    const std::vector<std::string> lines = read_cache(file);
    return std::find(lines.begin(), lines.end(), identity) != lines.end();
}

// Keeps `identity` as its kind's one entry.
void cache_keep(const fs::path& file, std::string_view kind, const std::string& identity) {
    // Two kinds may finish their checks at once; within a process their updates take turns.
    static std::mutex writing;
    std::lock_guard lock(writing);
    const std::string prefix = std::string(kind) + "\t";
    std::vector<std::string> lines = read_cache(file);
    std::erase_if(lines, [&prefix](const std::string& line) { return line.starts_with(prefix); });
    lines.push_back(identity);
    write_cache(file, lines);
}

}  // namespace

std::string identity(std::string_view kind, const std::string& command, std::string_view runner) {
    return cache_identity(kind, command, runner);
}

bool holds(const std::filesystem::path& file, const std::string& identity) {
    return cache_holds(file, identity);
}

void keep(const std::filesystem::path& file, std::string_view kind, const std::string& identity) {
    cache_keep(file, kind, identity);
}

}  // namespace ruvo_plugin::syntax_check_cache
