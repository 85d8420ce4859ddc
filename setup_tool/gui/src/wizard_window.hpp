#pragma once
// The wizard's window: a stack of pages, the Quit action (Ctrl+Q) and the window manager's
// close request, both handed to the wizard's rules; Enter and Escape press the selected page's
// default and cancel buttons.

#include <QWidget>
#include <functional>
#include <memory>

class QCloseEvent;
class QKeyEvent;

namespace ruvo_plugin {

class wizard_window : public QWidget {
public:
    wizard_window();
    ~wizard_window() override;

    void add_page(QWidget* page);
    void select_page(QWidget* page);
    QWidget* selected_page() const;

    // Asked before the window closes; true lets it close.
    void set_close_rule(std::function<bool()> rule);
    // Called after the window closed, and for the Quit action.
    void set_quit_handler(std::function<void()> handler);

    // Shows the window and runs an event loop until end_modal.
    int run_modal();
    void end_modal(int code);
    bool in_modal_run() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
