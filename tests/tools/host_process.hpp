#pragma once
// Runs ruvo-plugin as a separate program and collects what it prints, for the tool's tests.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ruvo_test {

struct run_result {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    std::chrono::milliseconds took{};
};

// The ruvo-plugin program under test.
const std::filesystem::path& plugin_host_program();

// Runs ruvo-plugin with `arguments` (standard input empty) and collects everything it prints.
// A run still going after 150 s has hung: it is killed and reported with status -1.
run_result run_host(const std::vector<std::string>& arguments);

}  // namespace ruvo_test
