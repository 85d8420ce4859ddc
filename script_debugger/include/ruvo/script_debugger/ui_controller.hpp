#pragma once
// The script plug-in debugger's window and everything it does: list the scripts of the plug-in
// folder, run the chosen one once with a typed text exactly as the input method would, and
// show what its syntax check and its run wrote to standard output and standard error.
//
// Everything runs on the GUI thread, the script included; while a script runs the event pump
// keeps the window painted and the busy indicator turning, and user input is dropped, except a
// close request: the window then says that it waits for the script and closes after it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QApplication;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QWidget;

namespace ruvo_plugin {
class ruvo_plugin_instance_script;
}

namespace ruvo_plugin::debugger {

// The most code units the run accepts in the text field.
inline constexpr std::size_t RUVO_DEBUGGER_MAX_HYOKI_LENGTH = 100;

// Keys of the localized-strings table for the four alerts.
inline const std::u16string ALERT_RELOAD_ERROR = u"AlertReloadError";
inline const std::u16string ALERT_EMPTY_HYOKI = u"AlertEmptyHyoki";
inline const std::u16string ALERT_TOO_LONG_HYOKI = u"AlertTooLongHyoki";
inline const std::u16string ALERT_RUN_DEBUG_ERROR = u"AlertRunDebugError";

// Bytes a script wrote, as text: UTF-8 with one U+FFFD for each malformed sequence, so that a
// script writing another encoding still shows everything else.
std::u16string decode_output_text(const std::string& bytes);

class ui_controller {
public:
    // The one controller of the process, created on first use and never freed.
    static ui_controller* getInstance();

    ui_controller(const ui_controller&) = delete;
    ui_controller& operator=(const ui_controller&) = delete;

    // Builds the window and its elements (needs a QApplication) and calls awakeFromNib.
    void load_window();
    // Destroys the window; call before the QApplication goes.
    void unload_window();

    // Shows the window and performs the first reload.
    void applicationDidFinishLaunching();
    // The application may always end at once.
    bool applicationShouldTerminate() const;
    // The window may close unless a script runs; closing it ends the application. A close
    // asked for during a run shows the waiting notice and happens once the run is over.
    bool windowShouldClose() const;
    void windowWillClose();
    bool is_close_pending() const;

    // The folder chooser (action of the folder button): asks for a folder, reads it, and
    // remembers it for the next start. The chooser is a dialog unless replaced; it gets the
    // current folder and gives the chosen one, or an empty path when the user cancelled.
    void choose_folder();
    using folder_chooser = std::function<std::filesystem::path(const std::filesystem::path&)>;
    void set_folder_chooser(folder_chooser chooser);

    // The time limit of the checks and the run, in 100 ms passes of the command runner.
    void set_run_pass_limit(int passes);

    // Read-only views, the warning view in the window's colour, empty outputs, and the window's
    // size limits: its loaded size at least, twice that at most.
    void awakeFromNib();

    // Rebuilds the plug-in list and the menu; keeps the selected title when it is still there.
    void reload();
    // One debugging run of the selected script with the text field's text. Does nothing while a
    // run is in progress.
    void run_debug();
    bool is_running() const;

    // Append the text and a carriage return and line feed to a view.
    void add_std_output_text(const std::u16string& text);
    void add_std_error_output_text(const std::u16string& text);
    void clear_std_output_text();
    void clear_std_error_output_text();
    // The views' texts exactly as appended (the views show each CR LF as one line break).
    const std::u16string& std_output_text() const;
    const std::u16string& std_error_output_text() const;

    // A loaded script instance for the file whose syntax check passed, trying Perl, Ruby and
    // Python in turn and appending each check's outputs to the views; null when none passes.
    // After the runner's check the interpreter compiles the file itself; a failure shows its
    // message. A failed check also shows the reason the instance recorded.
    std::shared_ptr<ruvo_plugin_instance_script> get_script_instance_path(
        const std::u16string& folder, const std::u16string& name);

    // The window's elements (null before load_window).
    QApplication* m_self_application() const;
    QWidget* m_self_window() const;
    QTextEdit* m_warning_text_view() const;
    QProgressBar* m_progress() const;
    QLineEdit* m_hyoki_text_field() const;
    QPlainTextEdit* m_std_output_text_view() const;
    QPlainTextEdit* m_std_error_output_text_view() const;
    QComboBox* m_loaded_plusins_popup_button() const;
    QPushButton* m_run_debug_button() const;
    QPushButton* reload_button() const;
    QLabel* folder_label() const;
    QPushButton* choose_folder_button() const;
    QLabel* waiting_notice() const;

private:
    ui_controller();
    ~ui_controller();
    void end_run();
    void close_if_pending();
    // Appends why the instance's last command gave nothing (its time limit, its output limit,
    // the reason it recorded); false when there was nothing to say.
    bool report_failure(const ruvo_plugin_instance_script& instance);
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin::debugger
