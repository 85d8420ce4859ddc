#pragma once
// What the direct and RT script instances share to run a plug-in: the runner file of one run,
// the unique names of runner files and the run itself (interpreter, runner, URL-encoded
// request fields on standard input, captured output).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/plugin_framework/script_language.hpp"

namespace ruvo_plugin {

using u16string = std::u16string;

// Hashed into every runner file name of its family.
inline const std::string RUVO_PLUGIN_SCRIPT_RUN_FILE_NAME = "ruvo_direct_script_";
inline const std::string RUVO_RT_PLUGIN_SCRIPT_RUN_FILE_NAME = "ruvo_rt_plugin_script_";

// The runner file of one run. The constructor writes the decoded runner to folder + name (an
// identical file already there is adopted); the destructor removes the file whatever happened.
// A file it writes is new (never written through a link), private to the user and locked for as
// long as the object lives.
// A different file under that name throws "script_file_access::script_file_access() : fault.",
// a failed write "utility::write_file() : fault."; neither leaves anything to remove.
class script_file_access {
public:
    script_file_access(const u16string& folder, const u16string& name,
                       std::string_view encoded_runner);
    ~script_file_access();
    script_file_access(const script_file_access&) = delete;
    script_file_access& operator=(const script_file_access&) = delete;

    const u16string& path() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Removes the runner files that hosts which ended without cleaning up (killed, say) left in
// `folder`: files with a runner file name, owned by this user, holding one of the built-in
// runners byte for byte, whose lock no living process holds. Anything else is left alone.
void remove_stale_runner_files(const u16string& folder);

// A fresh runner file name for `folder`: the SHA-1 of the family's prefix and a random number,
// followed by `extension`; "" when something already exists under that name. Every process
// draws its own sequence, so that processes started together do not collide.
u16string get_unique_script_file_name(script_family family, const u16string& folder,
                                      const u16string& extension);

// A plug-in file of the language: its name is longer than the extension and ends with it,
// ignoring ASCII letter case.
bool is_script_file_name(const u16string& file_name, const u16string& extension);

// One request field as the runner receives it: the text as URL-encoded UTF-8.
std::string make_script_argument(const u16string& text);
// The six request fields of run_process and run_callback: two texts, the proxy name, the port in
// decimal, the proxy user name and the proxy password.
std::vector<std::string> make_script_request_arguments(
    const u16string& first, const u16string& second, const u16string& proxy_name,
    std::uint32_t proxy_port, const u16string& proxy_username, const u16string& proxy_password);
// What the runner reads on standard input: each field on a line of its own. Request fields
// never go on the command line, where every local user could read them while the script runs.
std::string make_script_input(const std::vector<std::string>& arguments);

// Runs one method of a script plug-in through its runner: the part of a script instance that
// talks to the interpreter. It keeps the standard output and standard error of the last run
// that completed.
// get_last_run_result when no command was started (no plug-in file, no work folder, no runner
// file).
inline constexpr int SCRIPT_COMMAND_NOT_RUN = -1;

class script_invoker {
public:
    struct settings {
        script_family family = script_family::direct;
        // The command found on PATH, e.g. "perl", or an absolute path.
        u16string interpreter;
        u16string extension;    // of the plug-in and of its runner files, e.g. ".pl"
        std::string runner;     // URL-encoded
        u16string folder;       // the plug-in's folder, ending in "/"
        u16string file_name;    // the plug-in's file name
        u16string work_folder;  // where runner files are written; "" when it could not be found
        // The plug-in path goes to the runner as UTF-8 instead of in file-system form.
        bool script_path_as_utf8 = false;
    };

    explicit script_invoker(settings values);
    ~script_invoker();
    script_invoker(const script_invoker&) = delete;
    script_invoker& operator=(const script_invoker&) = delete;

    // Runs `method` with the request fields `arguments` (each from make_script_argument), which
    // go to the runner's standard input; returns the standard output up to its first zero
    // byte, or "" when the plug-in file or the interpreter is missing, the run did not complete,
    // wrote more than a result document can hold, or its runner file could not be written. In
    // the last case `load_error` receives the text saying so.
    std::string run(const u16string& method, const std::vector<std::string>& arguments,
                    bool time_limit, u16string& load_error);

    // Runs the interpreter's own compile step on the plug-in file (perl -c, ruby -c, Python's
    // compile) under the time limit; its outputs become the last ones. True when the file
    // compiled.
    bool compile_check();

    std::string get_last_std_output_string() const;
    std::string get_last_std_err_output_string() const;
    // The command runner's result for the last command (RUVO_PLUGIN_RUN_COMMAND_OK and so on),
    // or SCRIPT_COMMAND_NOT_RUN when the last call started none.
    int get_last_run_result() const;

    // The time limit of runs that have one, in 100 ms passes of the command runner.
    void set_pass_limit(int passes);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// True when the runner answered the syntax check: its output begins with "syntax ok" in any
// ASCII letter case.
bool is_syntax_ok_output(const std::string& output);

}  // namespace ruvo_plugin
