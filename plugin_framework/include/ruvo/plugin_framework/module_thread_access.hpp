#pragma once
// Loads and describes one plug-in on a worker thread under a time limit, then answers every
// question about it from what was collected, without calling the plug-in again.

#include <cstdint>
#include <memory>

#include "ruvo/plugin_framework/instance.hpp"

namespace ruvo_plugin {

class module_thread_access {
public:
    // How long a load may take before the worker is abandoned.
    static constexpr std::uint32_t LOAD_LIMIT_MS = 10000;
    // Grace given to an abandoned worker before it is cancelled.
    static constexpr std::uint32_t KILL_TIMEOUT_MS = 100;

    virtual ~module_thread_access();
    module_thread_access(const module_thread_access&) = delete;
    module_thread_access& operator=(const module_thread_access&) = delete;

    virtual u16string thread_call_run_get_short_name() = 0;
    virtual bool thread_call_is_enable_palette() = 0;
    virtual bool thread_call_is_enable_callback() = 0;
    virtual processing_type_set thread_call_get_detailed_processing_type() = 0;
    virtual bool thread_call_is_corresponding_auto_search() = 0;
    virtual std::uint32_t thread_call_run_get_content_type() = 0;
    virtual std::uint32_t thread_call_run_get_language_type() = 0;

    // Runs the load sequence on a worker and returns the plug-in's is_load() answer. Throws
    // "module_thread_access::thread_begin() fault." when the sequence does not finish within the
    // load limit; the values collected by an earlier call then stay as they were.
    bool thread_call_is_load();

    u16string thread_call_run_get_name();
    u16string thread_call_run_get_description();
    u16string thread_call_run_get_copyright();
    u16string thread_call_run_get_module_type();
    bool thread_call_is_digital_signature();
    // Collected with the rest; hosts that describe a plug-in read them too.
    std::uint32_t thread_call_run_get_major_version();
    std::uint32_t thread_call_run_get_minor_version();
    bool thread_call_is_enable_processing();
    bool thread_call_is_enable_preference();
    // The plug-in's run_initialize() answer from the last load sequence; when it is false the
    // sequence collected nothing else.
    bool thread_call_run_initialize_result();

    // Tests shorten the load limit to reach the time-out path.
    void set_load_limit_ms(std::uint32_t limit_ms);

    const std::shared_ptr<abstract_ruvo_plugin_instance>& get_instance() const;

protected:
    struct collected;  // the values one load sequence gathers
    // Collects a family's extra values; runs on the worker, so it is a plain function that
    // needs nothing but the instance and the values being filled.
    using fetch_function = void (*)(abstract_ruvo_plugin_instance& instance, collected& values);

    module_thread_access(std::shared_ptr<abstract_ruvo_plugin_instance> instance,
                         fetch_function fetch);
    const collected& values() const;

private:
    struct load_state;  // shared by the host and its worker
    // The worker's body: the load sequence on the state's instance.
    static void thread_process_load(load_state& state);
    // Runs the sequence on an abandonable worker under the load limit; throws the fault when the
    // limit passes, abandoning the worker.
    void thread_begin(const std::shared_ptr<load_state>& state);

    struct impl;
    std::unique_ptr<impl> impl_;
};

class direct_module_thread_access : public module_thread_access {
public:
    explicit direct_module_thread_access(std::shared_ptr<abstract_ruvo_plugin_instance> instance);
    ~direct_module_thread_access() override;

    u16string thread_call_run_get_short_name() override;
    bool thread_call_is_enable_palette() override;
    bool thread_call_is_enable_callback() override;
    processing_type_set thread_call_get_detailed_processing_type() override;
    bool thread_call_is_corresponding_auto_search() override;
    std::uint32_t thread_call_run_get_content_type() override { return 0; }
    std::uint32_t thread_call_run_get_language_type() override { return 0; }

protected:
    // The direct extras, read only from a ruvo_direct_plugin_instance.
    static void do_fetch_plugin_information(abstract_ruvo_plugin_instance& instance,
                                            collected& values);
};

class rt_module_thread_access : public module_thread_access {
public:
    explicit rt_module_thread_access(std::shared_ptr<abstract_ruvo_plugin_instance> instance);
    ~rt_module_thread_access() override;

    u16string thread_call_run_get_short_name() override { return {}; }
    bool thread_call_is_enable_palette() override { return false; }
    bool thread_call_is_enable_callback() override { return false; }
    processing_type_set thread_call_get_detailed_processing_type() override { return {}; }
    bool thread_call_is_corresponding_auto_search() override { return false; }
    std::uint32_t thread_call_run_get_content_type() override;
    std::uint32_t thread_call_run_get_language_type() override;

protected:
    // The RT extras, read only from a ruvo_rt_plugin_instance.
    static void do_fetch_plugin_information(abstract_ruvo_plugin_instance& instance,
                                            collected& values);
};

}  // namespace ruvo_plugin
