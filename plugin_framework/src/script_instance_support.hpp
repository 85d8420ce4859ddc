#pragma once
// What the direct and RT script instances share beyond the run itself (script_invoker): the
// load checks, the preference document, the runner arguments and the flow of the methods both
// families have. A family names its differences in a traits type:
//
//   struct traits {
//       using reader = ...;  // the preference document's reader
//       static constexpr script_family family = ...;
//       static const u16string& document_extension();
//       static u16string work_folder();                             // may throw
//       static u16string preference_folder(const u16string& name);  // may throw
//   };

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/platform/file_utility.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/script_file_access.hpp"

namespace ruvo_plugin::script_support {

// The state of a script instance of either family (the impl of both instance classes).
template <class Traits>
struct script_instance_state {
    using preference_data = typename Traits::reader::plugin_preference_data;

    u16string load_error;
    u16string file_name;
    u16string module_type;
    bool loaded = false;
    preference_data preference;
    script_invoker invoker;

    // Never fails: a file of another language records nothing, a missing file the not-found
    // text; a plug-in without a name in its document takes its file name.
    script_instance_state(const u16string& folder, const u16string& name,
                          const u16string& interpreter, const u16string& extension,
                          const u16string& type, std::string_view runner)
        : file_name(name),
          module_type(type),
          invoker(invoker_settings(folder, name, interpreter, extension, runner)) {
        if (!is_script_file_name(file_name, extension)) {
            return;  // a file of another kind: nothing to report
        }
        const u16string script_path = folder + file_name;
        if (!utility::check_file_existence(script_path)) {
            load_error = file_name + ERROR_MESSAGE_SCRIPT_FILE_NOT_FOUND;
            return;
        }
        preference = read_preference(script_path, extension);
        if (preference.name.empty()) {
            preference.name = file_name;
        }
        loaded = true;
    }

    std::string run(const u16string& method, const std::vector<std::string>& arguments,
                    bool time_limit) {
        return invoker.run(method, arguments, time_limit, load_error);
    }

    // A run of run_process or run_callback: the six request fields, then the plug-in's own
    // folder when it has a preference method. `proxy` is the request or callback record that
    // carries the proxy settings.
    template <class Record>
    std::string run_request(const u16string& method, const u16string& first,
                            const u16string& second, const Record& proxy, bool time_limit) {
        std::vector<std::string> arguments =
            make_script_request_arguments(first, second, proxy.proxy_name.str(), proxy.proxy_port,
                                          proxy.proxy_username.str(), proxy.proxy_password.str());
        if (preference.preference) {
            arguments.push_back(preference_folder_argument());
        }
        return run(method, arguments, time_limit);
    }

    // run_process with the request's composition and reading, under the time limit; its output
    // is parsed by a `Reader`, which goes to `use`. No output, a document that does not parse and
    // one too large to read are no answer: `use` is not called.
    template <class Reader, class Use>
    void run_process(const ruvo_plugin_request& request, Use&& use) {
        const std::string output = run_request(u"run_process", request.composition_string.str(),
                                               request.reading_string.str(), request, true);
        if (output.empty()) {
            return;
        }
        try {
            Reader reader(output);
            if (reader.parse()) {
                std::forward<Use>(use)(reader);
            }
        } catch (const std::runtime_error&) {
            // An oversized document is no answer either.
        }
    }

    // run_preference: nothing to run without a preference method; false when the run threw.
    bool run_preference() {
        if (!preference.preference) {
            return true;
        }
        try {
            run(u"run_preference", {preference_folder_argument()}, false);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // A failed check unloads the plug-in with the syntax-error text, unless an earlier error
    // (such as a runner file that could not be written) already says why.
    bool syntax_check() {
        return passed_or_unloaded(is_syntax_ok_output(run(u"syntax_check", {}, true)));
    }

    // The interpreter's own compile step, whose failure unloads the plug-in the same way.
    bool compile_check() { return passed_or_unloaded(invoker.compile_check()); }

private:
    bool passed_or_unloaded(bool passed) {
        if (passed) {
            return true;
        }
        if (load_error.empty()) {
            load_error = file_name + ERROR_MESSAGE_SCRIPT_SYNTAX_ERROR;
            loaded = false;
        }
        return false;
    }

    static script_invoker::settings invoker_settings(const u16string& folder, const u16string& name,
                                                     const u16string& interpreter,
                                                     const u16string& extension,
                                                     std::string_view runner) {
        script_invoker::settings settings;
        settings.family = Traits::family;
        settings.interpreter = interpreter;
        settings.extension = extension;
        settings.runner = std::string(runner);
        settings.folder = folder;
        settings.file_name = name;
        // The language table says how its runner takes the plug-in path.
        const script_language* language = find_script_language_by_command(interpreter);
        settings.script_path_as_utf8 =
            language != nullptr &&
            language->runner(Traits::family).path_form == script_path_form::utf8;
        try {
            settings.work_folder = Traits::work_folder();
        } catch (const std::exception&) {
            // Runs report the missing folder when they need it; construction never fails.
        }
        return settings;
    }

    // The document beside the script; an all-empty record when it is missing or unreadable.
    static preference_data read_preference(const u16string& script_path,
                                           const u16string& extension) {
        try {
            const u16string document_path =
                script_path.substr(0, script_path.size() - extension.size()) +
                Traits::document_extension();
            typename Traits::reader reader(utility::read_file(document_path));
            if (reader.parse()) {
                return reader.get_plugin_preference_data();
            }
        } catch (const std::exception&) {
        }
        return {};
    }

    // The plug-in's own folder for its settings, as the runner's last argument; an empty text
    // when it could not be made, and for a name that would lead out of the folder of plug-in
    // folders: one holding "/" or NUL, or "." or "..".
    std::string preference_folder_argument() const {
        u16string folder;
        if (is_safe_folder_name(preference.name)) {
            try {
                folder = Traits::preference_folder(preference.name);
            } catch (const std::exception&) {
            }
        }
        return make_script_argument(folder);
    }

    static bool is_safe_folder_name(const u16string& name) {
        return name != u"." && name != u".." &&
               name.find_first_of(std::u16string_view(u"/\0", 2)) == u16string::npos;
    }
};

}  // namespace ruvo_plugin::script_support
