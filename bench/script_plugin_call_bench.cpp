// One request to a trivial script plug-in (three candidates) inside a running host, the way the
// input method calls it: the plug-in is loaded once through the factory and each iteration is
// one run_processing. Side by side, the bare interpreter is started to load the same file and
// call the same function. Both sides start the interpreters in /usr/bin, so that they time the
// same programs; bench/script_plugin_call_bench.sh reports the medians and their ratio.
//
// The untimed first call of each plug-in writes what a running host keeps between calls (the
// Python runner and its compiled form in the private cache) and starts the warm interpreter, as
// the input method's host has it after its first call. Both sides compile the plug-in itself from
// its text on every call.
//
// framework_call is the warm call (the default path); cold_call the call that starts its own
// interpreter (RUVO_WARM_INTERPRETERS=0); first_call the first call of a host, which starts its
// own interpreter and the warm interpreter in the background. framework_call reports the resident
// memory of the idle server as server_rss_kb, and the private memory of the child it keeps ready
// for the next call as spare_private_kb. The warm sides' processor time misses the server's
// children, so only their wall clock counts.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/message_script.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/request.hpp"
#include "ruvo/plugin_framework/warm_interpreter.hpp"
#include "script_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ruvo_plugin;
using namespace ruvo_bench;

const fs::path PLUGINS = RUVO_BENCH_PLUGIN_DIR;

// Processor time of this process alone, or with its waited-for children, in milliseconds: on a
// loaded machine the wall clock measures the load as much as the work, this does not.
double processor_ms(bool with_children) {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        if (who == RUSAGE_CHILDREN && !with_children) {
            continue;
        }
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    return total;
}

// Times the loop and adds the processor time per call as counters: "cpu_ms" for everything,
// "self_ms" for this process alone (the host's own share; the interpreter runs in children).
template <class Call>
void timed_loop(benchmark::State& state, Call&& call) {
    const double start = processor_ms(true);
    const double start_self = processor_ms(false);
    for (auto _ : state) {
        call();
    }
    const auto per_call = [&state](double milliseconds) {
        return benchmark::Counter(milliseconds / static_cast<double>(state.iterations()));
    };
    state.counters["cpu_ms"] = per_call(processor_ms(true) - start);
    state.counters["self_ms"] = per_call(processor_ms(false) - start_self);
}

std::u16string u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Resident memory of a process in KiB, from /proc; 0 when it cannot be read.
double resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6));
        }
    }
    return 0;
}

// Memory the process holds alone (its private pages) in KiB, from /proc; 0 when unreadable.
double private_kib(const std::string& pid) {
    std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
    double total = 0;
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
            total += std::stod(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// What the server's children (the one kept ready for the next call) hold beside the server.
double children_private_kib(int server) {
    const std::string pid = std::to_string(server);
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    double total = 0;
    for (std::string child; children >> child;) {
        total += private_kib(child);
    }
    return total;
}

enum class call_mode { warm, cold, first };

void call_through_host(benchmark::State& state, const char* file_name, call_mode mode) {
    use_private_environment();
    warm_interpreter::stop_servers_for_testing();
    warm_interpreter::set_enabled(mode != call_mode::cold);
    setup_ruvo_plugin_instance_factory factory(plugin_family_filter::direct);
    const auto instance = factory.create_instance(u16(PLUGINS.string() + "/"), u16(file_name));
    if (!instance) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    ruvo_direct_plugin_request request;
    request.composition_string.assign(u"a");
    request.reading_string.assign(u"a");
    const auto quit = std::make_shared<direct_quit_flag>();
    const auto call = [&] {
        const auto message = instance->alloc_ruvo_plugin_message(0, 0);
        instance->run_processing(message, request, quit);
        return std::static_pointer_cast<message_script>(message)->get_candidates().size();
    };
    if (call() != 3) {  // untimed, and proof that the plug-in really answers
        state.SkipWithError("the plug-in gave no answer");
        return;
    }
    // The first call started the warm interpreter in the background; the timed calls begin
    // once it is up.
    if (mode != call_mode::cold && warm_interpreter::server_pids_for_testing().size() != 1) {
        state.SkipWithError("no warm interpreter came up");
        return;
    }
    if (mode == call_mode::first) {
        timed_loop(state, [&] {
            state.PauseTiming();
            warm_interpreter::stop_servers_for_testing();
            state.ResumeTiming();
            benchmark::DoNotOptimize(call());
        });
    } else {
        timed_loop(state, [&] { benchmark::DoNotOptimize(call()); });
    }
    if (mode == call_mode::warm) {
        const std::vector<int> servers = warm_interpreter::server_pids_for_testing();
        state.counters["server_rss_kb"] = servers.size() == 1 ? resident_kib(servers.front()) : 0;
        state.counters["spare_private_kb"] =
            servers.size() == 1 ? children_private_kib(servers.front()) : 0;
    }
    warm_interpreter::stop_servers_for_testing();
    warm_interpreter::set_enabled(std::nullopt);
}

void framework_call(benchmark::State& state, const char* file_name) {
    call_through_host(state, file_name, call_mode::warm);
}
void cold_call(benchmark::State& state, const char* file_name) {
    call_through_host(state, file_name, call_mode::cold);
}
void first_call(benchmark::State& state, const char* file_name) {
    call_through_host(state, file_name, call_mode::first);
}

void bare(benchmark::State& state, const std::vector<std::string>& command) {
    use_private_environment();
    try {
        run_quietly(command);  // warm the file cache
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    timed_loop(state, [&] { run_quietly(command); });
}

void bare_perl(benchmark::State& state) {
    bare(state, bare_perl_command(PLUGINS));
}
void bare_ruby(benchmark::State& state) {
    bare(state, bare_ruby_command(PLUGINS));
}
void bare_python(benchmark::State& state) {
    bare(state, bare_python_command(PLUGINS));
}

BENCHMARK_CAPTURE(framework_call, perl, "trivial.pl")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bare_perl)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(framework_call, ruby, "trivial.rb")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bare_ruby)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(framework_call, python, "trivial.py")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bare_python)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cold_call, perl, "trivial.pl")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_call, perl, "trivial.pl")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cold_call, ruby, "trivial.rb")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_call, ruby, "trivial.rb")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cold_call, python, "trivial.py")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_call, python, "trivial.py")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
