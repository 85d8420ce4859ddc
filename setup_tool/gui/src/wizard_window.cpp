/*
 * Implements the wizard's window. Pages sit in a stack widget, and run_modal runs a nested event
 * loop, remembering the outer one. end_modal exits only the innermost loop. Ctrl+Q and accepted
 * close requests call the quit handler, and the close rule can veto a close. Enter or Escape
 * without modifiers click the selected page's default or cancel-marked button.
 */
#include "wizard_window.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "page_layout.hpp"

namespace ruvo_plugin {

struct wizard_window::impl {
    QStackedWidget* stack = nullptr;
    std::function<bool()> close_rule;
    std::function<void()> quit_handler;
    // The innermost running loop, or null; end_modal does nothing while it is null.
    QEventLoop* loop = nullptr;
};

wizard_window::wizard_window() : impl_(std::make_unique<impl>()) {
    auto* layout = new QVBoxLayout(this);
    impl_->stack = new QStackedWidget(this);
    layout->addWidget(impl_->stack);
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Application-wide, so Ctrl+Q reaches the quit handler from any window of the application.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    addAction(quit);
    connect(quit, &QAction::triggered, this, [this] {
        if (impl_->quit_handler) {
            impl_->quit_handler();
        }
    });
    resize(720, 480);
}

wizard_window::~wizard_window() = default;

void wizard_window::add_page(QWidget* page) {
    impl_->stack->addWidget(page);
}
void wizard_window::select_page(QWidget* page) {
    impl_->stack->setCurrentWidget(page);
    // The page's focus proxy (its list, its text, its button) takes the keys.
    page->setFocus(Qt::OtherFocusReason);
}
QWidget* wizard_window::selected_page() const {
    return impl_->stack->currentWidget();
}

void wizard_window::set_close_rule(std::function<bool()> rule) {
    impl_->close_rule = std::move(rule);
}
void wizard_window::set_quit_handler(std::function<void()> handler) {
    impl_->quit_handler = std::move(handler);
}

int wizard_window::run_modal() {
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    // Saving and restoring the outer loop lets runs nest: once an inner run ends, end_modal again
    // reaches the outer one.
    QEventLoop* const outer = impl_->loop;
    impl_->loop = &loop;
    const int code = loop.exec();
    impl_->loop = outer;
    return code;
}

void wizard_window::end_modal(int code) {
    if (impl_->loop != nullptr) {
        impl_->loop->exit(code);
    }
}

bool wizard_window::in_modal_run() const {
    return impl_->loop != nullptr;
}

void wizard_window::keyPressEvent(QKeyEvent* event) {
    QWidget* const page = selected_page();
    // The keypad modifier is dropped so that keypad Enter counts as unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    QPushButton* pressed = nullptr;
    if (page != nullptr && modifiers == Qt::NoModifier) {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const bool escape = event->key() == Qt::Key_Escape;
        // The first matching button in findChildren order is pressed.
        for (QPushButton* button : page->findChildren<QPushButton*>()) {
            if ((enter && button->isDefault()) ||
                (escape && button->property(CANCEL_BUTTON_PROPERTY).toBool())) {
                pressed = button;
                break;
            }
        }
    }
    // With no match, or a hidden or disabled button, the key goes to normal widget handling.
    if (pressed == nullptr || !pressed->isVisible() || !pressed->isEnabled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    pressed->click();
}

void wizard_window::closeEvent(QCloseEvent* event) {
    // An unset rule lets the window close.
    if (impl_->close_rule && !impl_->close_rule()) {
        event->ignore();
        return;
    }
    event->accept();
    // A closed window ends the application, through the quit rule.
    if (impl_->quit_handler) {
        impl_->quit_handler();
    }
}

}  // namespace ruvo_plugin
