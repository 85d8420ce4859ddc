#pragma once
// The common frame of a wizard page: its title as a heading, its content, and its buttons in a
// row at the bottom right. The window presses a page's default button for Enter and its cancel
// button for Escape; a button with the focus answers Enter itself.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <initializer_list>

namespace ruvo_plugin {

struct page_frame {
    QWidget* page = nullptr;
    QLabel* heading = nullptr;
    QVBoxLayout* content = nullptr;
    QHBoxLayout* buttons = nullptr;
};

inline page_frame make_page_frame() {
    page_frame frame;
    frame.page = new QWidget;
    auto* layout = new QVBoxLayout(frame.page);
    frame.heading = new QLabel(frame.page);
    QFont font = frame.heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    frame.heading->setFont(font);
    frame.heading->setWordWrap(true);
    layout->addWidget(frame.heading);
    frame.content = new QVBoxLayout;
    layout->addLayout(frame.content, 1);
    frame.buttons = new QHBoxLayout;
    frame.buttons->addStretch(1);
    layout->addLayout(frame.buttons);
    return frame;
}

inline QPushButton* add_button(page_frame& frame, const QString& text) {
    auto* button = new QPushButton(text, frame.page);
    button->setAutoDefault(true);
    frame.buttons->addWidget(button);
    return button;
}

// The dynamic property that marks a page's cancel button.
inline constexpr const char* CANCEL_BUTTON_PROPERTY = "ruvo_cancel_button";

inline void mark_cancel_button(QPushButton* button) {
    button->setProperty(CANCEL_BUTTON_PROPERTY, true);
}

}  // namespace ruvo_plugin
