#pragma once
// User input as the window system delivers it: queued, and handed to the widgets by the next
// round of event processing rather than at once (QTest's clicks and keys are delivered at once,
// so they cannot show what happens to input that arrives while the GUI thread is busy).

#include <QPoint>
#include <Qt>

class QWidget;

namespace ruvo_test {

// A left click (two for a double click) at `at` in `window`'s coordinates.
void queue_click(QWidget* window, QPoint at, int clicks = 1);
// The centre of `widget`, clicked through its window.
void queue_click(QWidget* widget);
// A key press and release sent to `window`.
void queue_key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// The window manager's close request.
void queue_close(QWidget* window);
// Delivers everything queued so far.
void deliver_queued_input();

}  // namespace ruvo_test
