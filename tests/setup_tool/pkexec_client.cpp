// The client of scripts/pkexec_check.sh: run as an unprivileged user against the installed
// helper through the real /usr/bin/pkexec (no test hooks), it obtains the right, creates the
// Direct plug-in folders, copies one file in and removes it again. Prints one line per step;
// exit status 0 when every step worked.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/setup_tool/install_copy.hpp"
#include "ruvo/setup_tool/privileged_operations.hpp"

namespace setup = ruvo_plugin::setup;

namespace {

// The client takes UTF-16 paths; the path's bytes are read as UTF-8.
std::u16string u16(const std::filesystem::path& path) {
    return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(path.c_str());
}

}  // namespace

// Exit status 2 means wrong usage, 1 a failed or throwing step, 0 all steps done.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE-TO-INSTALL\n", argv[0]);
        return 2;
    }
    const std::filesystem::path source = argv[1];
    const std::filesystem::path ruvo =
        ruvo_plugin::paths::local_library_folder() / "Application Support" / "Tessaly" / "RUVO";
    const std::filesystem::path target = ruvo / "RUVO Direct" / "Plugins" / "pkexec-check";
    // Counts completed steps, so a thrown error names the step that failed.
    int step = 0;
    try {
        std::printf("uid %u, helper %s\n", ::getuid(), setup::get_helper_tool_path().c_str());
        ++step;
        if (!setup::is_privileged_helper_available()) {
            std::printf("FAIL: no way to run the helper\n");
            return 1;
        }
        ++step;
        // Obtains the right once; the later helper runs in this process reuse it.
        setup::auth_ref_raii::get_instance().get_auth_ref();
        std::printf("right obtained\n");
        ++step;
        // Parents come before children, so each path_check finds the level above already present.
        for (const std::filesystem::path& folder :
             {ruvo, ruvo / "RUVO Direct", ruvo / "RUVO Direct" / "Plugins", target}) {
            // The trailing slash marks the path as a folder, the form path_check takes.
            setup::path_check(u16(folder) + u"/");
        }
        std::printf("folders checked\n");
        ++step;
        auto [code, path] =
            setup::copy_file(u16(source.parent_path()) + u"/", u16(source.filename()),
                             u16(target) + u"/", u16(source.filename()));
        // A zero code alone is not trusted; the copied file must also exist.
        if (code != 0 || !std::filesystem::exists(target / source.filename())) {
            std::printf("FAIL: the file was not copied\n");
            return 1;
        }
        std::printf("copied to %s\n", (target / source.filename()).c_str());
        ++step;
        // Deleting the target folder takes the copied file with it.
        setup::delete_file(u16(target));
        if (std::filesystem::exists(target)) {
            std::printf("FAIL: the copy was not removed\n");
            return 1;
        }
        std::printf(
            "removed; 6 helper runs through pkexec after the one that obtained the right\n");
    } catch (const std::exception& error) {
        std::printf("FAIL at step %d: %s\n", step, error.what());
        return 1;
    }
    return 0;
}
