#pragma once
// Progress reporters of the install and uninstall processes. The processes report to the
// abstract reporter only: a page forwards to the wizard, the silent reporter keeps the result
// and posts every change as the update helper's progress signal.

#include <memory>
#include <string>

#include "ruvo/setup_tool/process_result.hpp"

namespace ruvo_plugin {

class abstract_ruvo_plugin_progress {
public:
    virtual ~abstract_ruvo_plugin_progress() = default;
    virtual void process_start() = 0;
    virtual void process_end(process_result result) = 0;
    virtual void set_progress_rate(unsigned rate) = 0;  // percent, 0 to 100
    virtual void set_progress_message(const std::u16string& text) = 0;

protected:
    abstract_ruvo_plugin_progress() = default;
    abstract_ruvo_plugin_progress(const abstract_ruvo_plugin_progress&) = delete;
    abstract_ruvo_plugin_progress& operator=(const abstract_ruvo_plugin_progress&) = delete;
};

inline constexpr const char* kNUBRELProgressNotificationName = "com.tessaly.UpdateHelper";
inline constexpr const char* kNUBRELProgressInfoProgress = "progress";
inline constexpr const char* kNUBRELProgressInfoPhase = "phase";

class ruvo_plugin_progress_silent : public abstract_ruvo_plugin_progress {
public:
    ruvo_plugin_progress_silent();
    ~ruvo_plugin_progress_silent() override;

    void process_start() override;
    void process_end(process_result result) override;
    void set_progress_rate(unsigned rate) override;
    void set_progress_message(const std::u16string& text) override;
    // failed until process_end was called.
    process_result get_result() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Emits the signal com.tessaly.UpdateHelper.Progress (object /com/tessaly/UpdateHelper) with
// { "progress": rate / 100.0, "phase": text when not empty } on the session bus, and on the
// system bus when one is reachable. A missing bus is not an error; nothing waits for observers.
void send_distributed_notification(unsigned rate, const std::u16string& text);
// Closes the connections the signals use, so that the next signal connects afresh (tests).
void forget_progress_buses_for_testing();

}  // namespace ruvo_plugin
