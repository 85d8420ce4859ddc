#pragma once
// The setup tool's wizard: one window per mode whose pages the install and uninstall main
// routines open through the core's page wrappers, and the rules by which the user may quit the
// application or close the window while a main routine runs.
//
// Everything here runs on the GUI thread. A page's dialog_open shows the window, selects the
// page and runs a modal event loop until one of the page's buttons ends it with a code.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ruvo/gui_support/qt_text.hpp"
#include "ruvo/setup_tool/dialog_rapper.hpp"
#include "ruvo/setup_tool/progress.hpp"
#include "ruvo/setup_tool/setup_info_records.hpp"
#include "ruvo/setup_tool/uninstall_info_records.hpp"

class QWidget;

namespace ruvo_plugin {

class setup_tab_license;
class setup_tab_plugins;
class setup_tab_progress;
class setup_tab_quit;
class uninstall_tab_plugins;
class uninstall_tab_progress;
class uninstall_tab_quit;

// What the pages ask of the rest of the tool. The application fills it with the core's
// operations; tests put fakes in. An empty function stands for an operation that fails.
struct wizard_services {
    // Obtains the administrator right for the run (may ask for a password); false when it was
    // refused or the prompt was dismissed.
    std::function<bool()> obtain_authorization;
    // The install and uninstall processes, run on the GUI thread inside the progress page's
    // modal run; they report through the reporter and end with its process_end.
    std::function<void(std::unique_ptr<abstract_ruvo_plugin_progress>& reporter,
                       const std::vector<setup_info_ptr>& records)>
        run_install;
    std::function<void(std::unique_ptr<abstract_ruvo_plugin_progress>& reporter,
                       const std::vector<uninstall_info_ptr>& records, bool all)>
        run_uninstall;
    // Clears the protective file flags below the Direct plug-in folder before an uninstall.
    std::function<void()> clear_plugin_flags;
    // Removes the copied uninstaller (its failures are ignored).
    std::function<void()> delete_uninstall_tool;
    // Asks the desktop session to log the user out.
    std::function<void()> log_out;
    // The pause between the progress page's opening and the start of its process.
    int process_start_delay_ms = 1000;
};

class setup_wizard {
public:
    setup_wizard(bool uninstall_run, wizard_services services);
    // Unregisters the pages when they are the registered ones.
    ~setup_wizard();
    setup_wizard(const setup_wizard&) = delete;
    setup_wizard& operator=(const setup_wizard&) = delete;

    // The wizard whose pages are registered with the core, or null.
    static setup_wizard* current();
    // Registers this wizard's pages with the core's wrappers (the other mode's stay empty).
    void register_pages();

    bool is_uninstall_run() const;
    // The mode's window (hidden until a page opens).
    QWidget* window() const;
    const wizard_services& services() const;
    // The alert title of the mode.
    const std::u16string& alert_title() const;

    // True exactly while a main routine runs.
    void set_running(bool running);
    bool is_running() const;

    // The quit rule: true when the application may end now. Shows the logout message when the
    // completion page waits for a logout.
    bool applicationShouldTerminate();
    // The close rule: true when the window may close.
    bool windowShouldClose();
    // A request to quit (the Quit action, or a closed window): when the quit rule grants it,
    // ends the page's modal run with 0 and lets the rest of the run end without showing
    // anything more.
    void terminate();
    bool is_terminating() const;

    // The pages (the other mode's are null).
    std::shared_ptr<setup_tab_license> license_page() const;
    std::shared_ptr<setup_tab_plugins> setup_plugins_page() const;
    std::shared_ptr<setup_tab_progress> setup_progress_page() const;
    std::shared_ptr<setup_tab_quit> setup_quit_page() const;
    std::shared_ptr<uninstall_tab_plugins> uninstall_plugins_page() const;
    std::shared_ptr<uninstall_tab_progress> uninstall_progress_page() const;
    std::shared_ptr<uninstall_tab_quit> uninstall_quit_page() const;

    // For the pages: runs the window modally with `page` selected and `title` as the window
    // title; answers the code end_modal gave, or 0 at once when the run is terminating.
    int run_page(QWidget* page, const std::u16string& title);
    void end_modal(int code);
    // The page the window shows.
    QWidget* selected_page() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

using gui::from_qstring;
using gui::to_qstring;

}  // namespace ruvo_plugin
