// One request to a trivial script plug-in (three candidates) through `ruvo-plugin run`, side by
// side with the bare interpreter loading the same file and calling the same function. Both are
// whole process runs, timed by the wall clock; bench/script_plugin_bench.sh reports the medians
// and their ratio.

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "script_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ruvo_bench;

const fs::path HOST = RUVO_PLUGIN_PATH;
const fs::path PLUGINS = RUVO_BENCH_PLUGIN_DIR;

// The untimed first run of each benchmark makes the host's interpreter check and keeps it, as a
// user's first run would.
void time_command(benchmark::State& state, const std::vector<std::string>& command) {
    use_private_environment();
    try {
        run_quietly(command);  // warm the file cache
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) {
        run_quietly(command);
    }
}

void framework_run(benchmark::State& state, const char* file_name) {
    time_command(state,
                 {HOST.string(), "run", (PLUGINS / file_name).string(), "a", "--document", "xml1"});
}

// Both sides start the interpreters in /usr/bin: the bare runs by name, the host through a PATH
// of /usr/bin and /bin.
void bare_perl(benchmark::State& state) {
    time_command(state, bare_perl_command(PLUGINS));
}
void bare_ruby(benchmark::State& state) {
    time_command(state, bare_ruby_command(PLUGINS));
}
void bare_python(benchmark::State& state) {
    time_command(state, bare_python_command(PLUGINS));
}

BENCHMARK_CAPTURE(framework_run, perl, "trivial.pl")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bare_perl)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(framework_run, ruby, "trivial.rb")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bare_ruby)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(framework_run, python, "trivial.py")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bare_python)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
