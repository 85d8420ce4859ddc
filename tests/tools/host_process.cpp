/*
 * Runs the plug-in host program as a child process and collects its standard output and standard
 * error separately. run_host spawns it with both streams on pipes and standard input on /dev/null.
 * It then polls the two pipes until each reaches end of file, killing the child with SIGKILL once
 * RUN_DEADLINE has passed. Finally it reaps the child and fills a run_result with the exit status,
 * both outputs and the elapsed time.
 */
#include "host_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

// The child inherits this environment, so scoped_env changes a test made before calling run_host
// reach the host program.
extern char** environ;

namespace ruvo_test {

namespace {

using namespace std::chrono_literals;

// Far beyond any limit the tests set: a run that takes this long has hung.
constexpr auto RUN_DEADLINE = 150s;

}  // namespace

const std::filesystem::path& plugin_host_program() {
    static const std::filesystem::path program = RUVO_PLUGIN_PATH;
    return program;
}

run_result run_host(const std::vector<std::string>& arguments) {
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    // O_CLOEXEC keeps these pipes out of any other program the test starts; dup2 onto descriptors
    // 1 and 2 clears the flag on those copies, so the host still gets its streams.
    if (pipe2(out_pipe.data(), O_CLOEXEC) != 0 || pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> words = {plugin_host_program().string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends right after spawning, so the read ends see end of file once
    // every holder of the write ends, the child included, is gone.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("cannot start " + plugin_host_program().string());
    }

    run_result result;
    std::array<pollfd, 2> streams = {pollfd{out_pipe[0], POLLIN, 0},
                                     pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&result.out, &result.err};
    int open_streams = 2;
    bool killed = false;
    // Reading both pipes in one loop keeps either from filling up and blocking the child while the
    // other is being waited on.
    while (open_streams > 0) {
        if (!killed && std::chrono::steady_clock::now() - start > RUN_DEADLINE) {
            kill(child, SIGKILL);
            killed = true;
        }
        if (poll(streams.data(), streams.size(), 100) < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t count = read(streams[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // A run that was killed reports -1 even when waitpid produced a status.
    result.status = WIFEXITED(status) && !killed ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace ruvo_test
