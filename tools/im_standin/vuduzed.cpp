// The executable of the stand-in's "VUDUZED.framework": answers the latest installed version
// of the input method, read from Resources/latest_install_version beside itself.

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Finds its own file through dladdr on one of its functions, then reads
// Resources/latest_install_version from that file's folder and parses the first line as a decimal
// int, so RV_GetRUVOLatestInstallVersion reflects what install_framework wrote. Any failure,
// whether no path, no file, no digits or a value beyond int, yields 0.
int read_latest_install_version() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&read_latest_install_version), &info) == 0 ||
        info.dli_fname == nullptr) {
        return 0;
    }
    std::string folder = info.dli_fname;
    const auto slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);

    std::ifstream in(folder + "Resources/latest_install_version");
    std::string text;
    if (!in || !std::getline(in, text)) {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || value < INT_MIN || value > INT_MAX) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int RV_GetRUVOLatestInstallVersion(void) {
    return read_latest_install_version();
}
