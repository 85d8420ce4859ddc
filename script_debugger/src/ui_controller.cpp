/*
 * Drives the debugger window: load_window builds the widgets and stores them in impl, and reload
 * fills plugin_list and the popup from the chosen folder. run_debug checks the typed text, then
 * get_script_instance_path tries each script language until a syntax check and compile check pass,
 * and then runs the instance once with a fixed request. Every piece of output is kept in impl's
 * strings exactly as appended and shown with CR LF turned into line breaks. The running flag shuts
 * out reload, folder choice and a second run. It also turns a close request into close_pending,
 * which close_if_pending acts on after the run.
 */
#include "ruvo/script_debugger/ui_controller.hpp"

#include <unicode/unistr.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "ruvo/gui_support/event_pump.hpp"
#include "ruvo/gui_support/localized_strings.hpp"
#include "ruvo/gui_support/qt_text.hpp"
#include "ruvo/manager_prefs/manager_preference_access.hpp"
#include "ruvo/platform/command_runner.hpp"
#include "ruvo/platform/message_box.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/request.hpp"
#include "ruvo/plugin_framework/script_file_access.hpp"
#include "ruvo/plugin_framework/script_runner_code.hpp"
#include "ruvo/script_debugger/plugin_module_finder.hpp"

namespace ruvo_plugin::debugger {

namespace {

// The window as the window definition lays it out; awakeFromNib takes this size as the least.
constexpr int WINDOW_WIDTH = 720;
// awakeFromNib makes this the least size and twice it the most, here 1440 by 1200.
constexpr int WINDOW_HEIGHT = 600;

const char16_t* const WINDOW_TITLE = u"スクリプトプラグインデバッガ";
const char16_t* const WARNING_NOTICE =
    u"スクリプトフォルダの Perl (.pl) と Python (.py) のスクリプトプラグインを選び、表記を入力して"
    u"「実行」を押してください。スクリプトは入力メソッドと同じ手順で一度実行され、文法チェックと"
    u"実行が標準出力と標準エラー出力に書いたものが下に表示されます。";
const char16_t* const WAITING_NOTICE =
    u"実行中のスクリプトの終了を待っています。終わるとウィンドウを閉じます。";
const char16_t* const OUTPUT_LIMIT_MESSAGE =
    u"出力が多すぎるため、スクリプトの実行を中止しました。";

// The time limit's message, with the limit in whole seconds.
std::u16string time_limit_message(int passes) {
    // Integer division drops the fraction: with 100 ms passes, 25 passes give 2 seconds, not 2.5.
    const int seconds = passes * utility::RUVO_PLUGIN_RUN_COMMAND_PASS_MS / 1000;
    return u"時間制限 (" + QString::number(seconds).toStdU16String() +
           u" 秒) に達したため、スクリプトの実行を中止しました。";
}

// The extensions, without their dots, of the languages the list offers.
std::vector<std::string> listed_extensions() {
    std::vector<std::string> extensions;
    for (const script_language& language : SCRIPT_LANGUAGES) {
        if (language.listed_by_debugger) {
            // Each extension begins with its dot, which begin() + 1 drops: ".pl" becomes "pl", the
            // form check_extension compares.
            extensions.emplace_back(language.extension.begin() + 1, language.extension.end());
        }
    }
    return extensions;
}

using gui::to_qstring;

// The views show a CR LF as one line break; the controller keeps the text as appended.
QString display_text(const std::u16string& text) {
    QString shown = to_qstring(text);
    // Only the shown copy is changed; the kept text keeps its CR LF pairs.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

void alert(const std::u16string& key) {
    // The key is looked up in the localized strings, and the box offers only OK.
    utility::message_box(gui::localized_string(key), u"", utility::message_box_buttons::ok);
}

// Passes the window system's close request to the controller, which answers whether the
// window closes now.
class close_filter : public QObject {
public:
    close_filter(QObject* parent, std::function<bool()> may_close)
        : QObject(parent), may_close_(std::move(may_close)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a close request the controller refuses is swallowed, and ignore() keeps the window
        // open; every other event goes on as usual.
        if (event->type() == QEvent::Close && !may_close_()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> may_close_;
};

}  // namespace

std::u16string decode_output_text(const std::string& bytes) {
    // ICU puts one U+FFFD in place of each malformed sequence, as decode_output_text's contract
    // asks.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
    // Copies the UTF-16 code units of the ICU string out by length, not up to a terminator.
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

struct ui_controller::impl {
    // Outlets, set when the window is loaded.
    QApplication* self_application = nullptr;
    QWidget* self_window = nullptr;
    QTextEdit* warning_text_view = nullptr;
    QProgressBar* progress = nullptr;
    QLineEdit* hyoki_text_field = nullptr;
    QPlainTextEdit* std_output_text_view = nullptr;
    QPlainTextEdit* std_error_output_text_view = nullptr;
    QComboBox* loaded_plusins_popup_button = nullptr;
    QPushButton* run_debug_button = nullptr;
    QPushButton* reload_button = nullptr;
    QLabel* folder_label = nullptr;
    QPushButton* choose_folder_button = nullptr;
    QLabel* waiting_notice = nullptr;

    // Parallel to the popup's items, index for index; run_debug reads the entry at the popup's
    // current index.
    plugin_module_list plugin_list;
    std::u16string std_output_text;
    std::u16string std_error_output_text;
    // True for the whole of run_debug's work; reload, choose_folder and run_debug return at once
    // while it is set.
    bool running = false;
    // Set by a close request during a run; close_if_pending closes the window when the run ends.
    bool close_pending = false;
    // Passed to each script instance; unload_window keeps it, like chooser.
    int pass_limit = utility::RUVO_PLUGIN_RUN_COMMAND_PASS_LIMIT;
    folder_chooser chooser;
    direct_manager_preference_access preference_access;

    // Text is kept even while the view is null, so the outputs can be read before the window
    // exists or after it is gone.
    void append(QPlainTextEdit* view, std::u16string& kept, const std::u16string& text) {
        const std::u16string piece = text + u"\r\n";
        kept += piece;
        if (view != nullptr) {
            // The cursor goes to the end first, so a selection the user made does not decide where
            // text lands; moving it again afterwards keeps the new end in view.
            view->moveCursor(QTextCursor::End);
            view->insertPlainText(display_text(piece));
            view->moveCursor(QTextCursor::End);
        }
    }

    void start_progress() {
        if (progress != nullptr) {
            progress->setRange(0, 0);  // indeterminate: the bar turns
            progress->setVisible(true);
        }
    }
    void stop_progress() {
        if (progress != nullptr) {
            progress->setVisible(false);
            // A range of 0 to 1 stops the indeterminate animation of the hidden bar.
            progress->setRange(0, 1);
        }
    }
    void set_controls_enabled(bool enabled) {
        if (run_debug_button != nullptr) {
            // With an empty plugin list the run button and popup stay disabled even when controls
            // are enabled.
            run_debug_button->setEnabled(enabled && !plugin_list.empty());
        }
        if (reload_button != nullptr) {
            reload_button->setEnabled(enabled);
        }
        if (loaded_plusins_popup_button != nullptr) {
            loaded_plusins_popup_button->setEnabled(enabled && !plugin_list.empty());
        }
        if (choose_folder_button != nullptr) {
            choose_folder_button->setEnabled(enabled);
        }
    }
};

ui_controller* ui_controller::getInstance() {
    // Created once under the lock of the class; the controller lives as long as the process.
    static ui_controller* const instance = new ui_controller();
    return instance;
}

ui_controller::ui_controller() : impl_(std::make_unique<impl>()) {}
ui_controller::~ui_controller() = default;

void ui_controller::load_window() {
    // A second call does nothing while a window exists.
    if (impl_->self_window != nullptr) {
        return;
    }
    auto* window = new QWidget();
    window->setWindowTitle(to_qstring(WINDOW_TITLE));
    // During a run the close is only marked pending; otherwise windowShouldClose is asked and,
    // when it allows, windowWillClose quits the application.
    window->installEventFilter(new close_filter(window, [this] {
        if (impl_->running) {
            // The script cannot be stopped halfway; the window closes after it.
            impl_->close_pending = true;
            impl_->waiting_notice->setVisible(true);
            return false;
        }
        if (!windowShouldClose()) {
            return false;
        }
        windowWillClose();
        return true;
    }));
    // A close request still counts while a script runs, so that the window can say it waits.
    gui::keep_close_requests_during_long_work(window);

    auto* warning = new QTextEdit(window);
    warning->setPlainText(to_qstring(WARNING_NOTICE));
    warning->setFrameShape(QFrame::NoFrame);
    warning->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tall enough for four lines of the notice plus 8 pixels; the rest scrolls.
    warning->setFixedHeight(warning->fontMetrics().lineSpacing() * 4 + 8);
    // Shown like a label: not a stop on the way through the controls.
    warning->setFocusPolicy(Qt::NoFocus);

    auto* waiting = new QLabel(to_qstring(WAITING_NOTICE), window);
    QFont bold = waiting->font();
    bold.setBold(true);
    waiting->setFont(bold);
    waiting->setWordWrap(true);
    waiting->setVisible(false);

    auto* folder = new QLabel(window);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->setWordWrap(true);
    auto* choose_button = new QPushButton(QStringLiteral("フォルダを選択…"), window);

    auto* popup = new QComboBox(window);
    popup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    popup->setMinimumContentsLength(20);
    auto* reload_button = new QPushButton(QStringLiteral("再読み込み"), window);
    auto* field = new QLineEdit(window);
    field->setPlaceholderText(QStringLiteral("表記 (1〜100 文字)"));
    auto* run_button = new QPushButton(QStringLiteral("実行"), window);
    // Makes the run button the default button of the window.
    run_button->setDefault(true);
    auto* progress = new QProgressBar(window);
    progress->setTextVisible(false);
    progress->setFixedWidth(80);
    QSizePolicy keep_place = progress->sizePolicy();
    // The hidden bar keeps its place, so the run button does not move when the bar appears.
    keep_place.setRetainSizeWhenHidden(true);
    progress->setSizePolicy(keep_place);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* output = new QPlainTextEdit(window);
    auto* error_output = new QPlainTextEdit(window);
    for (QPlainTextEdit* view : {output, error_output}) {
        view->setFont(fixed);
        view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // A tab stop spans four spaces of the fixed font.
        view->setTabStopDistance(view->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
        // Selectable with the mouse, but Tab goes from control to control.
        view->setFocusPolicy(Qt::ClickFocus);
    }

    auto* controls = new QGridLayout();
    controls->addWidget(new QLabel(QStringLiteral("スクリプトフォルダ"), window), 0, 0);
    controls->addWidget(folder, 0, 1);
    controls->addWidget(choose_button, 0, 2);
    controls->addWidget(new QLabel(QStringLiteral("プラグイン"), window), 1, 0);
    controls->addWidget(popup, 1, 1);
    controls->addWidget(reload_button, 1, 2);
    controls->addWidget(new QLabel(QStringLiteral("表記"), window), 2, 0);
    controls->addWidget(field, 2, 1);
    auto* run_row = new QHBoxLayout();
    run_row->addWidget(run_button);
    run_row->addWidget(progress);
    controls->addLayout(run_row, 2, 2);
    controls->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(window);
    layout->addWidget(warning);
    layout->addWidget(waiting);
    layout->addLayout(controls);
    layout->addWidget(new QLabel(QStringLiteral("標準出力"), window));
    layout->addWidget(output, 3);
    layout->addWidget(new QLabel(QStringLiteral("標準エラー出力"), window));
    layout->addWidget(error_output, 2);
    // Set before awakeFromNib, which reads this size for the window's limits.
    window->resize(WINDOW_WIDTH, WINDOW_HEIGHT);

    QObject::connect(reload_button, &QPushButton::clicked, [this] { reload(); });
    QObject::connect(choose_button, &QPushButton::clicked, [this] { choose_folder(); });
    auto* quit = new QAction(window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    gui::keep_close_requests_during_long_work(quit);
    // Ctrl+Q closes the window, so it passes through the close filter and waits out a run like any
    // other close.
    QObject::connect(quit, &QAction::triggered, window, &QWidget::close);
    auto* reload_action = new QAction(window);
    reload_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    QObject::connect(reload_action, &QAction::triggered, [this] { reload(); });
    window->addActions({quit, reload_action});
    QObject::connect(run_button, &QPushButton::clicked, [this] { run_debug(); });
    // Enter in the field runs only when the run button is enabled, since a disabled button does
    // not block this signal.
    QObject::connect(field, &QLineEdit::returnPressed, [this] {
        if (impl_->run_debug_button->isEnabled()) {
            run_debug();
        }
    });

    // Null when the running core application is not a QApplication.
    impl_->self_application = qobject_cast<QApplication*>(QCoreApplication::instance());
    impl_->self_window = window;
    impl_->warning_text_view = warning;
    impl_->progress = progress;
    impl_->hyoki_text_field = field;
    impl_->std_output_text_view = output;
    impl_->std_error_output_text_view = error_output;
    impl_->loaded_plusins_popup_button = popup;
    impl_->run_debug_button = run_button;
    impl_->reload_button = reload_button;
    impl_->folder_label = folder;
    impl_->choose_folder_button = choose_button;
    impl_->waiting_notice = waiting;
    // The bar starts hidden and determinate.
    impl_->stop_progress();
    awakeFromNib();
    // The text is what the author types first.
    field->setFocus(Qt::OtherFocusReason);
}

void ui_controller::unload_window() {
    // Deleting the window also deletes every widget and action made with it as parent.
    delete impl_->self_window;
    folder_chooser chooser = std::move(impl_->chooser);
    const int pass_limit = impl_->pass_limit;
    *impl_ = impl();
    impl_->chooser = std::move(chooser);
    impl_->pass_limit = pass_limit;
}

void ui_controller::awakeFromNib() {
    if (impl_->self_window == nullptr) {
        return;
    }
    impl_->warning_text_view->setReadOnly(true);
    impl_->std_output_text_view->setReadOnly(true);
    impl_->std_error_output_text_view->setReadOnly(true);
    QPalette palette = impl_->warning_text_view->palette();
    // The notice's background takes the window's colour, so it reads like a label.
    palette.setColor(QPalette::Base, impl_->self_window->palette().color(QPalette::Window));
    impl_->warning_text_view->setPalette(palette);
    clear_std_output_text();
    clear_std_error_output_text();
    const QSize loaded = impl_->self_window->size();
    impl_->self_window->setMinimumSize(loaded);
    impl_->self_window->setMaximumSize(loaded.width() * 2, loaded.height() * 2);
}

void ui_controller::applicationDidFinishLaunching() {
    if (impl_->self_window != nullptr) {
        impl_->self_window->show();
        impl_->self_window->activateWindow();
        impl_->hyoki_text_field->setFocus(Qt::OtherFocusReason);
    }
    // Runs without a window too; the list is then rebuilt but the missing popup ends reload early.
    reload();
}

bool ui_controller::applicationShouldTerminate() const {
    return true;
}

bool ui_controller::windowShouldClose() const {
    return !impl_->running;
}

bool ui_controller::is_close_pending() const {
    return impl_->close_pending;
}

void ui_controller::set_folder_chooser(folder_chooser chooser) {
    impl_->chooser = std::move(chooser);
}

void ui_controller::set_run_pass_limit(int passes) {
    impl_->pass_limit = passes;
}

void ui_controller::choose_folder() {
    if (impl_->running) {
        return;
    }
    const std::filesystem::path current = plugin_module_folder();
    std::filesystem::path chosen;
    if (impl_->chooser) {
        chosen = impl_->chooser(current);
    } else {
        // A cancelled dialog returns an empty string, which becomes the empty path tested below.
        chosen = QFileDialog::getExistingDirectory(impl_->self_window,
                                                   QStringLiteral("スクリプトフォルダを選択"),
                                                   QString::fromStdString(current.string()))
                     .toStdString();
    }
    if (chosen.empty()) {
        return;
    }
    set_plugin_module_folder(chosen);
    // A folder that cannot be remembered is still read now.
    remember_plugin_module_folder(chosen);
    reload();
}

void ui_controller::windowWillClose() {
    // During a run the application ends as soon as the script returns (within its limit).
    QCoreApplication::quit();
}

void ui_controller::reload() {
    if (impl_->running) {
        return;
    }
    const std::filesystem::path folder = plugin_module_folder();
    // Only the languages marked listed_by_debugger count; the folder label shows the folder even
    // when nothing is found.
    impl_->plugin_list = find_plugin_module(listed_extensions(), folder);
    if (impl_->folder_label != nullptr) {
        impl_->folder_label->setText(QString::fromStdString(folder.string()));
    }
    QComboBox* popup = impl_->loaded_plusins_popup_button;
    if (popup == nullptr) {
        return;
    }
    QString remembered;
    const bool had_items = popup->count() > 0;
    if (had_items) {
        // The title is taken only when the popup had items, since an empty popup has no selection
        // to keep.
        remembered = popup->currentText();
    }
    popup->clear();
    for (const auto& entry : impl_->plugin_list) {
        popup->addItem(to_qstring(entry.second));
    }
    if (popup->count() > 0) {
        popup->setEnabled(true);
        // The first entry is selected, then replaced by the remembered title when an exact,
        // case-sensitive match is found.
        popup->setCurrentIndex(0);
        impl_->run_debug_button->setEnabled(true);
        if (had_items) {
            const int index =
                popup->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0) {
                popup->setCurrentIndex(index);
            }
        }
    } else {
        popup->setEnabled(false);
        impl_->run_debug_button->setEnabled(false);
        // An empty list, from a missing folder as well as from one without scripts, brings up the
        // reload alert.
        alert(ALERT_RELOAD_ERROR);
    }
}

bool ui_controller::is_running() const {
    return impl_->running;
}

void ui_controller::run_debug() {
    if (impl_->running || impl_->self_window == nullptr) {
        return;
    }
    // The limits count UTF-16 code units: a character outside the Basic Multilingual Plane counts
    // as 2 of the 100.
    const std::u16string hyoki = impl_->hyoki_text_field->text().toStdU16String();
    if (hyoki.empty()) {
        alert(ALERT_EMPTY_HYOKI);
        return;
    }
    if (hyoki.size() > RUVO_DEBUGGER_MAX_HYOKI_LENGTH) {
        alert(ALERT_TOO_LONG_HYOKI);
        return;
    }
    const int selected = impl_->loaded_plusins_popup_button->currentIndex();
    // Guards a popup with no selection (index -1) or out of step with plugin_list.
    if (selected < 0 || static_cast<std::size_t>(selected) >= impl_->plugin_list.size()) {
        return;
    }
    // The entry is copied: nothing may change it under the run.
    const auto [folder, name] = impl_->plugin_list[static_cast<std::size_t>(selected)];

    clear_std_output_text();
    clear_std_error_output_text();
    // Outputs are cleared and controls disabled before the pump starts, so the frozen controls are
    // what gets painted during the run; the pump lasts until run_debug returns.
    impl_->running = true;
    impl_->set_controls_enabled(false);
    impl_->start_progress();
    const gui::scoped_event_pump pump;
    try {
        std::shared_ptr<ruvo_plugin_instance_script> instance =
            get_script_instance_path(folder, name);
        if (instance) {
            instance->run_initialize();
            const auto message = instance->alloc_ruvo_plugin_message(0, 0);
            const auto quit = std::make_shared<direct_quit_flag>();

            ruvo_direct_plugin_request request;
            request.composition_string.assign(hyoki);
            const std::uint32_t one = 1;
            // Writes the 32-bit value 1 into the first four bytes of opaque_area1, in the
            // machine's byte order.
            std::memcpy(request.opaque_area1.data(), &one, sizeof one);
            request.opaque_area3[0] = 1;
            request.opaque_values[0] = 1;
            request.set_request_type(0);
            request.set_requested_by_auto_search(false);

            // Carries an older version's settings forward; the run itself does not use them.
            impl_->preference_access.read_manager_preference();

            instance->run_processing(message, request, quit);
            // A run that gave no output says why instead of showing the check's outputs again.
            const int result = instance->get_last_run_result();
            // A run that produced output shows it; any other result goes to report_failure, and
            // when that has nothing to say and the result is SCRIPT_COMMAND_NOT_RUN the file is
            // reported as not found.
            if (result == utility::RUVO_PLUGIN_RUN_COMMAND_OK ||
                result == utility::RUVO_PLUGIN_RUN_COMMAND_NOT_STARTED) {
                add_std_output_text(decode_output_text(instance->get_last_std_output_string()));
                add_std_error_output_text(
                    decode_output_text(instance->get_last_std_err_output_string()));
            } else if (!report_failure(*instance) && result == SCRIPT_COMMAND_NOT_RUN) {
                add_std_error_output_text(name + ERROR_MESSAGE_SCRIPT_FILE_NOT_FOUND);
            }
            // Reached only when run_processing and the steps before it returned without throwing.
            instance->run_destroy();
        }
    } catch (...) {
        end_run();
        alert(ALERT_RUN_DEBUG_ERROR);
        close_if_pending();
        return;
    }
    // The run must end before close_if_pending, so that the close filter finds running false and
    // lets the window close.
    end_run();
    close_if_pending();
}

void ui_controller::end_run() {
    impl_->stop_progress();
    impl_->running = false;
    impl_->set_controls_enabled(true);
}

void ui_controller::close_if_pending() {
    if (!impl_->close_pending || impl_->self_window == nullptr) {
        return;
    }
    impl_->close_pending = false;
    impl_->waiting_notice->setVisible(false);
    // close() goes through the close filter again, which now calls windowWillClose and quits.
    impl_->self_window->close();
}

bool ui_controller::report_failure(const ruvo_plugin_instance_script& instance) {
    // The timeout and output-limit cases leave said true; any other result clears it, and a
    // recorded reason sets it back.
    bool said = true;
    switch (instance.get_last_run_result()) {
        case utility::RUVO_PLUGIN_RUN_COMMAND_TIMEOUT:
            add_std_error_output_text(time_limit_message(impl_->pass_limit));
            break;
        case utility::RUVO_PLUGIN_RUN_COMMAND_OUTPUT_LIMIT:
            add_std_error_output_text(OUTPUT_LIMIT_MESSAGE);
            break;
        default:
            said = false;
            break;
    }
    // The recorded reason is added even after a limit message, so both can show.
    const std::u16string reason = instance.get_load_error_message();
    if (!reason.empty()) {
        add_std_error_output_text(reason);
        said = true;
    }
    return said;
}

std::shared_ptr<ruvo_plugin_instance_script> ui_controller::get_script_instance_path(
    const std::u16string& folder, const std::u16string& name) {
    // Each language gets a fresh instance, in SCRIPT_LANGUAGES order; the first to pass both
    // checks is returned, and outputs of earlier failed attempts stay in the views.
    for (const script_language& language : SCRIPT_LANGUAGES) {
        auto instance = std::make_shared<ruvo_plugin_instance_script>(folder, name, language);
        instance->set_run_pass_limit(impl_->pass_limit);
        // An instance that did not load runs no check; report_failure shows only what it recorded,
        // then the next language is tried.
        if (!instance->is_load()) {
            // A file of another language says nothing; a vanished one says so.
            report_failure(*instance);
            continue;
        }
        bool passed = instance->syntax_check();
        add_std_output_text(decode_output_text(instance->get_last_std_output_string()));
        add_std_error_output_text(decode_output_text(instance->get_last_std_err_output_string()));
        // The runner's check does not load the file: the interpreter compiles it as well, and
        // only a failure has anything to show.
        if (passed && !instance->compile_check()) {
            passed = false;
            add_std_output_text(decode_output_text(instance->get_last_std_output_string()));
            add_std_error_output_text(
                decode_output_text(instance->get_last_std_err_output_string()));
        }
        if (passed) {
            return instance;
        }
        // A failed check shows its recorded reason, then the next language is tried.
        report_failure(*instance);
    }
    // With no language passing, run_debug skips the run and the views hold only the checks'
    // outputs.
    return nullptr;
}

void ui_controller::add_std_output_text(const std::u16string& text) {
    impl_->append(impl_->std_output_text_view, impl_->std_output_text, text);
}

void ui_controller::add_std_error_output_text(const std::u16string& text) {
    impl_->append(impl_->std_error_output_text_view, impl_->std_error_output_text, text);
}

void ui_controller::clear_std_output_text() {
    // Both the kept text and the view are cleared, so std_output_text stays equal to what was
    // appended since.
    impl_->std_output_text.clear();
    if (impl_->std_output_text_view != nullptr) {
        impl_->std_output_text_view->clear();
    }
}

void ui_controller::clear_std_error_output_text() {
    impl_->std_error_output_text.clear();
    if (impl_->std_error_output_text_view != nullptr) {
        impl_->std_error_output_text_view->clear();
    }
}

// The reference points into the controller, so its contents change with every later append or
// clear.
const std::u16string& ui_controller::std_output_text() const {
    return impl_->std_output_text;
}

const std::u16string& ui_controller::std_error_output_text() const {
    return impl_->std_error_output_text;
}

// Like the other accessors, null before load_window and again after unload_window.
QApplication* ui_controller::m_self_application() const {
    return impl_->self_application;
}
QWidget* ui_controller::m_self_window() const {
    return impl_->self_window;
}
QTextEdit* ui_controller::m_warning_text_view() const {
    return impl_->warning_text_view;
}
QProgressBar* ui_controller::m_progress() const {
    return impl_->progress;
}
QLineEdit* ui_controller::m_hyoki_text_field() const {
    return impl_->hyoki_text_field;
}
QPlainTextEdit* ui_controller::m_std_output_text_view() const {
    return impl_->std_output_text_view;
}
QPlainTextEdit* ui_controller::m_std_error_output_text_view() const {
    return impl_->std_error_output_text_view;
}
QComboBox* ui_controller::m_loaded_plusins_popup_button() const {
    return impl_->loaded_plusins_popup_button;
}
QPushButton* ui_controller::m_run_debug_button() const {
    return impl_->run_debug_button;
}
QPushButton* ui_controller::reload_button() const {
    return impl_->reload_button;
}
QLabel* ui_controller::folder_label() const {
    return impl_->folder_label;
}
QPushButton* ui_controller::choose_folder_button() const {
    return impl_->choose_folder_button;
}
QLabel* ui_controller::waiting_notice() const {
    return impl_->waiting_notice;
}

}  // namespace ruvo_plugin::debugger
