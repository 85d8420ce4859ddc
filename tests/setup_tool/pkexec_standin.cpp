// Test-only stand-in for pkexec, installed set-user-ID root by the test that needs it: runs
// the program of argv[1] as root with PKEXEC_UID naming the caller and a cleared environment
// (only RUVO_SYSTEM_ROOT is kept, so that the helper works on the test's sandbox).

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 127;
    }
    const uid_t caller = ::getuid();
    const char* root = std::getenv("RUVO_SYSTEM_ROOT");
    const std::string sandbox = root != nullptr ? std::string("RUVO_SYSTEM_ROOT=") + root : "";
    const std::string caller_text = "PKEXEC_UID=" + std::to_string(caller);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
        std::perror("pkexec stand-in");
        return 127;
    }
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* environment[] = {path.data(), const_cast<char*>(caller_text.c_str()),
                           sandbox.empty() ? nullptr : const_cast<char*>(sandbox.c_str()), nullptr};
    ::execve(argv[1], argv + 1, environment);
    std::perror("pkexec stand-in");
    return 127;
}
