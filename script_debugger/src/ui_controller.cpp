#include "ruvo/script_debugger/ui_controller.hpp"

#include <unicode/unistr.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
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
#include "ruvo/platform/message_box.hpp"
#include "ruvo/plugin_framework/instance_script.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/request.hpp"
#include "ruvo/plugin_framework/script_runner_code.hpp"
#include "ruvo/script_debugger/plugin_module_finder.hpp"

namespace ruvo_plugin::debugger {

namespace {

// The window as the window definition lays it out; awakeFromNib takes this size as the least.
constexpr int WINDOW_WIDTH = 720;
constexpr int WINDOW_HEIGHT = 600;

const char16_t* const WINDOW_TITLE = u"スクリプトプラグインデバッガ";
const char16_t* const WARNING_NOTICE =
    u"plugin フォルダの Perl (.pl) と Python (.py) のスクリプトプラグインを選び、表記を入力して"
    u"「実行」を押してください。スクリプトは入力メソッドと同じ手順で一度実行され、文法チェックと"
    u"実行が標準出力と標準エラー出力に書いたものが下に表示されます。";

// The extensions, without their dots, of the languages the list offers.
std::vector<std::string> listed_extensions() {
    std::vector<std::string> extensions;
    for (const script_language& language : SCRIPT_LANGUAGES) {
        if (language.listed_by_debugger) {
            extensions.emplace_back(language.extension.begin() + 1, language.extension.end());
        }
    }
    return extensions;
}

using gui::to_qstring;

// The views show a CR LF as one line break; the controller keeps the text as appended.
QString display_text(const std::u16string& text) {
    QString shown = to_qstring(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

void alert(const std::u16string& key) {
    utility::message_box(gui::localized_string(key), u"", utility::message_box_buttons::ok);
}

// Passes the window system's close request to the controller's close rules.
class close_filter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            ui_controller* controller = ui_controller::getInstance();
            if (!controller->windowShouldClose()) {
                event->ignore();
                return true;
            }
            controller->windowWillClose();
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

std::u16string decode_output_text(const std::string& bytes) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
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

    plugin_module_list plugin_list;
    std::u16string std_output_text;
    std::u16string std_error_output_text;
    bool running = false;
    direct_manager_preference_access preference_access;

    void append(QPlainTextEdit* view, std::u16string& kept, const std::u16string& text) {
        const std::u16string piece = text + u"\r\n";
        kept += piece;
        if (view != nullptr) {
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
            progress->setRange(0, 1);
        }
    }
    void set_controls_enabled(bool enabled) {
        if (run_debug_button != nullptr) {
            run_debug_button->setEnabled(enabled && !plugin_list.empty());
        }
        if (reload_button != nullptr) {
            reload_button->setEnabled(enabled);
        }
        if (loaded_plusins_popup_button != nullptr) {
            loaded_plusins_popup_button->setEnabled(enabled && !plugin_list.empty());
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
    if (impl_->self_window != nullptr) {
        return;
    }
    auto* window = new QWidget();
    window->setWindowTitle(to_qstring(WINDOW_TITLE));
    window->installEventFilter(new close_filter(window));

    auto* warning = new QTextEdit(window);
    warning->setPlainText(to_qstring(WARNING_NOTICE));
    warning->setFrameShape(QFrame::NoFrame);
    warning->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    warning->setFixedHeight(warning->fontMetrics().lineSpacing() * 4 + 8);

    auto* popup = new QComboBox(window);
    popup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    popup->setMinimumContentsLength(20);
    auto* reload_button = new QPushButton(QStringLiteral("再読み込み"), window);
    auto* field = new QLineEdit(window);
    field->setPlaceholderText(QStringLiteral("表記 (1〜100 文字)"));
    auto* run_button = new QPushButton(QStringLiteral("実行"), window);
    run_button->setDefault(true);
    auto* progress = new QProgressBar(window);
    progress->setTextVisible(false);
    progress->setFixedWidth(80);
    QSizePolicy keep_place = progress->sizePolicy();
    keep_place.setRetainSizeWhenHidden(true);
    progress->setSizePolicy(keep_place);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* output = new QPlainTextEdit(window);
    auto* error_output = new QPlainTextEdit(window);
    for (QPlainTextEdit* view : {output, error_output}) {
        view->setFont(fixed);
        view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        view->setTabStopDistance(view->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
    }

    auto* controls = new QGridLayout();
    controls->addWidget(new QLabel(QStringLiteral("プラグイン"), window), 0, 0);
    controls->addWidget(popup, 0, 1);
    controls->addWidget(reload_button, 0, 2);
    controls->addWidget(new QLabel(QStringLiteral("表記"), window), 1, 0);
    controls->addWidget(field, 1, 1);
    auto* run_row = new QHBoxLayout();
    run_row->addWidget(run_button);
    run_row->addWidget(progress);
    controls->addLayout(run_row, 1, 2);
    controls->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(window);
    layout->addWidget(warning);
    layout->addLayout(controls);
    layout->addWidget(new QLabel(QStringLiteral("標準出力"), window));
    layout->addWidget(output, 3);
    layout->addWidget(new QLabel(QStringLiteral("標準エラー出力"), window));
    layout->addWidget(error_output, 2);
    window->resize(WINDOW_WIDTH, WINDOW_HEIGHT);

    QObject::connect(reload_button, &QPushButton::clicked, [this] { reload(); });
    QObject::connect(run_button, &QPushButton::clicked, [this] { run_debug(); });
    QObject::connect(field, &QLineEdit::returnPressed, [this] {
        if (impl_->run_debug_button->isEnabled()) {
            run_debug();
        }
    });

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
    impl_->stop_progress();
    awakeFromNib();
}

void ui_controller::unload_window() {
    delete impl_->self_window;
    *impl_ = impl();
}

void ui_controller::awakeFromNib() {
    if (impl_->self_window == nullptr) {
        return;
    }
    impl_->warning_text_view->setReadOnly(true);
    impl_->std_output_text_view->setReadOnly(true);
    impl_->std_error_output_text_view->setReadOnly(true);
    QPalette palette = impl_->warning_text_view->palette();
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
    }
    reload();
}

bool ui_controller::applicationShouldTerminate() const {
    return true;
}

bool ui_controller::windowShouldClose() const {
    return true;
}

void ui_controller::windowWillClose() {
    // During a run the application ends as soon as the script returns (within its limit).
    QCoreApplication::quit();
}

void ui_controller::reload() {
    if (impl_->running) {
        return;
    }
    impl_->plugin_list = find_plugin_module(listed_extensions());
    QComboBox* popup = impl_->loaded_plusins_popup_button;
    if (popup == nullptr) {
        return;
    }
    QString remembered;
    const bool had_items = popup->count() > 0;
    if (had_items) {
        remembered = popup->currentText();
    }
    popup->clear();
    for (const auto& entry : impl_->plugin_list) {
        popup->addItem(to_qstring(entry.second));
    }
    if (popup->count() > 0) {
        popup->setEnabled(true);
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
    if (selected < 0 || static_cast<std::size_t>(selected) >= impl_->plugin_list.size()) {
        return;
    }
    // The entry is copied: nothing may change it under the run.
    const auto [folder, name] = impl_->plugin_list[static_cast<std::size_t>(selected)];

    clear_std_output_text();
    clear_std_error_output_text();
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
            std::memcpy(request.opaque_area1.data(), &one, sizeof one);
            request.opaque_area3[0] = 1;
            request.opaque_values[0] = 1;
            request.set_request_type(0);
            request.set_requested_by_auto_search(false);

            // Carries an older version's settings forward; the run itself does not use them.
            impl_->preference_access.read_manager_preference();

            instance->run_processing(message, request, quit);
            add_std_output_text(decode_output_text(instance->get_last_std_output_string()));
            add_std_error_output_text(
                decode_output_text(instance->get_last_std_err_output_string()));
            instance->run_destroy();
        }
    } catch (...) {
        impl_->stop_progress();
        impl_->running = false;
        impl_->set_controls_enabled(true);
        alert(ALERT_RUN_DEBUG_ERROR);
        return;
    }
    impl_->stop_progress();
    impl_->running = false;
    impl_->set_controls_enabled(true);
}

std::shared_ptr<ruvo_plugin_instance_script> ui_controller::get_script_instance_path(
    const std::u16string& folder, const std::u16string& name) {
    for (const script_language& language : SCRIPT_LANGUAGES) {
        auto instance = std::make_shared<ruvo_plugin_instance_script>(folder, name, language);
        if (!instance->is_load()) {
            continue;
        }
        const bool passed = instance->syntax_check();
        add_std_output_text(decode_output_text(instance->get_last_std_output_string()));
        add_std_error_output_text(decode_output_text(instance->get_last_std_err_output_string()));
        if (passed) {
            return instance;
        }
    }
    return nullptr;
}

void ui_controller::add_std_output_text(const std::u16string& text) {
    impl_->append(impl_->std_output_text_view, impl_->std_output_text, text);
}

void ui_controller::add_std_error_output_text(const std::u16string& text) {
    impl_->append(impl_->std_error_output_text_view, impl_->std_error_output_text, text);
}

void ui_controller::clear_std_output_text() {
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

const std::u16string& ui_controller::std_output_text() const {
    return impl_->std_output_text;
}

const std::u16string& ui_controller::std_error_output_text() const {
    return impl_->std_error_output_text;
}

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

}  // namespace ruvo_plugin::debugger
