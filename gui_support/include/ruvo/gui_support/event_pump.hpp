#pragma once
// Long work that stays on the GUI thread (a script run, a copy loop) keeps the window alive
// through the command runner's per-thread pump: the pump processes pending events except user
// input, so windows repaint and a busy indicator turns while clicks and keys wait until the
// work is done.

#include <memory>

namespace ruvo_plugin::gui {

// Processes pending events once, leaving user input queued.
void pump_events_without_user_input();

// Installs that pump for the calling thread for its lifetime and puts the previous one back.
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
