/*
 * Runs the install and uninstall progress pages. Each dialog_open switches the indicator to its
 * busy state, queues setup_start on a zero-delay timer and then blocks in the wizard's modal run
 * of the page. setup_start waits, calls the install or uninstall service with a GUI reporter, and
 * ends that modal run. The reporter looks up its page through setup_wizard::current() on every
 * call, so the page hears of start, end and message reports only while a wizard is registered.
 * get_progress_result answers what process_end stored last; if that never happened or the process
 * threw, it answers failed.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "page_layout.hpp"
#include "ruvo/gui_support/event_pump.hpp"
#include "ruvo/setup_tool/gui/wizard.hpp"
#include "ruvo/setup_tool/gui/wizard_pages.hpp"
#include "ruvo/setup_tool/gui/wizard_texts.hpp"

namespace ruvo_plugin {

namespace {

// Longest sleep between two pumps in pumped_wait, so the window is serviced about every 20 ms.
constexpr int PUMP_INTERVAL_MS = 20;

// Waits on the GUI thread while the window repaints and the indicator turns; clicks and keys
// wait until the run is over.
void pumped_wait(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Pumping before the time check means even a zero or negative wait handles pending events
        // once.
        gui::pump_events_dropping_user_input();
        // Example for 50 ms: pumps at about 0, 20, 40 and 50 ms, with sleeps of 20, 20 and 10
        // between them, then returns once left reaches 0.
        const qint64 left = milliseconds - clock.elapsed();
        if (left <= 0) {
            return;
        }
        // The min keeps the last sleep from running past the deadline; left is positive here, so
        // the cast never sees a negative value.
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(PUMP_INTERVAL_MS, left)));
    }
}

// What the two progress pages share: a busy indicator and one line of text.
struct progress_view {
    page_frame frame;
    QProgressBar* m_progress = nullptr;
    QLabel* m_text = nullptr;
    process_result m_is_success = process_result::failed;  // until the process ends

    // The stretch of 1 above and 2 below puts one third of the free height over the text and bar
    // and two thirds under them.
    explicit progress_view(const char16_t* title) {
        frame = make_page_frame();
        frame.heading->setText(to_qstring(title));
        frame.content->addStretch(1);
        m_text = new QLabel(frame.page);
        m_text->setWordWrap(true);
        frame.content->addWidget(m_text);
        m_progress = new QProgressBar(frame.page);
        m_progress->setTextVisible(false);
        // A range of 0 to 1 with no value shows a still, empty bar until start_animation.
        m_progress->setRange(0, 1);
        frame.content->addWidget(m_progress);
        frame.content->addStretch(2);
    }
    // A range of 0 to 0 makes QProgressBar show its busy indicator instead of a fill level.
    void start_animation() const { m_progress->setRange(0, 0); }
    void stop_animation() const {
        m_progress->setRange(0, 1);
        m_progress->setValue(0);
    }
};

// Runs the page's process once its modal run has begun: the pause, then the process with the
// GUI reporter of `kind` while events are pumped, then the end of the modal run.
template <typename Process>
void run_process(setup_wizard& wizard, progress_view& view, int kind, Process process) {
    // The pause is pumped, so the page appears and repaints before the process takes over the
    // thread.
    pumped_wait(wizard.services().process_start_delay_ms);
    // kind 0 is the setup page and 1 the uninstall page, the only two values
    // ruvo_plugin_progress_gui::impl::page resolves.
    std::unique_ptr<abstract_ruvo_plugin_progress> reporter =
        std::make_unique<ruvo_plugin_progress_gui>(kind);
    try {
        gui::scoped_event_pump pump;
        process(reporter);
    } catch (...) {
        // The processes report their own failures; anything else is an error of the run.
        view.m_text->clear();
        view.m_is_success = process_result::failed;
    }
    // Code 0 ends the modal run in dialog_open whatever the outcome; callers learn the outcome
    // from get_progress_result.
    wizard.end_modal(0);
    reporter.reset();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct setup_tab_progress::impl {
    explicit impl(setup_wizard& owner)
        : wizard(owner), view(RUVO_PLUGIN_SETUP_DIALOG_TITLE_PROGRESS) {}
    setup_wizard& wizard;
    progress_view view;
    // Records handed to the install service; replaced on each dialog_open.
    std::vector<setup_info_ptr> m_data;
};

setup_tab_progress::setup_tab_progress(setup_wizard& wizard)
    : impl_(std::make_unique<impl>(wizard)) {}
setup_tab_progress::~setup_tab_progress() = default;

int setup_tab_progress::dialog_open(const setup_progress_dlg_data* data) {
    // A null data pointer runs the install with an empty list.
    impl_->m_data = data ? data->records : std::vector<setup_info_ptr>();
    impl_->view.start_animation();
    // Deferred so setup_start runs inside the loop that run_page starts. Called directly, its
    // end_modal would find no loop and run_page would then wait forever. The page as context
    // object drops the call if the page is gone.
    QTimer::singleShot(0, impl_->view.frame.page, [this] { setup_start(); });
    const int code =
        impl_->wizard.run_page(impl_->view.frame.page, RUVO_PLUGIN_SETUP_DIALOG_TITLE_PROGRESS);
    // Runs after the modal run ended, leaving the bar still and empty.
    impl_->view.stop_animation();
    return code;
}

void setup_tab_progress::setup_start() {
    run_process(impl_->wizard, impl_->view, 0,
                [this](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter) {
                    const auto& install = impl_->wizard.services().run_install;
                    // An empty install service still ends the process, as failed, through the
                    // reporter.
                    if (install) {
                        install(reporter, impl_->m_data);
                    } else {
                        reporter->process_end(process_result::failed);
                    }
                });
}

process_result setup_tab_progress::get_progress_result() const {
    return impl_->view.m_is_success;
}
void setup_tab_progress::process_start() {
    impl_->view.m_text->clear();
}
// The stored result is what get_progress_result answers afterwards.
void setup_tab_progress::process_end(process_result result) {
    impl_->view.m_text->clear();
    impl_->view.m_is_success = result;
}
void setup_tab_progress::set_progress_rate(unsigned) {}  // the indicator stays busy
// Each message replaces the previous one; process_start and process_end clear it.
void setup_tab_progress::set_progress_message(const std::u16string& text) {
    impl_->view.m_text->setText(to_qstring(text));
}
QWidget* setup_tab_progress::page() const {
    return impl_->view.frame.page;
}
QLabel* setup_tab_progress::text_field() const {
    return impl_->view.m_text;
}
QProgressBar* setup_tab_progress::indicator() const {
    return impl_->view.m_progress;
}

// ---------------------------------------------------------------------------------------------

struct uninstall_tab_progress::impl {
    explicit impl(setup_wizard& owner)
        : wizard(owner), view(RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PROGRESS) {}
    setup_wizard& wizard;
    progress_view view;
    uninstall_progress_dlg_data m_data;
};

uninstall_tab_progress::uninstall_tab_progress(setup_wizard& wizard)
    : impl_(std::make_unique<impl>(wizard)) {}
uninstall_tab_progress::~uninstall_tab_progress() = default;

int uninstall_tab_progress::dialog_open(const uninstall_progress_dlg_data* data) {
    // Copies the records and the all flag; a null pointer gives an empty list with all false.
    impl_->m_data = data ? *data : uninstall_progress_dlg_data();
    impl_->view.start_animation();
    QTimer::singleShot(0, impl_->view.frame.page, [this] { setup_start(); });
    const int code =
        impl_->wizard.run_page(impl_->view.frame.page, RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PROGRESS);
    impl_->view.stop_animation();
    return code;
}

void uninstall_tab_progress::setup_start() {
    run_process(impl_->wizard, impl_->view, 1,
                [this](std::unique_ptr<abstract_ruvo_plugin_progress>& reporter) {
                    // Same flow as setup, but the reporter's kind 1 also makes process_start clear
                    // the plugin flags.
                    const auto& uninstall = impl_->wizard.services().run_uninstall;
                    if (uninstall) {
                        uninstall(reporter, impl_->m_data.records, impl_->m_data.all);
                    } else {
                        reporter->process_end(process_result::failed);
                    }
                });
}

process_result uninstall_tab_progress::get_progress_result() const {
    return impl_->view.m_is_success;
}
void uninstall_tab_progress::process_start() {
    impl_->view.m_text->clear();
}
void uninstall_tab_progress::process_end(process_result result) {
    impl_->view.m_text->clear();
    impl_->view.m_is_success = result;
}
void uninstall_tab_progress::set_progress_rate(unsigned) {}  // the indicator stays busy
void uninstall_tab_progress::set_progress_message(const std::u16string& text) {
    impl_->view.m_text->setText(to_qstring(text));
}
QWidget* uninstall_tab_progress::page() const {
    return impl_->view.frame.page;
}
QLabel* uninstall_tab_progress::text_field() const {
    return impl_->view.m_text;
}
QProgressBar* uninstall_tab_progress::indicator() const {
    return impl_->view.m_progress;
}

// ---------------------------------------------------------------------------------------------

struct ruvo_plugin_progress_gui::impl {
    // -1 matches neither page, so a reporter left at it forwards nothing.
    int kind = -1;

    // Looked up on each call rather than kept. It is null when no wizard is registered, for an
    // unknown kind, or when the registered wizard is of the other mode and holds no such page.
    progress_page_view* page() const {
        setup_wizard* wizard = setup_wizard::current();
        if (wizard == nullptr) {
            return nullptr;
        }
        if (kind == 0) {
            return wizard->setup_progress_page().get();
        }
        if (kind == 1) {
            return wizard->uninstall_progress_page().get();
        }
        return nullptr;
    }
};

ruvo_plugin_progress_gui::ruvo_plugin_progress_gui(int kind) : impl_(std::make_unique<impl>()) {
    impl_->kind = kind;
}
ruvo_plugin_progress_gui::~ruvo_plugin_progress_gui() = default;

void ruvo_plugin_progress_gui::process_start() {
    // Only the uninstall reporter clears the plugin flags, before the page clears its text; this
    // needs both a registered wizard and a set service.
    if (impl_->kind == 1) {
        setup_wizard* wizard = setup_wizard::current();
        if (wizard != nullptr && wizard->services().clear_plugin_flags) {
            wizard->services().clear_plugin_flags();
        }
    }
    if (auto* page = impl_->page()) {
        page->process_start();
    }
}
// With no page found, the result is dropped and the page keeps its earlier value.
void ruvo_plugin_progress_gui::process_end(process_result result) {
    if (auto* page = impl_->page()) {
        page->process_end(result);
    }
}
void ruvo_plugin_progress_gui::set_progress_rate(unsigned rate) {
    if (auto* page = impl_->page()) {
        page->set_progress_rate(rate);
    }
}
void ruvo_plugin_progress_gui::set_progress_message(const std::u16string& text) {
    if (auto* page = impl_->page()) {
        page->set_progress_message(text);
    }
}

}  // namespace ruvo_plugin
