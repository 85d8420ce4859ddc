// A second process for the command-runner tests, so that they never fork a process that has
// threads (which the thread sanitizer does not support):
//
//   command_runner_host no-pidfd
//       runs two commands with pidfd_open hidden, as on a kernel without it; exit code 0 when
//       both came out right (10: filter not installed, 11: completed run wrong, 12: lingering
//       shell wrong);
//   command_runner_host host FOLDER
//       starts "sleep 60" from a worker thread (its pid goes to FOLDER/pid), then ends its main
//       thread; the process lives on until it is killed.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/platform/command_runner.hpp"

namespace {

namespace utility = ruvo_plugin::utility;

#if defined(__x86_64__)
constexpr __u32 NATIVE_AUDIT_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 NATIVE_AUDIT_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr __u32 NATIVE_AUDIT_ARCH = 0;
#endif

// Makes pidfd_open fail with ENOSYS in this process and its children.
bool hide_pidfd_open() {
    if (NATIVE_AUDIT_ARCH == 0) {
        return false;
    }
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(rules)), rules};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           syscall(SYS_pidfd_open, getpid(), 0) == -1 && errno == ENOSYS;
}

struct result {
    int code = -1;
    std::string out;
    std::string err;
};

result run(const std::string& command, int passes) {
    std::vector<char> out;
    std::vector<char> err;
    result done;
    done.code = utility::run_command(std::u16string(command.begin(), command.end()), u"", out, err,
                                     true, std::nullopt, passes);
    done.out.assign(out.begin(), out.end());
    done.err.assign(err.begin(), err.end());
    return done;
}

int without_pidfd() {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || !hide_pidfd_open()) {
        return 10;
    }
    const result done =
        run("printf out; printf err >&2", utility::RUVO_PLUGIN_RUN_COMMAND_PASS_LIMIT);
    if (done.code != 0 || done.out != std::string("out", 4) || done.err != std::string("err", 4)) {
        return 11;
    }
    const result lingering = run("echo done; exec >&- 2>&-; sleep 60", 3);
    if (lingering.code != 0 || lingering.out != std::string("done\n", 6)) {
        return 12;
    }
    return 0;
}

[[noreturn]] void host(const std::string& folder) {
    // The first use of the runner, from the main thread, which then ends.
    run("true", utility::RUVO_PLUGIN_RUN_COMMAND_PASS_LIMIT);
    std::thread([folder] {
        std::vector<char> out;
        std::vector<char> err;
        utility::run_command_options options;
        utility::run_command(
            {"/bin/sh", "-c", "echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 60"},
            std::u16string(folder.begin(), folder.end()), out, err, options);
        _exit(0);
    }).detach();
    pthread_exit(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "no-pidfd") == 0) {
        return without_pidfd();
    }
    if (argc == 3 && std::strcmp(argv[1], "host") == 0) {
        host(argv[2]);
    }
    return 2;
}
