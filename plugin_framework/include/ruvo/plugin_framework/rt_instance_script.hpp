#pragma once
// An RT script plug-in: a Perl, Ruby or Python file that answers a request with one XHTML
// content text. It is run like a direct script plug-in, with its own work folder, preference
// document, runners and answer message, and without a callback.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/script_language.hpp"

namespace ruvo_plugin {

inline const u16string RUVO_RT_PLUGIN_SCRIPT_PREFERENCE_EXTENSION_NAME = u".xml";

class ruvo_rtplugin_instance_script : public ruvo_rt_plugin_instance {
public:
    // Never fails: a file of another language records nothing, a missing file records the
    // not-found text. `runner` is the language's URL-encoded RT runner script.
    ruvo_rtplugin_instance_script(const u16string& folder, const u16string& file_name,
                                  const u16string& interpreter, const u16string& extension,
                                  const u16string& module_type, std::string_view runner);
    // The kind of `language` in this family, as the factory builds it.
    ruvo_rtplugin_instance_script(const u16string& folder, const u16string& file_name,
                                  const script_language& language);
    ~ruvo_rtplugin_instance_script() override;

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

    std::uint32_t run_get_content_type() const override;
    std::uint32_t run_get_language_type() const override;

    // As the direct script instance's: the RT runner's syntax check.
    bool syntax_check();

    std::string get_last_std_output_string() const;
    std::string get_last_std_err_output_string() const;

    // The time limit of run_process and syntax_check, in 100 ms passes (about 60 seconds
    // unless changed).
    void set_run_pass_limit(int passes);
    bool set_script_pass_limit(int passes) override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
