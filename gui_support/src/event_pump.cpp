#include "ruvo/gui_support/event_pump.hpp"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>
#include <QWindow>

#include "ruvo/platform/command_runner.hpp"

namespace ruvo_plugin::gui {

namespace {

constexpr const char* KEEP_PROPERTY = "ruvo_keeps_close_requests_during_long_work";

bool is_kept(const QObject* target) {
    if (target == nullptr) {
        return false;
    }
    if (target->property(KEEP_PROPERTY).toBool()) {
        return true;
    }
    // A window's close request reaches its platform window first.
    if (const auto* window = qobject_cast<const QWindow*>(target)) {
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window) {
                return widget->property(KEEP_PROPERTY).toBool();
            }
        }
    }
    return false;
}

bool is_user_input(const QEvent& event) {
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
        case QEvent::Close:
            // Programs send these too (a test's click, a window closed in code): only what
            // comes from the window system is the user's.
            return event.spontaneous();
        case QEvent::Shortcut:
            // Sent by the shortcut map, never spontaneous; a key press always stands behind it.
            return true;
        default:
            return false;
    }
}

// An alert opened during the work is modal and answers its own input.
bool belongs_to_active_modal(QObject* target) {
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
        return false;
    }
    if (const auto* widget = qobject_cast<const QWidget*>(target)) {
        return widget->window() == modal;
    }
    if (const auto* window = qobject_cast<const QWindow*>(target)) {
        return window == modal->windowHandle();
    }
    return false;
}

class input_dropper : public QObject {
public:
    int depth = 0;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!is_user_input(*event) || belongs_to_active_modal(target)) {
            return false;
        }
        if ((event->type() == QEvent::Close || event->type() == QEvent::Shortcut) &&
            is_kept(target)) {
            return false;
        }
        event->ignore();
        return true;
    }
};

// One per thread that pumps; only the GUI thread receives input, but a pump elsewhere is
// harmless.
input_dropper& dropper() {
    thread_local input_dropper instance;
    return instance;
}

void begin_drop() {
    input_dropper& filter = dropper();
    if (filter.depth++ == 0 && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(&filter);
    }
}

void end_drop(bool drain) {
    input_dropper& filter = dropper();
    if (filter.depth == 1 && drain && QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (--filter.depth == 0 && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(&filter);
    }
}

}  // namespace

void keep_close_requests_during_long_work(QObject* window_or_action) {
    window_or_action->setProperty(KEEP_PROPERTY, true);
}

void pump_events_dropping_user_input() {
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    begin_drop();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    end_drop(false);
}

scoped_user_input_drop::scoped_user_input_drop() {
    begin_drop();
}

scoped_user_input_drop::~scoped_user_input_drop() {
    end_drop(true);
}

struct scoped_event_pump::impl {
    utility::run_command_pump previous;
    scoped_user_input_drop drop;
};

scoped_event_pump::scoped_event_pump() : impl_(std::make_unique<impl>()) {
    impl_->previous = utility::set_run_command_pump(pump_events_dropping_user_input);
}

scoped_event_pump::~scoped_event_pump() {
    utility::set_run_command_pump(std::move(impl_->previous));
}

}  // namespace ruvo_plugin::gui
