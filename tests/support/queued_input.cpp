/*
 * Puts synthetic mouse, key and close events into Qt's window system queue, so they take the same
 * path as real input from the platform. The queue functions only enqueue; nothing reaches a widget
 * until deliver_queued_input flushes that queue and then processes the events it posts.
 */
#include "queued_input.hpp"

#include <qpa/qwindowsysteminterface.h>

#include <QCoreApplication>
#include <QKeySequence>
#include <QWidget>
#include <QWindow>

namespace ruvo_test {

namespace {
using system_input = QWindowSystemInterface;
using queued = QWindowSystemInterface::AsynchronousDelivery;
}  // namespace

void queue_click(QWidget* window, QPoint at, int clicks) {
    QWindow* handle = window->windowHandle();
    const QPointF local(at);
    const QPointF global(window->mapToGlobal(at));
    // Each click is a press followed by a release at the same point; the release has no buttons
    // held, with the left button as the one that changed.
    for (int i = 0; i < clicks; ++i) {
        system_input::handleMouseEvent<queued>(handle, local, global, Qt::LeftButton,
                                               Qt::LeftButton, QEvent::MouseButtonPress);
        system_input::handleMouseEvent<queued>(handle, local, global, Qt::NoButton, Qt::LeftButton,
                                               QEvent::MouseButtonRelease);
    }
}

void queue_click(QWidget* widget) {
    QWidget* window = widget->window();
    // Clicks the centre of the widget, mapped into its top-level window: an 80x24 widget at
    // (10,40) is clicked at (49,51), because QRect::center of (0,0,80,24) is (39,11).
    queue_click(window, widget->mapTo(window, widget->rect().center()));
}

void queue_key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWindow* handle = window->windowHandle();
    // The text a keyboard would give: a printable key's lower-case letter, CR for Return.
    const int code = key == Qt::Key_Return ? int{'\r'} : static_cast<int>(key);
    // Qt::Key_A with no modifier gives "a", and Return gives "\r"; with any modifier, or for a key
    // code of 0x80 or above such as Escape, the text is empty.
    const QString text = modifiers == Qt::NoModifier && code < 0x80
                             ? QString(QChar(static_cast<char16_t>(code))).toLower()
                             : QString();
    system_input::handleKeyEvent<queued>(handle, QEvent::KeyPress, key, modifiers, text);
    system_input::handleKeyEvent<queued>(handle, QEvent::KeyRelease, key, modifiers, text);
}

void queue_close(QWidget* window) {
    system_input::handleCloseEvent<queued>(window->windowHandle());
}

void deliver_queued_input() {
    // Delivers the queued window system events first, then the events their handling posted.
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
}

}  // namespace ruvo_test
