#pragma once
// An RT bundle plug-in of the 2010 interface: a bundle exporting "ruvo_plugin_rt_..." C
// functions that answers a request with one markup text (DRT or XHTML) through a table of
// result functions. The answer is collected in a message_rt2010.

#include <cstdint>
#include <memory>
#include <string>

#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_message/plugin2010.h"

namespace ruvo_plugin {

inline const u16string RUVO_RT_PLUGIN_MODULE_TYPE_DLLRT2010 = u"RTDLL2010";
inline const u16string RUVO_RT_PLUGIN_DLL_SCRIPT_EXTENSION_NAME = u".bundle";
inline const u16string ERROR_MESSAGE_2010RTDLL_LOAD_FAULT =
    u" : [2010RTDLL] DLLのロードに失敗しました";

class ruvo_rt_plugin_instance_dll2010 : public ruvo_rt_plugin_instance {
public:
    // Never fails. A file name that does not end in ".bundle" (any letter case) records
    // nothing; a bundle that cannot be loaded records the load-fault text.
    ruvo_rt_plugin_instance_dll2010(const u16string& folder, const u16string& file_name);
    // Releases the bundle; the plug-in's destroy function is the host's to call.
    ~ruvo_rt_plugin_instance_dll2010() override;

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

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The record an RT 2010 bundle receives: the texts (counts clamped to their arrays), the opaque
// areas and values byte for byte, the proxy fields and the fixed value 30; unused units and the
// reserved bytes are zero.
ruvo_rt_plugin_request_data request_to_rt_requestdata(const ruvo_plugin_request& request);

}  // namespace ruvo_plugin
