#pragma once
// The one interface behind which every plug-in kind is hosted.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "ruvo/plugin_framework/plugin_family.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/receive_data.hpp"
#include "ruvo/plugin_framework/request.hpp"
#include "ruvo/plugin_message/plugin_message.hpp"

namespace ruvo_plugin {

using u16string = std::u16string;
using processing_type_set = std::set<u16string>;

// Display texts of the kinds of answer a plug-in gives.
inline const u16string RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_CANDIDATE = u"候補取得";
inline const u16string RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_TEXT = u"情報取得";
inline const u16string RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_GET_TOOLTIP = u"ツールチップ文字列取得";
inline const u16string RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_PALETTET = u"確定文字列取得";
inline const u16string RUVO_PLUGIN_DETAILED_PROCESSING_TYPE_RT_PLUGIN = u"RTプラグイン";

// Left in a message whose plug-in threw while processing.
inline const u16string RUVO_PLUGIN_RUN_PROCESSING_ERROR = u"critical error : throw exception.";
inline const u16string NAME_SHORT_LAST = u"\u2026";

// A name of more than 16 code units becomes its first 15 followed by NAME_SHORT_LAST.
u16string make_short_name(const u16string& name);

class abstract_ruvo_plugin_instance {
public:
    virtual ~abstract_ruvo_plugin_instance() = default;
    virtual bool is_load() const = 0;
    virtual u16string get_load_error_message() const = 0;
    virtual void run_processing(std::shared_ptr<abstract_ruvo_plugin_message> message,
                                const ruvo_plugin_request& request,
                                std::shared_ptr<abstract_quit_flag> quit) = 0;
    virtual bool run_initialize() = 0;
    virtual void run_destroy() = 0;
    virtual u16string run_get_name() const = 0;
    virtual u16string run_get_description() const = 0;
    virtual u16string run_get_copyright() const = 0;
    virtual u16string run_get_module_type() const = 0;
    virtual std::uint32_t run_get_major_version() const = 0;
    virtual std::uint32_t run_get_minor_version() const = 0;
    virtual bool is_enable_processing() const = 0;
    virtual processing_type_set get_detailed_processing_type() const = 0;
    virtual bool is_enable_preference() const = 0;
    virtual bool is_digital_signature() const = 0;
    virtual bool run_preference(std::uint64_t value) = 0;
    virtual std::shared_ptr<abstract_ruvo_plugin_message> alloc_ruvo_plugin_message(
        std::uint64_t window, int value) const = 0;
    virtual std::shared_ptr<ruvo_plugin_receive_data> get_plugin_receive_data(
        std::shared_ptr<abstract_ruvo_plugin_message> message, std::uint32_t generation_id,
        std::uint32_t plugin_index) const = 0;
    virtual void set_plugin_request_data(std::shared_ptr<abstract_ruvo_plugin_message> message,
                                         const ruvo_plugin_request& request) = 0;
    virtual void set_plugin_error_data(std::shared_ptr<abstract_ruvo_plugin_message> message) = 0;
    virtual void set_quit_request_for_palette() = 0;

    // The family the plug-in belongs to; its framework is plugin_framework_for(family()).
    virtual plugin_family family() const = 0;
    // Sets the time limit of a script plug-in's runs, in 100 ms passes; false, and nothing
    // changed, for a plug-in that is no script.
    virtual bool set_script_pass_limit(int /*passes*/) { return false; }

protected:
    abstract_ruvo_plugin_instance() = default;
    abstract_ruvo_plugin_instance(const abstract_ruvo_plugin_instance&) = delete;
    abstract_ruvo_plugin_instance& operator=(const abstract_ruvo_plugin_instance&) = delete;
};

class ruvo_direct_plugin_instance : public abstract_ruvo_plugin_instance {
public:
    plugin_family family() const final { return plugin_family::direct; }
    virtual void run_callback(std::shared_ptr<abstract_ruvo_plugin_message> message,
                              const ruvo_plugin_callback& callback,
                              std::shared_ptr<abstract_quit_flag> quit) = 0;
    virtual u16string run_get_short_name() const = 0;
    virtual bool is_enable_palette() const = 0;
    virtual bool is_enable_callback() const = 0;
    virtual bool is_corresponding_auto_search() const = 0;
    // The palette notification as an item-list document (UTF-8).
    virtual std::string get_plugin_receive_palette_data(
        std::shared_ptr<abstract_ruvo_plugin_message> message) const = 0;
};

class ruvo_rt_plugin_instance : public abstract_ruvo_plugin_instance {
public:
    plugin_family family() const final { return plugin_family::rt; }
    virtual std::uint32_t run_get_content_type() const = 0;
    virtual std::uint32_t run_get_language_type() const = 0;
};

}  // namespace ruvo_plugin
