#pragma once
// The common frame of a wizard page: its title as a heading, its content, and its buttons in a
// row at the bottom right.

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
    frame.buttons->addWidget(button);
    return button;
}

}  // namespace ruvo_plugin
