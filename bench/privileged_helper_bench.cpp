// One privileged copy through the helper against the bare cost of starting the helper: a 4 KiB
// copy_file through authorization_execute (the helper run directly, as root) beside a
// posix_spawn and wait of the same helper with a command it does not know. Run as root with
// --benchmark_repetitions=N to compare the medians.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/setup_tool/install_copy.hpp"
#include "ruvo/setup_tool/privileged_operations.hpp"
#include "ruvo/setup_tool/privileged_operations_testing.hpp"

// Lets posix_spawn hand the helper this process's environment, including the system root set by
// the sandbox.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A sandbox system root for the whole run, removed at exit.
struct sandbox {
    fs::path folder;
    fs::path plugins;
    fs::path source;

    sandbox() {
        std::string pattern = (fs::temp_directory_path() / "ruvo_bench_XXXXXX").string();
        // mkdtemp fills in the X's of the pattern in place; without a folder nothing can run, so
        // the process aborts.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        folder = pattern;
        ::setenv("RUVO_SYSTEM_ROOT", (folder / "root").c_str(), 1);
        plugins = folder / "root" / "Library" / "Application Support" / "Tessaly" / "RUVO" /
                  "RUVO Direct" / "Plugins";
        fs::create_directories(plugins);
        fs::create_directories(folder / "sources");
        source = folder / "sources" / "file.bin";
        // The source file is 4096 bytes of 'x', the 4 KiB copied on each iteration.
        std::ofstream(source, std::ios::binary) << std::string(4096, 'x');
        // Points the setup code at the helper built for the benchmark.
        ruvo_plugin::setup::testing::set_helper_path(RUVO_BENCH_HELPER_PATH);
    }
    ~sandbox() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

sandbox& shared_sandbox() {
    // A function-local static is built on its first call and destroyed at exit, and its destructor
    // removes the whole folder.
    static sandbox value;
    return value;
}

std::u16string u16(const fs::path& path) {
    return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(path.c_str());
}

void BM_CopyFileThroughHelper(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("run as root: the helper then runs directly");
        return;
    }
    sandbox& box = shared_sandbox();
    // Folders are passed with a trailing slash and the file names separately.
    const std::u16string source_folder = u16(box.source.parent_path()) + u"/";
    const std::u16string destination_folder = u16(box.plugins) + u"/";
    const fs::path destination = box.plugins / "file.bin";
    for (auto _ : state) {
        // The earlier copy is removed outside the timing, so each timed copy writes a new file.
        state.PauseTiming();
        fs::remove(destination);
        state.ResumeTiming();
        auto [code, path] = ruvo_plugin::setup::copy_file(source_folder, u"file.bin",
                                                          destination_folder, u"file.bin");
        // An empty result path counts as a failed copy; the code itself is only kept from being
        // optimized away.
        if (path.empty()) {
            state.SkipWithError("the file was not copied");
            break;
        }
        benchmark::DoNotOptimize(code);
    }
}
BENCHMARK(BM_CopyFileThroughHelper)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpawnHelperUnknownCommand(benchmark::State& state) {
    // Called only for its setup (the environment and helper path), so both benchmarks start the
    // helper under the same conditions.
    shared_sandbox();
    std::string helper = RUVO_BENCH_HELPER_PATH;
    std::string command = "obtain_right";
    char* argv[] = {helper.data(), command.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        // argv[0] is the helper's full path; posix_spawn does not search PATH. The exit status is
        // not checked, only waited for.
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the helper");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_SpawnHelperUnknownCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
