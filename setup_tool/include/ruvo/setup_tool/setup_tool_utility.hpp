#pragma once
// The setup tool's small free functions: where the package, its documents, its licence and the
// plug-in folders are, the input method's installed version, the command line, the alert every
// failure ends in, the setup log, and the hooks that have nothing to do on this platform.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/platform/bundle.hpp"
#include "ruvo/setup_tool/process_result.hpp"
#include "ruvo/setup_tool/setup_info_records.hpp"
#include "ruvo/setup_tool/setup_texts.hpp"

namespace ruvo_plugin::setup {

// A reference to the setup tool's application bundle; null stands for the main bundle.
using setup_bundle = ruvo_plugin::utility::bundle_reference;

inline constexpr const char16_t* RUVO_PLUGIN_SETUP_INFO_TEXT_NAME = u"SETUPINFO.XML";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_LICENSE_TEXT_NAME = u"LICENSE.TXT";
inline constexpr const char16_t* RUVO_PLUGIN_SETUP_PATH_DELIMITER = u"/";

// The application bundle that holds the running executable (X.app/Contents/Linux/X, found
// through /proc/self/exe); null when the executable does not lie in one.
setup_bundle get_main_bundle();
// `bundle`, or the main bundle when it is null.
setup_bundle resolve_bundle(const setup_bundle& bundle);

// The family's plug-in folder ("/" at the end): RT for an RT record, else Direct. With create,
// the folders "RUVO", the family folder and "Plugins" go through path_check in this order.
// Throws "get_plugin_setup_path() call error" when there is no Library folder.
std::u16string get_plugin_setup_path(
    bool create, const std::shared_ptr<const ruvo_plugin_module_setup_info>& record);
// The package's "SETUPINFO.XML" when it exists, then the bundle's own resource when present.
std::vector<std::u16string> get_setup_info_paths(const setup_bundle& bundle);
// The folder that holds the bundle, "/" at the end; empty without a bundle.
std::u16string get_own_module_path(const setup_bundle& bundle);
// The input method library's RV_GetRUVOLatestInstallVersion(); 0 when it is unavailable.
int get_ruvo_latest_install_version();
// The package's "LICENSE.TXT", else the bundle's resource, read as Shift_JIS; empty otherwise.
std::u16string read_license_file(const setup_bundle& bundle);
// The whole file up to its first zero byte (setup documents are text); empty when it cannot
// be read or is larger than max_size (checked before it is read whole).
std::string read_file_up_to_nul(const std::u16string& path,
                                std::size_t max_size = std::numeric_limits<std::size_t>::max());

// The command line as the process received it. Applications save it before a GUI toolkit
// edits argv; without a saved copy /proc/self/cmdline is read.
void set_arguments(int argc, const char* const* argv);
void set_arguments(std::vector<std::string> arguments);
std::u16string get_argument(int index);
int get_argument_count();

// False when administrator rights cannot be had for this run: not root and a sandbox root
// (the helper would be started without it and work on the real one), or no pkexec or
// installed helper to ask with. The reason goes to standard error.
bool check_authorization();
bool check_executable_digital_signature_in_directory(const std::u16string& folder);
int run_plugin_setup_process(const std::u16string& path);
int run_plugin_uninstall_process(const std::u16string& path);
bool is_exist_old_version_manager_process();

// A modal alert (message_box) unless silent is non-zero; a silent run writes the alert's text
// instead as one line on standard error (silent_alert_line).
void draw_error_message(const std::u16string& message, const std::u16string& caption, int silent);
// The program's name, ": " and the message in UTF-8, each run of line breaks one space, and a
// line break at the end.
std::string silent_alert_line(const std::u16string& message);

// Appends one line to the setup log (mode 0 install, 1 uninstall). Never fails visibly.
void output_log(const std::u16string& text, process_result result, int mode);
// The setup log's path (for tests and the demo): <user folder>/Logs/<the model's log name>.
std::filesystem::path get_setup_log_path();

}  // namespace ruvo_plugin::setup
