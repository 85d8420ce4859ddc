#pragma once
// Per-user folders, whole-file reads and writes and the path predicates used while reading a
// setup package. Paths are UTF-16; folder paths returned here always end with "/".
//
// The folder lookups throw std::runtime_error; the file functions never throw for bad input
// (write_file excepted) and answer with empty results instead.

#include <string>

// <user Library>/Preferences/RUVO30 (no trailing "/"); empty when there is no Library folder.
std::u16string ruvo_pathutil_get_userPreferencesFolder();

namespace ruvo_plugin::utility {

// <user Library>/Preferences/RUVO30/, not created.
std::u16string get_ruvo_user_folder();
// <user Library>/Preferences/RUVO Direct/ and <user Library>/Preferences/RUVO_RT_PLUGIN/; the
// folder itself (not its parents) is created when nothing exists at the path.
std::u16string get_ruvo_direct_data_folder();
std::u16string get_ruvo_rt_plugin_data_folder();

// The data folder + name + "/", created (0700, one level) when missing; "" when that fails.
std::u16string create_plugin_preference_path(const std::u16string& name);
std::u16string create_rt_plugin_preference_path(const std::u16string& name);

// Something exists at the path (symbolic links are followed).
bool check_file_existence(const std::u16string& path);
// The whole content of a regular file; "" when it cannot be read.
std::string read_file(const std::u16string& path);
// Replaces the file with `bytes` through a temporary file in the same folder, so readers see the
// old content or the new one, never a part. Throws "utility::write_file() : fault.".
void write_file(const std::u16string& path, const std::string& bytes);
// Removes a file or a whole folder tree; failures are ignored.
void remove_file(const std::u16string& path);

// Hooks that have nothing to check on this platform.
bool check_digital_signature(const std::u16string& path);     // always true
std::u16string get_convert_path(const std::u16string& path);  // the path unchanged
std::u16string get_real_file_name(const std::u16string& folder, const std::u16string& name);

// True for a bare file name (no "/").
bool check_file_spec(const std::u16string& name);

}  // namespace ruvo_plugin::utility
