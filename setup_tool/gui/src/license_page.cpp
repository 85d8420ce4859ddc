/*
 * Builds the license page once, with a read-only text view and the disagree and agree buttons.
 * Each dialog_open fills the view and runs the page modally through the wizard. Agree ends the run
 * with 1, disagree with 0, and dialog_open returns the code that run_page gives back.
 */
#include <QPlainTextEdit>

#include "page_layout.hpp"
#include "ruvo/setup_tool/gui/wizard.hpp"
#include "ruvo/setup_tool/gui/wizard_pages.hpp"
#include "ruvo/setup_tool/gui/wizard_texts.hpp"

namespace ruvo_plugin {

struct setup_tab_license::impl {
    explicit impl(setup_wizard& owner) : wizard(owner) {}
    setup_wizard& wizard;
    page_frame frame;
    QPlainTextEdit* m_license_view = nullptr;
};

setup_tab_license::setup_tab_license(setup_wizard& wizard) : impl_(std::make_unique<impl>(wizard)) {
    impl_->frame = make_page_frame();
    impl_->frame.heading->setText(to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_LICENSE));
    impl_->m_license_view = new QPlainTextEdit(impl_->frame.page);
    impl_->m_license_view->setReadOnly(true);
    impl_->frame.content->addWidget(impl_->m_license_view);
    // With the text view as focus proxy, the page's keys scroll the license instead of going to a
    // button.
    impl_->frame.page->setFocusProxy(impl_->m_license_view);
    QPushButton* disagree = add_button(impl_->frame, QStringLiteral("同意しない"));
    QPushButton* agree = add_button(impl_->frame, QStringLiteral("同意する"));
    // As default button, Agree answers Enter unless the disagree button has the focus and answers
    // it itself.
    agree->setDefault(true);
    QObject::connect(disagree, &QPushButton::clicked, [this] { onDisagree(); });
    QObject::connect(agree, &QPushButton::clicked, [this] { onAgree(); });
}

setup_tab_license::~setup_tab_license() = default;

int setup_tab_license::dialog_open(const setup_license_dlg_data* data) {
    // A null record shows an empty license instead of leaving the text of an earlier run.
    impl_->m_license_view->setPlainText(data ? to_qstring(data->license_text) : QString());
    return impl_->wizard.run_page(impl_->frame.page, RUVO_PLUGIN_SETUP_DIALOG_TITLE_LICENSE);
}

void setup_tab_license::onAgree() {
    impl_->wizard.end_modal(1);
}
void setup_tab_license::onDisagree() {
    impl_->wizard.end_modal(0);
}

QWidget* setup_tab_license::page() const {
    return impl_->frame.page;
}
QPlainTextEdit* setup_tab_license::license_view() const {
    return impl_->m_license_view;
}

}  // namespace ruvo_plugin
