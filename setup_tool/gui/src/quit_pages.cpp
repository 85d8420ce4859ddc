/*
 * Builds the completion pages of install and uninstall. dialog_open maps the run's result to a
 * message, a button title and a note offset, stores the result and runs the page modally. A click
 * on the single button calls onQuit, which may call the logout service and always ends the modal
 * run with 0. For uninstall, the logout is preceded by removing the uninstall tool if
 * set_delete_uninstall_tool_module was called. require_logout is true only while the last result
 * shown was logout.
 */
#include "page_layout.hpp"
#include "ruvo/gui_support/localized_strings.hpp"
#include "ruvo/setup_tool/gui/wizard.hpp"
#include "ruvo/setup_tool/gui/wizard_pages.hpp"
#include "ruvo/setup_tool/gui/wizard_texts.hpp"

namespace ruvo_plugin {

namespace {

// Height in pixels of the spacer above the text on pages that show a note; 0 otherwise.
constexpr int TEXT_OFFSET_FOR_NOTE = 20;
// Title the button carries for every result except logout.
const QString QUIT_BUTTON_TITLE = QStringLiteral("終了");

// What the two completion pages share: a text and the one button.
struct quit_view {
    page_frame frame;
    QLabel* m_text = nullptr;
    // Empty spacer whose fixed height moves the text down; it starts at 0.
    QWidget* m_text_offset = nullptr;
    QPushButton* m_quit_button = nullptr;
    // Result of the last show; ok before any show, so require_logout starts out false.
    process_result data = process_result::ok;
    // The text last shown, in its CR LF form; empty when show got null.
    std::u16string text;

    explicit quit_view(const char16_t* title) {
        frame = make_page_frame();
        frame.heading->setText(to_qstring(title));
        m_text_offset = new QWidget(frame.page);
        m_text_offset->setFixedHeight(0);
        frame.content->addWidget(m_text_offset);
        m_text = new QLabel(frame.page);
        m_text->setWordWrap(true);
        // Plain text, so a message is never read as rich text markup.
        m_text->setTextFormat(Qt::PlainText);
        m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        frame.content->addWidget(m_text);
        frame.content->addStretch(1);
        m_quit_button = add_button(frame, QUIT_BUTTON_TITLE);
        // As default button it is pressed by Enter through wizard_window::keyPressEvent.
        m_quit_button->setDefault(true);
        // select_page gives the page focus, and this proxy passes it on to the button.
        frame.page->setFocusProxy(m_quit_button);
    }

    // Shows the text for the code; a note below the first line moves the text down.
    void show(process_result code, const char16_t* shown, bool with_note) {
        data = code;
        // Null means no text; the default case and the uninstall next_application case pass it.
        text = shown ? shown : u"";
        // Only a logout result relabels the button; any later show restores the quit title.
        m_quit_button->setText(
            code == process_result::logout
                ? to_qstring(gui::localized_string(RUVO_PLUGIN_SETUP_LOCALIZED_LOGOUT_BUTTON))
                : QUIT_BUTTON_TITLE);
        // For example, logout with its note gives a 20 pixel spacer, while ok gives none.
        m_text_offset->setFixedHeight(with_note ? TEXT_OFFSET_FOR_NOTE : 0);
        // The texts break their lines with CR LF; a label breaks at LF.
        QString label = to_qstring(text);
        label.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        m_text->setText(label);
        m_text->adjustSize();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct setup_tab_quit::impl {
    explicit impl(setup_wizard& owner) : wizard(owner), view(RUVO_PLUGIN_SETUP_DIALOG_TITLE_QUIT) {}
    setup_wizard& wizard;
    quit_view view;
};

setup_tab_quit::setup_tab_quit(setup_wizard& wizard) : impl_(std::make_unique<impl>(wizard)) {
    // Each click of the button ends the page through onQuit.
    QObject::connect(impl_->view.m_quit_button, &QPushButton::clicked, [this] { onQuit(); });
}
setup_tab_quit::~setup_tab_quit() = default;

int setup_tab_quit::dialog_open(const setup_quit_dlg_data* data) {
    // Without data the page reports success.
    const process_result code = data ? data->result : process_result::ok;
    switch (code) {
        case process_result::ok:
            impl_->view.show(code, RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS, false);
            break;
        case process_result::logout:
            impl_->view.show(code, RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART,
                             true);
            break;
        case process_result::next_application:
            impl_->view.show(
                code, RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RUN_NEXT_APPLICATION,
                true);
            break;
        case process_result::failed:
            impl_->view.show(code, RUVO_PLUGIN_SETUP_QUIT_DIALOG_MESSAGE_ERROR, false);
            break;
        // An unlisted result shows no text, the quit title and no offset.
        default:
            impl_->view.show(code, nullptr, false);
            break;
    }
    // Answers the code passed to end_modal, which is 0 from onQuit. If the wizard is terminating,
    // it answers 0 at once.
    return impl_->wizard.run_page(impl_->view.frame.page, RUVO_PLUGIN_SETUP_DIALOG_TITLE_QUIT);
}

bool setup_tab_quit::require_logout() const {
    return impl_->view.data == process_result::logout;
}

void setup_tab_quit::onQuit() {
    // The modal run ends even when logout is required but no logout service is set.
    if (require_logout() && impl_->wizard.services().log_out) {
        impl_->wizard.services().log_out();
    }
    impl_->wizard.end_modal(0);
}

const std::u16string& setup_tab_quit::text() const {
    return impl_->view.text;
}
QWidget* setup_tab_quit::page() const {
    return impl_->view.frame.page;
}
QLabel* setup_tab_quit::text_field() const {
    return impl_->view.m_text;
}
QPushButton* setup_tab_quit::quit_button() const {
    return impl_->view.m_quit_button;
}

// ---------------------------------------------------------------------------------------------

struct uninstall_tab_quit::impl {
    explicit impl(setup_wizard& owner)
        : wizard(owner), view(RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_QUIT) {}
    setup_wizard& wizard;
    quit_view view;
    // Set only by set_delete_uninstall_tool_module and never cleared here.
    bool m_delete_uninstall_tool_module = false;
};

uninstall_tab_quit::uninstall_tab_quit(setup_wizard& wizard)
    : impl_(std::make_unique<impl>(wizard)) {
    QObject::connect(impl_->view.m_quit_button, &QPushButton::clicked, [this] { onQuit(); });
}
uninstall_tab_quit::~uninstall_tab_quit() = default;

int uninstall_tab_quit::dialog_open(const uninstall_quit_dlg_data* data) {
    const process_result code = data ? data->result : process_result::ok;
    switch (code) {
        case process_result::ok:
            impl_->view.show(code, RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_SUCCESS, false);
            break;
        case process_result::logout:
            impl_->view.show(
                code, RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_SUCCESS_REQUIRE_RESTART, true);
            break;
        case process_result::next_application:
            // No text here: an uninstall never ends with it.
            impl_->view.show(code, nullptr, true);
            break;
        case process_result::failed:
            impl_->view.show(code, RUVO_PLUGIN_UNINSTALL_QUIT_DIALOG_MESSAGE_ERROR, false);
            break;
        default:
            impl_->view.show(code, nullptr, false);
            break;
    }
    return impl_->wizard.run_page(impl_->view.frame.page, RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_QUIT);
}

bool uninstall_tab_quit::require_logout() const {
    return impl_->view.data == process_result::logout;
}
void uninstall_tab_quit::set_delete_uninstall_tool_module() {
    impl_->m_delete_uninstall_tool_module = true;
}

void uninstall_tab_quit::onQuit() {
    const wizard_services& services = impl_->wizard.services();
    // The tool is removed only on the logout path, and before the logout itself.
    if (require_logout()) {
        if (impl_->m_delete_uninstall_tool_module && services.delete_uninstall_tool) {
            // A failed removal does not stop the logout.
            try {
                services.delete_uninstall_tool();
            } catch (...) {
            }
        }
        if (services.log_out) {
            services.log_out();
        }
    }
    impl_->wizard.end_modal(0);
}

const std::u16string& uninstall_tab_quit::text() const {
    return impl_->view.text;
}
QWidget* uninstall_tab_quit::page() const {
    return impl_->view.frame.page;
}
QLabel* uninstall_tab_quit::text_field() const {
    return impl_->view.m_text;
}
QPushButton* uninstall_tab_quit::quit_button() const {
    return impl_->view.m_quit_button;
}

}  // namespace ruvo_plugin
