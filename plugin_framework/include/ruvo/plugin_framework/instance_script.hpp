#pragma once
// A script plug-in of the direct family: one Perl, Ruby or Python file with a preference
// document beside it. It is never loaded into this process; every call writes a runner script
// to the work folder and starts the interpreter on it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_framework/script_language.hpp"

namespace ruvo_plugin {

// The languages' interpreter commands, plug-in extensions and module-type texts, as named
// constants of the language table.
inline const u16string RUVO_PLUGIN_PERL_SCRIPT_RUN_COMMAND_NAME{SCRIPT_LANGUAGES[0].command};
inline const u16string RUVO_PLUGIN_RUBY_SCRIPT_RUN_COMMAND_NAME{SCRIPT_LANGUAGES[1].command};
inline const u16string RUVO_PLUGIN_PYTHON_SCRIPT_RUN_COMMAND_NAME{SCRIPT_LANGUAGES[2].command};
inline const u16string RUVO_PLUGIN_PERL_SCRIPT_EXTENSION_NAME{SCRIPT_LANGUAGES[0].extension};
inline const u16string RUVO_PLUGIN_RUBY_SCRIPT_EXTENSION_NAME{SCRIPT_LANGUAGES[1].extension};
inline const u16string RUVO_PLUGIN_PYTHON_SCRIPT_EXTENSION_NAME{SCRIPT_LANGUAGES[2].extension};
inline const u16string RUVO_PLUGIN_MODULE_TYPE_PERL{SCRIPT_LANGUAGES[0].module_type};
inline const u16string RUVO_PLUGIN_MODULE_TYPE_RUBY{SCRIPT_LANGUAGES[1].module_type};
inline const u16string RUVO_PLUGIN_MODULE_TYPE_PYTHON{SCRIPT_LANGUAGES[2].module_type};

// The preference document is the script path with this extension instead of the script's.
inline const u16string RUVO_PLUGIN_SCRIPT_PREFERENCE_EXTENSION_NAME = u".xml";

// What the runner prints for a syntax check, compared without regard to ASCII letter case.
inline const std::string RUVO_PLUGIN_SCRIPT_SYNTAX_OK_MESSAGE = "syntax ok";

// Around each piece of a runner command line.
inline const u16string RUVO_PLUGIN_SCRIPT_COMMAND_LINE_QUOTATION_START = u" \"";
inline const u16string RUVO_PLUGIN_SCRIPT_COMMAND_LINE_QUOTATION_END = u"\"";

// Load errors; each follows the plug-in's file name. The file-creation text has the work
// folder between its two halves.
inline const u16string ERROR_MESSAGE_SCRIPT_FILE_NOT_FOUND =
    u" : [SCRIPT] ファイルが見つかりませんでした";
inline const u16string ERROR_MESSAGE_SCRIPT_SYNTAX_ERROR =
    u" : [SCRIPT] スクリプトファイルのプラグインの文法チェックに失敗しました";
inline const u16string ERROR_MESSAGE_SCRIPT_RUVO_USERPREF_DIR_NOT_FOUND1 = u" : [SCRIPT] ";
inline const u16string ERROR_MESSAGE_SCRIPT_RUVO_USERPREF_DIR_NOT_FOUND2 =
    u" への一時ファイル生成に失敗しました";

class ruvo_plugin_instance_script : public ruvo_direct_plugin_instance {
public:
    // Never fails: a file of another language records nothing, a missing file records the
    // not-found text. `runner` is the language's URL-encoded runner script.
    ruvo_plugin_instance_script(const u16string& folder, const u16string& file_name,
                                const u16string& interpreter, const u16string& extension,
                                const u16string& module_type, std::string_view runner);
    // The kind of `language` in this family, as the factory builds it.
    ruvo_plugin_instance_script(const u16string& folder, const u16string& file_name,
                                const script_language& language);
    ~ruvo_plugin_instance_script() override;

    bool is_load() const override;
    u16string get_load_error_message() const override;
    void run_processing(std::shared_ptr<abstract_ruvo_plugin_message> message,
                        const ruvo_plugin_request& request,
                        std::shared_ptr<abstract_quit_flag> quit) override;
    bool run_initialize() override;
    void run_destroy() override;
    u16string run_get_name() const override;
    u16string run_get_description() const override;
    u16string run_get_copyright() const override;
    u16string run_get_module_type() const override;
    std::uint32_t run_get_major_version() const override;
    std::uint32_t run_get_minor_version() const override;
    bool is_enable_processing() const override;
    processing_type_set get_detailed_processing_type() const override;
    bool is_enable_preference() const override;
    bool is_digital_signature() const override;
    bool run_preference(std::uint64_t value) override;
    std::shared_ptr<abstract_ruvo_plugin_message> alloc_ruvo_plugin_message(
        std::uint64_t window, int value) const override;
    std::shared_ptr<ruvo_plugin_receive_data> get_plugin_receive_data(
        std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
        std::uint32_t plugin_index) const override;
    void set_plugin_request_data(std::shared_ptr<abstract_ruvo_plugin_message> message,
                                 const ruvo_plugin_request& request) override;
    void set_plugin_error_data(std::shared_ptr<abstract_ruvo_plugin_message> message) override;
    void set_quit_request_for_palette() override;

    void run_callback(std::shared_ptr<abstract_ruvo_plugin_message> message,
                      const ruvo_plugin_callback& callback,
                      std::shared_ptr<abstract_quit_flag> quit) override;
    u16string run_get_short_name() const override;
    bool is_enable_palette() const override;
    bool is_enable_callback() const override;
    bool is_corresponding_auto_search() const override;
    std::string get_plugin_receive_palette_data(
        std::shared_ptr<abstract_ruvo_plugin_message> message) const override;

    // Runs the runner's syntax check (interpreter present, runner accepted). A failure records
    // the syntax-error text unless an error was recorded before, and then unloads.
    bool syntax_check();

    // The interpreter's own compile step on the file (perl -c, ruby -c, Python's compile), for
    // the debugger: the runner's check does not load the plug-in. A failure unloads as above.
    bool compile_check();
    // The standard output and standard error of the last run that completed.
    std::string get_last_std_output_string() const;
    std::string get_last_std_err_output_string() const;
    // The command runner's result for the last run (SCRIPT_COMMAND_NOT_RUN when none started).
    int get_last_run_result() const;

    // The time limit of run_process and syntax_check, in 100 ms passes (about 60 seconds
    // unless changed).
    void set_run_pass_limit(int passes);
    bool set_script_pass_limit(int passes) override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
