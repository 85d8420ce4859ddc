/*
 * Builds the plug-ins' preference folders below the user's Library/Preferences folder and reads,
 * writes and removes files named by UTF-16 paths. Each path is first converted to the file
 * system's multibyte form; an empty conversion is treated as failure. data_folder and
 * preference_path create a missing folder one level at a time with mode 0700 and hand it to the
 * session user. Read and write go through file_io, with its system_error turned into
 * std::runtime_error.
 */
#include "ruvo/platform/file_utility.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/string_encode.hpp"

namespace {

namespace fs = std::filesystem;
using ruvo_plugin::string_encode::MultiByteUTF8ToWideChar;
using ruvo_plugin::string_encode::WideCharToMultiByteFilePath;

std::string to_file_system(const std::u16string& path) {
    return WideCharToMultiByteFilePath(path.c_str());
}

// The user's Library folder as UTF-16, or "" when there is none (or it has no UTF-16 form).
std::u16string library_folder() {
    fs::path library;
    try {
        library = ruvo_plugin::paths::user_library_folder();
    } catch (const std::exception&) {
        return {};
    }
    if (library.empty()) {
        return {};
    }
    std::u16string text = MultiByteUTF8ToWideChar(library.c_str());
    if (!text.empty() && text.back() != u'/') {
        text += u'/';
    }
    return text;
}

// lstat does not follow links, so a dangling link also counts and no folder is made over it.
bool something_exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && lstat(path.c_str(), &info) == 0;
}

void ensure_trailing_slash(std::u16string& path) {
    if (path.empty() || path.back() != u'/') {
        path += u'/';
    }
}

// One of the data folders below Preferences, created (one level) when nothing is there.
std::u16string data_folder(const char16_t* name) {
    std::u16string folder = library_folder();
    if (folder.empty()) {
        throw std::runtime_error("utility::get_ruvo_user_folder() call error1");
    }
    // Gives "<Library>/Preferences/<name>/".
    folder += u"Preferences/";
    folder += name;
    ensure_trailing_slash(folder);
    const std::string path = to_file_system(folder);
    if (!something_exists(path)) {
        // Private to the user, whatever the umask: plug-ins keep their settings below.
        if (mkdir(path.c_str(), 0700) == 0) {
            // mkdir's mode is cut by the umask, so chmod sets exactly 0700.
            chmod(path.c_str(), 0700);
            ruvo_plugin::paths::give_to_session_user(path);
        } else if (errno != EEXIST) {
            throw std::runtime_error("utility::get_ruvo_user_folder() call error2");
        }
    }
    return folder;
}

// Data folder + name + "/", created with 0700 when missing; "" on failure.
std::u16string preference_path(const char16_t* data_folder_name, const std::u16string& name) {
    std::u16string folder;
    try {
        // data_folder reports its failures only as runtime_error, so every one of them gives "".
        folder = data_folder(data_folder_name);
    } catch (const std::runtime_error&) {
        return {};
    }
    folder += name;
    ensure_trailing_slash(folder);
    const std::string path = to_file_system(folder);
    if (path.empty()) {
        return {};
    }
    if (!something_exists(path)) {
        if (mkdir(path.c_str(), 0700) != 0) {
            if (errno != EEXIST) {
                return {};
            }
        } else {
            chmod(path.c_str(), 0700);  // exactly 0700 whatever the umask
            ruvo_plugin::paths::give_to_session_user(path);
        }
    }
    return folder;
}

}  // namespace

// With 30 the name is "RUVO30", giving "<Library>/Preferences/RUVO30" with no trailing slash;
// nothing is created.
std::u16string ruvo_pathutil_get_userPreferencesFolder() {
    std::u16string folder = library_folder();
    if (folder.empty()) {
        return {};
    }
    char name[16];
    std::snprintf(name, sizeof name, "RUVO%d", 30);
    folder += u"Preferences/";
    folder += MultiByteUTF8ToWideChar(name);
    return folder;
}

namespace ruvo_plugin::utility {

// Same folder as ruvo_pathutil_get_userPreferencesFolder plus a trailing "/", but a missing
// Library folder throws instead of returning "".
std::u16string get_ruvo_user_folder() {
    std::u16string folder = ruvo_pathutil_get_userPreferencesFolder();
    if (folder.empty()) {
        throw std::runtime_error("utility::get_ruvo_user_folder() call error");
    }
    ensure_trailing_slash(folder);
    return folder;
}

std::u16string get_ruvo_direct_data_folder() {
    return data_folder(u"RUVO Direct");
}

std::u16string get_ruvo_rt_plugin_data_folder() {
    return data_folder(u"RUVO_RT_PLUGIN");
}

std::u16string create_plugin_preference_path(const std::u16string& name) {
    return preference_path(u"RUVO Direct", name);
}

std::u16string create_rt_plugin_preference_path(const std::u16string& name) {
    return preference_path(u"RUVO_RT_PLUGIN", name);
}

// Unlike something_exists, stat follows links, so a dangling link counts as absent.
bool check_file_existence(const std::u16string& path) {
    const std::string native = to_file_system(path);
    struct stat info {};
    return !native.empty() && stat(native.c_str(), &info) == 0;
}

// An empty string means missing, unreadable, too large or really empty; these cannot be told
// apart.
std::string read_file(const std::u16string& path) {
    const std::string native = to_file_system(path);
    if (native.empty()) {
        return {};
    }
    return ruvo_plugin::file_io::read_file_or_empty(native);
}

void write_file(const std::u16string& path, const std::string& bytes) {
    static const char* const fault = "utility::write_file() : fault.";
    const std::string native = to_file_system(path);
    // A trailing "/" names a folder, which cannot be replaced by a file.
    if (native.empty() || native.back() == '/') {
        throw std::runtime_error(fault);
    }
    // 0666 lets the umask decide the permissions, as for any newly written file.
    try {
        ruvo_plugin::file_io::replace_file(native, bytes, {.mode = 0666});
    } catch (const std::system_error&) {
        throw std::runtime_error(fault);
    }
}

void remove_file(const std::u16string& path) {
    std::string native = to_file_system(path);
    // Without the trailing "/" a symbolic link to a folder is removed, not the folder's content.
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    // Stripping stops at one character, so "///" becomes "/", and the root is never removed.
    if (native.empty() || native == "/") {
        return;
    }
    std::error_code ignored;
    // Errors are dropped; a missing path is simply a no-op.
    fs::remove_all(native, ignored);
}

bool check_digital_signature(const std::u16string&) {
    return true;
}

std::u16string get_convert_path(const std::u16string& path) {
    return path;
}

std::u16string get_real_file_name(const std::u16string&, const std::u16string& name) {
    return name;
}

// Only a name without "/" passes, so it stays in one folder; an empty name passes too.
bool check_file_spec(const std::u16string& name) {
    return name.find(u'/') == std::u16string::npos;
}

}  // namespace ruvo_plugin::utility
