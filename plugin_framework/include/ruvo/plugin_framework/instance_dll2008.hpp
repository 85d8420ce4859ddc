#pragma once
// A bundle plug-in of the 2008 interface: a ".bundle" folder whose code exports C entry points
// with fixed names and fills the message library's objects. It is either a processing plug-in
// (it exports ruvo_plugin_run_process) or a palette plug-in (ruvo_plugin_run_palette).

#include <cstdint>
#include <memory>
#include <string>

#include "ruvo/plugin_framework/instance.hpp"

namespace ruvo_plugin {

// The extension every bundle plug-in's file name ends in (compared ignoring ASCII letter case).
inline const u16string RUVO_PLUGIN_DLL_SCRIPT_EXTENSION_NAME = u".bundle";
inline const u16string RUVO_PLUGIN_MODULE_TYPE_DLL2008 = u"BUNDLE2008";

// Load errors; each follows the plug-in's file name.
inline const u16string ERROR_MESSAGE_2008DLL_LOAD_FAULT =
    u" : [2008Bundle] Bundleのロードに失敗しました";
inline const u16string ERROR_MESSAGE_2008DLL_INITIALIZE_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[initialize]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_DESTROY_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[destroy]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_GET_NAME_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[get_name]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_GET_DESCRIPTION_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[get_description]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_GET_COPYRIGHT_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[get_copyright]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_GET_MAJOR_VERSION_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[get_major_version]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_GET_MINOR_VERSION_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[get_minor_version]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_RUN_PROCESS_AND_PALETTE_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[run_process]と[run_palette]メソッドがどちらも定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_RUN_PROCESS_AND_PALETTE_BOTH_FOUND =
    u" : [2008Bundle] Bundle内に[run_process]と[run_palette]メソッドが両方定義されています";
inline const u16string ERROR_MESSAGE_2008DLL_IS_ENABLE_CANDIDATE_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[is_enable_candidate]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_IS_ENABLE_TEXT_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[is_enable_text]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_IS_ENABLE_TOOLTIP_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[is_enable_tooltip]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2008DLL_IS_CORRESPONDING_AUTO_SEARCH_NOT_FOUND =
    u" : [2008Bundle] Bundle内に[is_corresponding_auto_search]メソッドが定義されていません";

class ruvo_plugin_instance_dll2008 : public ruvo_direct_plugin_instance {
public:
    // The text getters are offered this many code units.
    static constexpr std::uint32_t TEXT_CAPACITY = 64;

    // `folder` ends in "/". Never fails: a file name that is not a bundle's is not tried and
    // records nothing; a bundle that cannot be loaded records the load-fault text.
    ruvo_plugin_instance_dll2008(const u16string& folder, const u16string& file_name);
    ~ruvo_plugin_instance_dll2008() override;

    // Also records, as a side effect, the text of the first missing entry point.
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
    // A processing plug-in gets a new processing message on every call; a palette plug-in gets
    // the one palette message of the instance, made by the first call from its arguments.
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

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
