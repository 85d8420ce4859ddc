#pragma once
// The install and uninstall processes: the order of the work, the progress they report and the
// result they end with (process_result). Both run on the calling (main) thread and never let an
// exception out.

#include <memory>
#include <vector>

#include "ruvo/setup_tool/progress.hpp"
#include "ruvo/setup_tool/setup_info_records.hpp"
#include "ruvo/setup_tool/setup_texts.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"
#include "ruvo/setup_tool/uninstall_info_records.hpp"

namespace ruvo_plugin {

// Nothing to start again on this platform: boot() does nothing. A restart (log out and in) is
// required unless an input-method bridge that loads new plug-ins by itself runs in the session
// (it owns its name on the session bus).
class ruvo_direct_boot_utility {
public:
    explicit ruvo_direct_boot_utility(bool flag);
    ~ruvo_direct_boot_utility();
    ruvo_direct_boot_utility(const ruvo_direct_boot_utility&) = delete;
    ruvo_direct_boot_utility& operator=(const ruvo_direct_boot_utility&) = delete;
    void boot();
    bool is_require_restart() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class setup_process_manager {
public:
    static setup_process_manager& getInstance();
    void process_start(std::unique_ptr<abstract_ruvo_plugin_progress>& progress,
                       const std::vector<setup_info_ptr>& records,
                       const setup::setup_bundle& bundle) const;

    // The two 500 ms pauses around the final rate; tests shorten them.
    static void set_final_pause_ms_for_testing(int milliseconds);

private:
    setup_process_manager() = default;
};

class uninstall_process_manager {
public:
    static uninstall_process_manager& getInstance();
    void process_start(std::unique_ptr<abstract_ruvo_plugin_progress>& progress,
                       const std::vector<uninstall_info_ptr>& records, bool all,
                       const setup::setup_bundle& bundle) const;

private:
    uninstall_process_manager() = default;
};

}  // namespace ruvo_plugin
