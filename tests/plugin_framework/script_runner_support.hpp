#pragma once
// What the runner tests share: the six runners, their sources and an independent URL encoder.

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

namespace ruvo_test {

enum class runner_family { direct, rt };

struct runner_kind {
    const char* name;  // for test names
    runner_family family;
    const char* interpreter;
    const char* extension;  // of the runner and of the language's plug-ins
    const char* source;     // file name in the runner folder
};

inline constexpr runner_kind all_runners[] = {
    {"direct_perl", runner_family::direct, "perl", ".pl", "direct_runner.pl"},
    {"direct_ruby", runner_family::direct, "ruby", ".rb", "direct_runner.rb"},
    {"direct_python", runner_family::direct, "python", ".py", "direct_runner.py"},
    {"rt_perl", runner_family::rt, "perl", ".pl", "rt_runner.pl"},
    {"rt_ruby", runner_family::rt, "ruby", ".rb", "rt_runner.rb"},
    {"rt_python", runner_family::rt, "python", ".py", "rt_runner.py"},
};

// Names the runner in test output instead of dumping its bytes.
inline void PrintTo(const runner_kind& runner, std::ostream* out) {
    *out << runner.name;
}

inline std::string runner_source_path(const runner_kind& runner) {
    return std::string(RUVO_SCRIPT_RUNNER_DIR) + "/" + runner.source;
}

// "-", "." and "_" kept, a space as "+", every other byte as "%" and two upper-case hex digits.
inline std::string test_url_encode(std::string_view bytes) {
    std::string encoded;
    for (const char unit : bytes) {
        const auto byte = static_cast<unsigned char>(unit);
        if (byte == '-' || byte == '.' || byte == '_') {
            encoded += static_cast<char>(byte);
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            encoded += hex;
        }
    }
    return encoded;
}

}  // namespace ruvo_test
