/*
 * Appends one timestamped line per error to one of two rotating files, ruvodirect_0.txt and
 * ruvodirect_1.txt, in the user's Logs folder. output_error_log wraps append_line so that no
 * failure escapes. append_line formats the line, creates the folders if needed, and probes both
 * files. choose then picks the file to write to, deleting one when both are full. Each step that
 * fails drops the line without reporting it.
 */
#include "ruvo/platform/plugin_error_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"

namespace ruvo_plugin::utility {

namespace {

// The result of probing one path. exists comes from lstat, so a dangling link counts as present.
// size and is_folder come from stat and stay unset when stat fails.
struct log_file {
    std::string path;
    bool exists = false;
    bool is_folder = false;
    std::optional<std::uintmax_t> size;       // of what the path leads to
    std::optional<struct timespec> modified;  // of the path itself
};

// Leaves every field at its default when lstat fails. Otherwise exists and modified are always
// set, while size may still be missing.
log_file probe(std::string path) {
    log_file file;
    file.path = std::move(path);
    struct stat own {};
    if (lstat(file.path.c_str(), &own) != 0) {
        return file;
    }
    file.exists = true;
    file.modified = own.st_mtim;
    struct stat target {};
    if (stat(file.path.c_str(), &target) == 0) {
        file.is_folder = S_ISDIR(target.st_mode);
        file.size = static_cast<std::uintmax_t>(target.st_size);
    }
    return file;
}

// An unknown size counts as not below the limit, so a file that cannot be measured is never
// appended to.
bool below_limit(const log_file& file) {
    return file.size && *file.size < RUVO_PLUGIN_ERROR_LOG_MAX_SIZE;
}

// Compares seconds first and uses nanoseconds only to break a tie: {5,0} against {5,10} is false.
bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool remove(const log_file& file) {
    return unlink(file.path.c_str()) == 0;
}

// Which of the two files takes the next line; nullopt drops it.
std::optional<int> choose(const log_file& file0, const log_file& file1) {
    // With neither file present, writing starts with file 0.
    if (!file0.exists && !file1.exists) {
        return 0;
    }
    // If the lone file has room it is used; if it is full, the line goes to the absent file, which
    // open then creates. If its size is unknown it is deleted and reused, and if the delete fails
    // the absent file is used.
    if (file0.exists != file1.exists) {
        const log_file& present = file0.exists ? file0 : file1;
        const int here = file0.exists ? 0 : 1;
        if (present.size) {
            return below_limit(present) ? here : 1 - here;
        }
        return remove(present) ? here : 1 - here;
    }
    // When both files exist, the newer one is used while it has room, then the older one. Example:
    // file0 is newer and full and file1 has room, so 1 is chosen. If both are full, the older one
    // is deleted, and the next line starts it anew.
    if (file0.modified && file1.modified) {
        if (newer(*file0.modified, *file1.modified)) {
            if (below_limit(file0)) {
                return 0;
            }
            if (below_limit(file1)) {
                return 1;
            }
            return remove(file1) ? std::optional<int>(1) : std::nullopt;
        }
        if (below_limit(file1)) {
            return 1;
        }
        if (below_limit(file0)) {
            return 0;
        }
        return remove(file0) ? std::optional<int>(0) : std::nullopt;
    }
    std::optional<int> chosen;
    if (!file0.modified && remove(file0)) {
        chosen = 0;
    }
    if (!file1.modified && !chosen) {
        if (!remove(file1)) {
            return std::nullopt;
        }
        chosen = 1;
    }
    return chosen;
}

// Produces "YYYY/MM/DD hh:mm:ss\t[message]\r\n" in local time, with the message converted to Shift
// JIS.
std::string format_line(const std::u16string& message) {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d\t[", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line = stamp;
    // A message holding CR LF would otherwise write lines of its own choosing.
    line += string_encode::WideCharToMultiByteShiftJis(convert_control_character(message).c_str());
    line += "]\r\n";
    return line;
}

void append_line(const std::u16string& message) {
    const std::string line = format_line(message);

    const std::string folder =
        string_encode::WideCharToMultiByteFilePath((get_ruvo_user_folder() + u"Logs").c_str());
    if (folder.empty()) {
        return;
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
        // On a fresh account nothing has made the user folder yet; without it every line
        // would be dropped, so it is made here, private like every per-user folder.
        const std::string parent = folder.substr(0, folder.rfind('/'));
        if (lstat(parent.c_str(), &info) != 0) {
            if (mkdir(parent.c_str(), 0700) == 0) {
                chmod(parent.c_str(), 0700);
                ruvo_plugin::paths::give_to_session_user(parent);
            } else if (errno != EEXIST) {
                return;
            }
        }
        if (mkdir(folder.c_str(), 0700) != 0) {
            return;
        }
        chmod(folder.c_str(), 0700);
        ruvo_plugin::paths::give_to_session_user(folder);
    } else if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;
    }

    char name0[32];
    char name1[32];
    std::snprintf(name0, sizeof name0, "%s_0%s", "ruvodirect", ".txt");
    std::snprintf(name1, sizeof name1, "%s_1%s", "ruvodirect", ".txt");
    const log_file files[2] = {probe(folder + "/" + name0), probe(folder + "/" + name1)};
    // If either name is a folder, nothing is written.
    if (files[0].is_folder || files[1].is_folder) {
        return;
    }
    const std::optional<int> chosen = choose(files[0], files[1]);
    if (!chosen) {
        return;
    }

    const std::string& path = files[*chosen].path;
    // Checked before open, so the mode and owner are set only on a file that this call creates.
    const bool fresh = lstat(path.c_str(), &info) != 0;
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        return;
    }
    if (fresh) {
        fchmod(fd, 0600);
        ruvo_plugin::paths::give_to_session_user(path);
    }
    // One write per line: concurrent writers interleave whole lines only. Best effort: a
    // failed write is dropped.
    ruvo_plugin::file_io::write_all(fd, line.data(), line.size());
    close(fd);
}

}  // namespace

void output_error_log(const std::u16string& message) {
    // The error log is a best-effort diagnostic: nothing may reach the plug-in's caller.
    ruvo_plugin::catch_all_but_cancellation([&] { append_line(message); }, [] {});
}

}  // namespace ruvo_plugin::utility
