// One request to a trivial script plug-in (three candidates) inside a running host, the way the
// input method calls it: the plug-in is loaded once through the factory and each iteration is
// one run_processing. Side by side, the bare interpreter is started to load the same file and
// call the same function. Both sides start the interpreters in /usr/bin, so that they time the
// same programs; bench/script_plugin_call_bench.sh reports the medians and their ratio.
//
// The untimed first call of each plug-in writes what a running host keeps between calls (the
// Python runner and its compiled form in the private cache), as the input method's host has it
// after its first call. Both sides compile the plug-in itself from its text on every call.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/message_script.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/request.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ruvo_plugin;

const fs::path PLUGINS = RUVO_BENCH_PLUGIN_DIR;
const char* const PINNED_PATH = "/usr/bin:/bin";

// The host's work folders go to a fresh folder, not the user's; the interpreters are the ones
// in /usr/bin.
void prepare_environment() {
    static const bool prepared = [] {
        std::string pattern = (fs::temp_directory_path() / "ruvo_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
        setenv("PATH", PINNED_PATH, 1);
        return true;
    }();
    (void)prepared;
}

// Runs a command with its outputs discarded; throws unless it exits with 0.
void run_quietly(const std::vector<std::string>& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + command.front());
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command.front() + " failed");
    }
}

// Processor time of this process and its waited-for children, in milliseconds: on a loaded
// machine the wall clock measures the load as much as the work, this does not.
double processor_ms() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    return total;
}

// Times the loop and adds the processor time per call as the counter "cpu_ms".
template <class Call>
void timed_loop(benchmark::State& state, Call&& call) {
    const double start = processor_ms();
    for (auto _ : state) {
        call();
    }
    state.counters["cpu_ms"] =
        benchmark::Counter((processor_ms() - start) / static_cast<double>(state.iterations()));
}

std::u16string u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

void framework_call(benchmark::State& state, const char* file_name) {
    prepare_environment();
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
    timed_loop(state, [&] { benchmark::DoNotOptimize(call()); });
}

void bare(benchmark::State& state, const std::vector<std::string>& command) {
    prepare_environment();
    try {
        run_quietly(command);  // warm the file cache
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    timed_loop(state, [&] { run_quietly(command); });
}

void bare_perl(benchmark::State& state) {
    bare(state, {"/usr/bin/perl", "-e",
                 "do $ARGV[0] or die; my $r = Ruvo_plugin::run_process({"
                 "composition_string => 'a', reading_string => 'a', proxy_name => '', "
                 "proxy_port => 0, proxy_username => '', proxy_password => ''}); "
                 "print scalar @{$r->{candidate}}",
                 (PLUGINS / "trivial.pl").string()});
}

void bare_ruby(benchmark::State& state) {
    bare(state, {"/usr/bin/ruby", "-e",
                 "load ARGV[0]; r = Ruvo_plugin.run_process({'composition_string' => 'a', "
                 "'reading_string' => 'a', 'proxy_name' => '', 'proxy_port' => 0, "
                 "'proxy_username' => '', 'proxy_password' => ''}); print r['candidate'].size",
                 (PLUGINS / "trivial.rb").string()});
}

void bare_python(benchmark::State& state) {
    bare(state, {"/usr/bin/python", "-c",
                 "import sys\n"
                 "path = sys.argv[1]\n"
                 "names = {'__name__': 'trivial'}\n"
                 "exec(compile(open(path, 'rb').read(), path, 'exec'), names)\n"
                 "r = names['ruvo_plugin_run_process']({'composition_string': 'a', "
                 "'reading_string': 'a', 'proxy_name': '', 'proxy_port': 0, "
                 "'proxy_username': '', 'proxy_password': ''})\n"
                 "print(len(r['candidate']))\n",
                 (PLUGINS / "trivial.py").string()});
}

BENCHMARK_CAPTURE(framework_call, perl, "trivial.pl")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bare_perl)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(framework_call, ruby, "trivial.rb")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bare_ruby)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(framework_call, python, "trivial.py")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bare_python)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
