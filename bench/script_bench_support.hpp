#pragma once
// What the two script plug-in benchmarks share: the private folders and pinned PATH the host
// runs with, a quiet child process, and the bare interpreter commands they compare against.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ruvo_bench {

// The host's work folders (script folders, kept interpreter checks, the Python runner's cache)
// go to a fresh folder, not the user's, made once per process; the host finds the interpreters
// in /usr/bin, which the bare commands name.
inline void use_private_environment() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ruvo_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        return pattern;
    }();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    setenv("PATH", "/usr/bin:/bin", 1);
}

// Runs a command with its outputs discarded; throws unless it exits with 0.
inline void run_quietly(const std::vector<std::string>& command) {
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

// The bare interpreters in /usr/bin loading the trivial plug-in of a folder and calling its
// function once with the same request, printing the number of candidates.
inline std::vector<std::string> bare_perl_command(const std::filesystem::path& plugins) {
    return {"/usr/bin/perl", "-e",
            "do $ARGV[0] or die; my $r = Ruvo_plugin::run_process({"
            "composition_string => 'a', reading_string => 'a', proxy_name => '', "
            "proxy_port => 0, proxy_username => '', proxy_password => ''}); "
            "print scalar @{$r->{candidate}}",
            (plugins / "trivial.pl").string()};
}

inline std::vector<std::string> bare_ruby_command(const std::filesystem::path& plugins) {
    return {"/usr/bin/ruby", "-e",
            "load ARGV[0]; r = Ruvo_plugin.run_process({'composition_string' => 'a', "
            "'reading_string' => 'a', 'proxy_name' => '', 'proxy_port' => 0, "
            "'proxy_username' => '', 'proxy_password' => ''}); print r['candidate'].size",
            (plugins / "trivial.rb").string()};
}

inline std::vector<std::string> bare_python_command(const std::filesystem::path& plugins) {
    return {"/usr/bin/python", "-c",
            "import sys\n"
            "path = sys.argv[1]\n"
            "names = {'__name__': 'trivial'}\n"
            "exec(compile(open(path, 'rb').read(), path, 'exec'), names)\n"
            "r = names['ruvo_plugin_run_process']({'composition_string': 'a', "
            "'reading_string': 'a', 'proxy_name': '', 'proxy_port': 0, "
            "'proxy_username': '', 'proxy_password': ''})\n"
            "print(len(r['candidate']))\n",
            (plugins / "trivial.py").string()};
}

}  // namespace ruvo_bench
