#pragma once
// Long work that stays on the GUI thread (a script run, a copy loop) keeps the window alive
// through the command runner's per-thread pump: the pump processes pending events, so windows
// repaint and a busy indicator turns. Clicks, keys, shortcuts and close requests that arrive
// meanwhile are dropped, never delivered later: held back, they would land on whatever the
// window shows once the work is done (a completion page's button where the start button was).
// An alert that the work itself opens still takes its input.

#include <memory>

class QObject;

namespace ruvo_plugin::gui {

// Lets the close requests of a window, or the shortcut of an action, through during long work:
// for a window whose close waits for the work to end, and the Quit action that closes it.
void keep_close_requests_during_long_work(QObject* window_or_action);

// Processes pending events once, dropping the user input among them.
void pump_events_dropping_user_input();

// Drops user input for its lifetime; scopes may nest. The outermost scope's end first delivers
// what is pending, so that input which came in during the work is dropped as well instead of
// reaching the next page.
class scoped_user_input_drop {
public:
    scoped_user_input_drop();
    ~scoped_user_input_drop();
    scoped_user_input_drop(const scoped_user_input_drop&) = delete;
    scoped_user_input_drop& operator=(const scoped_user_input_drop&) = delete;
};

// Installs that pump for the calling thread for its lifetime and puts the previous one back;
// user input is dropped for the same time.
class scoped_event_pump {
public:
    scoped_event_pump();
    ~scoped_event_pump();
    scoped_event_pump(const scoped_event_pump&) = delete;
    scoped_event_pump& operator=(const scoped_event_pump&) = delete;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin::gui
