#pragma once
// A bundle plug-in of the 2009 interface: a ".bundle" folder whose code exports plain C
// functions ending in "2" (ruvo/plugin_message/plugin2009.h) and answers through a table of
// host functions into a message2009. Always a processing plug-in; it may offer a callback, a
// preference function and its own short name.

#include <cstdint>
#include <memory>
#include <string>

#include "ruvo/plugin_framework/instance.hpp"
#include "ruvo/plugin_message/plugin2009.h"

namespace ruvo_plugin {

inline const u16string RUVO_PLUGIN_MODULE_TYPE_DLL2009 = u"BUNDLE2009";

// Load errors; each follows the plug-in's file name.
inline const u16string ERROR_MESSAGE_2009DLL_LOAD_FAULT =
    u" : [2009Bundle] Bundleのロードに失敗しました";
inline const u16string ERROR_MESSAGE_2009DLL_INITIALIZE_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[initialize]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_DESTROY_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[destroy]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_GET_NAME_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[get_name]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_GET_DESCRIPTION_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[get_description]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_GET_COPYRIGHT_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[get_copyright]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_GET_MAJOR_VERSION_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[get_major_version]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_GET_MINOR_VERSION_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[get_minor_version]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_RUN_PROCESS_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[run_process]が定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_IS_ENABLE_CANDIDATE_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[is_enable_candidate]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_IS_ENABLE_TEXT_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[is_enable_text]メソッドが定義されていません";
inline const u16string ERROR_MESSAGE_2009DLL_IS_CORRESPONDING_AUTO_SEARCH_NOT_FOUND =
    u" : [2009Bundle] Bundle内に[is_corresponding_auto_search]メソッドが定義されていません";

class ruvo_plugin_instance_dll2009 : public ruvo_direct_plugin_instance {
public:
    // `folder` ends in "/". Never fails: a file name that is not a bundle's is not tried and
    // records nothing; a bundle that cannot be loaded records the load-fault text.
    ruvo_plugin_instance_dll2009(const u16string& folder, const u16string& file_name);
    ~ruvo_plugin_instance_dll2009() override;

    // Also records, as a side effect, the text of the first missing entry point.
    bool is_load() const override;
    u16string get_load_error_message() const override;
    // Any kind of quit flag is accepted; the plug-in polls it through the function table.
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
    // A new message2009 on every call; the arguments are not used.
    std::shared_ptr<abstract_ruvo_plugin_message> alloc_ruvo_plugin_message(
        std::uint64_t window, int value) const override;
    std::shared_ptr<ruvo_plugin_receive_data> get_plugin_receive_data(
        std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
        std::uint32_t plugin_index) const override;
    void set_plugin_request_data(std::shared_ptr<abstract_ruvo_plugin_message> message,
                                 const ruvo_plugin_request& request) override;
    void set_plugin_error_data(std::shared_ptr<abstract_ruvo_plugin_message> message) override;
    void set_quit_request_for_palette() override;

    // The message is checked but neither handed to the plug-in nor changed.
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

// The answer functions handed to ruvo_plugin_run_process2: slots 1 to 4 write into the
// message2009 given as context, slot 5 reads the abstract_quit_flag given as quit context.
const ruvo_plugin_message_functions2& plugin_message_functions2();

}  // namespace ruvo_plugin
