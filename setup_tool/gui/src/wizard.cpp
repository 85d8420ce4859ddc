/*
 * Builds and owns the wizard: one window whose page stack holds either the three uninstall pages
 * or the four setup pages, chosen once at construction. run_page selects a page and runs the
 * window's nested loop until something calls end_modal. register_pages publishes the pages to the
 * main routines and makes this wizard the one current() answers; the destructor withdraws both.
 * Close and quit requests are refused while the progress page is shown, or while the completion
 * page asks for logout, in which case an alert says so. An accepted terminate silences all later
 * alerts until the wizard is destroyed.
 */
#include "ruvo/setup_tool/gui/wizard.hpp"

#include "ruvo/gui_support/qt_message_box.hpp"
#include "ruvo/platform/message_box.hpp"
#include "ruvo/setup_tool/gui/wizard_alerts.hpp"
#include "ruvo/setup_tool/gui/wizard_pages.hpp"
#include "ruvo/setup_tool/gui/wizard_texts.hpp"
#include "ruvo/setup_tool/setup_model.hpp"
#include "wizard_window.hpp"

namespace ruvo_plugin {

namespace {
// The wizard current() answers; set by register_pages and cleared by the destructor only if it
// still points at that wizard.
setup_wizard* registered_wizard = nullptr;
}  // namespace

struct setup_wizard::impl {
    // Chosen at construction; decides which page set exists and which texts are used.
    bool uninstall_run = false;
    wizard_services services;
    std::u16string alert_title;
    std::unique_ptr<wizard_window> window;
    // Only set_running changes it; while false, applicationShouldTerminate allows quitting.
    bool running = false;
    // Once set it stays set: run_page then returns 0 without showing anything, and terminate does
    // nothing.
    bool terminating = false;
    bool alerts_silenced = false;
    // The handler in place before terminate silenced alerts; the destructor puts it back.
    utility::message_box_handler saved_alert;

    // Only the pointers of the mode chosen at construction are set; the others stay null.
    std::shared_ptr<setup_tab_license> license;
    std::shared_ptr<setup_tab_plugins> setup_plugins;
    std::shared_ptr<setup_tab_progress> setup_progress;
    std::shared_ptr<setup_tab_quit> setup_quit;
    std::shared_ptr<uninstall_tab_plugins> uninstall_plugins;
    std::shared_ptr<uninstall_tab_progress> uninstall_progress;
    std::shared_ptr<uninstall_tab_quit> uninstall_quit;

    // These helpers choose by mode because only that mode's pages exist.
    QWidget* quit_item() const {
        return uninstall_run ? uninstall_quit->page() : setup_quit->page();
    }
    QWidget* progress_item() const {
        return uninstall_run ? uninstall_progress->page() : setup_progress->page();
    }
    bool completion_requires_logout() const {
        return uninstall_run ? uninstall_quit->require_logout() : setup_quit->require_logout();
    }
    void show_logout_message() const {
        wizard_alert(uninstall_run ? RUVO_PLUGIN_UNINSTALL_ALERT_MESSAGE_REQUIRE_LOGOUT
                                   : RUVO_PLUGIN_SETUP_ALERT_MESSAGE_REQUIRE_LOGOUT);
    }
};

setup_wizard::setup_wizard(bool uninstall_run, wizard_services services)
    : impl_(std::make_unique<impl>()) {
    impl_->uninstall_run = uninstall_run;
    impl_->services = std::move(services);
    const auto& model = setup::get_setup_model();
    // Setup and uninstall take their alert titles from different string sets of the setup model.
    impl_->alert_title = uninstall_run ? model.get_strings().get_uninstaller_alert_title()
                                       : model.get_platform_strings().get_setup_alert_title();
    // The alerts of the run carry the mode's title instead of the program's file name.
    gui::set_alert_window_title(impl_->alert_title);
    impl_->window = std::make_unique<wizard_window>();
    if (uninstall_run) {
        impl_->uninstall_plugins = std::make_shared<uninstall_tab_plugins>(*this);
        impl_->uninstall_progress = std::make_shared<uninstall_tab_progress>(*this);
        impl_->uninstall_quit = std::make_shared<uninstall_tab_quit>(*this);
        // Adding order is stack order; the first page added becomes the stack's current page.
        for (QWidget* page : {impl_->uninstall_plugins->page(), impl_->uninstall_progress->page(),
                              impl_->uninstall_quit->page()}) {
            impl_->window->add_page(page);
        }
    } else {
        impl_->license = std::make_shared<setup_tab_license>(*this);
        impl_->setup_plugins = std::make_shared<setup_tab_plugins>(*this);
        impl_->setup_progress = std::make_shared<setup_tab_progress>(*this);
        impl_->setup_quit = std::make_shared<setup_tab_quit>(*this);
        for (QWidget* page : {impl_->license->page(), impl_->setup_plugins->page(),
                              impl_->setup_progress->page(), impl_->setup_quit->page()}) {
            impl_->window->add_page(page);
        }
    }
    // The window's close request is decided here, and both an accepted close and the Quit action
    // go through terminate.
    impl_->window->set_close_rule([this] { return windowShouldClose(); });
    impl_->window->set_quit_handler([this] { terminate(); });
}

setup_wizard::~setup_wizard() {
    // Cleared first, so alerts shown after the wizard is gone no longer carry its title.
    gui::set_alert_window_title(std::u16string());
    if (registered_wizard == this) {
        // Publishes an empty set, so main routines stop reaching pages owned by this wizard.
        register_setup_pages(setup_pages());
        registered_wizard = nullptr;
    }
    if (impl_->alerts_silenced) {
        utility::set_message_box_handler(std::move(impl_->saved_alert));
    }
}

setup_wizard* setup_wizard::current() {
    return registered_wizard;
}

// For the mode not chosen, the entries are null shared pointers.
void setup_wizard::register_pages() {
    setup_pages pages;
    pages.setup_tab_license = impl_->license;
    pages.setup_tab_plugins = impl_->setup_plugins;
    pages.setup_tab_progress = impl_->setup_progress;
    pages.setup_tab_quit = impl_->setup_quit;
    pages.uninstall_tab_plugins = impl_->uninstall_plugins;
    pages.uninstall_tab_progress = impl_->uninstall_progress;
    pages.uninstall_tab_quit = impl_->uninstall_quit;
    register_setup_pages(std::move(pages));
    registered_wizard = this;
}

bool setup_wizard::is_uninstall_run() const {
    return impl_->uninstall_run;
}
QWidget* setup_wizard::window() const {
    return impl_->window.get();
}
const wizard_services& setup_wizard::services() const {
    return impl_->services;
}
const std::u16string& setup_wizard::alert_title() const {
    return impl_->alert_title;
}
void setup_wizard::set_running(bool running) {
    impl_->running = running;
}
bool setup_wizard::is_running() const {
    return impl_->running;
}
bool setup_wizard::is_terminating() const {
    return impl_->terminating;
}

// While running, a quit is refused on the progress page, and on the completion page when it asks
// for logout (after an alert saying so); anywhere else it is allowed.
bool setup_wizard::applicationShouldTerminate() {
    if (!impl_->running) {
        return true;
    }
    QWidget* const selected = impl_->window->selected_page();
    if (selected == impl_->quit_item() && impl_->completion_requires_logout()) {
        impl_->show_logout_message();
        return false;
    }
    return selected != impl_->progress_item();
}

// Same rules as applicationShouldTerminate, except that they hold even when the run is not marked
// running.
bool setup_wizard::windowShouldClose() {
    QWidget* const selected = impl_->window->selected_page();
    if (selected == impl_->quit_item()) {
        if (!impl_->completion_requires_logout()) {
            return true;
        }
        impl_->show_logout_message();
        return false;
    }
    return selected != impl_->progress_item();
}

void setup_wizard::terminate() {
    // The terminating check makes repeated quits, such as Ctrl+Q pressed twice, do nothing.
    if (impl_->terminating || !applicationShouldTerminate()) {
        return;
    }
    impl_->terminating = true;
    // The run ends through its main routine, which may still report an abort: nobody is left
    // to read it, so the rest of the run shows no alert.
    impl_->saved_alert = utility::set_message_box_handler(
        [](const std::u16string&, const std::u16string&, utility::message_box_buttons buttons) {
            // A silenced box answers ok when it offers only OK and cancel otherwise, so questions
            // are declined.
            return buttons == utility::message_box_buttons::ok
                       ? utility::message_box_answer::ok
                       : utility::message_box_answer::cancel;
        });
    impl_->alerts_silenced = true;
    impl_->window->hide();
    // Exits only the innermost modal run; later run_page calls return 0 at once because
    // terminating is set.
    impl_->window->end_modal(0);
}

std::shared_ptr<setup_tab_license> setup_wizard::license_page() const {
    return impl_->license;
}
std::shared_ptr<setup_tab_plugins> setup_wizard::setup_plugins_page() const {
    return impl_->setup_plugins;
}
std::shared_ptr<setup_tab_progress> setup_wizard::setup_progress_page() const {
    return impl_->setup_progress;
}
std::shared_ptr<setup_tab_quit> setup_wizard::setup_quit_page() const {
    return impl_->setup_quit;
}
std::shared_ptr<uninstall_tab_plugins> setup_wizard::uninstall_plugins_page() const {
    return impl_->uninstall_plugins;
}
std::shared_ptr<uninstall_tab_progress> setup_wizard::uninstall_progress_page() const {
    return impl_->uninstall_progress;
}
std::shared_ptr<uninstall_tab_quit> setup_wizard::uninstall_quit_page() const {
    return impl_->uninstall_quit;
}

int setup_wizard::run_page(QWidget* page, const std::u16string& title) {
    if (impl_->terminating) {
        return 0;
    }
    impl_->window->setWindowTitle(to_qstring(title));
    impl_->window->select_page(page);
    // Blocks until end_modal is called during this run and answers the code it was given.
    return impl_->window->run_modal();
}

void setup_wizard::end_modal(int code) {
    impl_->window->end_modal(code);
}
QWidget* setup_wizard::selected_page() const {
    return impl_->window->selected_page();
}

}  // namespace ruvo_plugin
