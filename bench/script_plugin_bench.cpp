// One request to a trivial script plug-in (three candidates) through `ruvo-plugin run`, side by
// side with the bare interpreter loading the same file and calling the same function. Both are
// whole process runs, timed by the wall clock; bench/script_plugin_bench.sh reports the medians
// and their ratio.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path HOST = RUVO_PLUGIN_PATH;
const fs::path PLUGINS = RUVO_BENCH_PLUGIN_DIR;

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

// The host's script folders and its kept interpreter checks go to a fresh folder, not the
// user's. The untimed first run of each benchmark makes the check and keeps it, as a user's
// first run would.
void use_private_data_folder() {
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "ruvo_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        return pattern;
    }();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    // The host finds the interpreters in /usr/bin, which the bare runs name.
    setenv("PATH", "/usr/bin:/bin", 1);
}

void time_command(benchmark::State& state, const std::vector<std::string>& command) {
    use_private_data_folder();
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
    const std::string plugin = (PLUGINS / "trivial.pl").string();
    time_command(state, {"/usr/bin/perl", "-e",
                         "do $ARGV[0] or die; my $r = Ruvo_plugin::run_process({"
                         "composition_string => 'a', reading_string => 'a', proxy_name => '', "
                         "proxy_port => 0, proxy_username => '', proxy_password => ''}); "
                         "print scalar @{$r->{candidate}}",
                         plugin});
}

void bare_ruby(benchmark::State& state) {
    const std::string plugin = (PLUGINS / "trivial.rb").string();
    time_command(state, {"/usr/bin/ruby", "-e",
                         "load ARGV[0]; r = Ruvo_plugin.run_process({'composition_string' => 'a', "
                         "'reading_string' => 'a', 'proxy_name' => '', 'proxy_port' => 0, "
                         "'proxy_username' => '', 'proxy_password' => ''}); "
                         "print r['candidate'].size",
                         plugin});
}

void bare_python(benchmark::State& state) {
    const std::string plugin = (PLUGINS / "trivial.py").string();
    time_command(state, {"/usr/bin/python", "-c",
                         "import sys\n"
                         "path = sys.argv[1]\n"
                         "names = {'__name__': 'trivial'}\n"
                         "exec(compile(open(path, 'rb').read(), path, 'exec'), names)\n"
                         "r = names['ruvo_plugin_run_process']({'composition_string': 'a', "
                         "'reading_string': 'a', 'proxy_name': '', 'proxy_port': 0, "
                         "'proxy_username': '', 'proxy_password': ''})\n"
                         "print(len(r['candidate']))\n",
                         plugin});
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
