/*
 * Implements the table model shared by the install and uninstall plug-in lists, and the two list
 * pages built on it. The model holds four per-row arrays that set_rows replaces together; a click
 * on a check box reaches setData, which hands the row to the subclass's cell_edited: the install
 * list asks its page, which may refuse and alert, while the uninstall list toggles directly. Each
 * page's dialog_open loads its records into the model, attaches it to the table, runs the page
 * modally, then detaches the model and keeps the checked records. Start ends the run with 1 only
 * if a row is checked and authorization is granted.
 */
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <array>
#include <cstring>

#include "page_layout.hpp"
#include "ruvo/gui_support/localized_strings.hpp"
#include "ruvo/plugin_framework/script_language.hpp"
#include "ruvo/setup_tool/gui/wizard.hpp"
#include "ruvo/setup_tool/gui/wizard_alerts.hpp"
#include "ruvo/setup_tool/gui/wizard_pages.hpp"
#include "ruvo/setup_tool/gui/wizard_texts.hpp"

namespace ruvo_plugin {

namespace {

// This order sets the model's column indices, so ENABLE has to stay first to match ENABLE_COLUMN.
constexpr std::array<const char*, 4> COLUMN_IDENTIFIERS = {
    RUVO_PLUGIN_LIST_COLUMN_ENABLE, RUVO_PLUGIN_LIST_COLUMN_NAME, RUVO_PLUGIN_LIST_COLUMN_COPYRIGHT,
    RUVO_PLUGIN_LIST_COLUMN_DESCRIPTION};
constexpr int ENABLE_COLUMN = 0;

// A module type counts as script when the script-language table has an entry for it.
bool is_script_module_type(const std::u16string& type) {
    return find_script_language_by_module_type(type) != nullptr;
}

// Draws the check box's outline in the text colour and the current cell's focus mark in the
// highlight colour: styles draw both in shades close to the list's background, which a dark
// theme makes invisible.
class plugin_cell_delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The base paint runs first so the outline and focus frame land on top; save and restore
        // keep the pen and brush changes out of later cells.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setBrush(Qt::NoBrush);
        if ((index.flags() & Qt::ItemIsUserCheckable) != 0) {
            // The style needs an option filled from the index to place the check indicator, so a
            // copy is initialised instead of using the caller's option.
            QStyleOptionViewItem item = option;
            initStyleOption(&item, index);
            const QStyle* style =
                option.widget != nullptr ? option.widget->style() : QApplication::style();
            const QRect box =
                style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, option.widget);
            painter->setPen(QPen(option.palette.color(QPalette::Text), 1));
            // Shrinking by one pixel on the right and bottom keeps the one-pixel outline inside
            // the indicator's rectangle.
            painter->drawRect(box.adjusted(0, 0, -1, -1));
        }
        if ((option.state & QStyle::State_HasFocus) != 0) {
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
            // The two-pixel frame is inset by one pixel on each side so it stays within the cell.
            painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
        }
        painter->restore();
    }
};

QTableView* make_plugin_table(QWidget* parent) {
    auto* table = new QTableView(parent);
    // The table is the delegate's parent and so owns it.
    table->setItemDelegate(new plugin_cell_delegate(table));
    // The page's keys go to the list: Space toggles the current row, Enter starts.
    parent->setFocusProxy(table);
    // Check boxes still toggle with these settings, because the delegate handles clicks on
    // checkable cells apart from edit triggers and sends them to setData.
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setWordWrap(true);
    return table;
}

void fit_columns(QTableView* table) {
    QHeaderView* header = table->horizontalHeader();
    // The check column takes only its content's width; the three text columns share the rest.
    header->setSectionResizeMode(ENABLE_COLUMN, QHeaderView::ResizeToContents);
    for (int column = 1; column < static_cast<int>(COLUMN_IDENTIFIERS.size()); ++column) {
        header->setSectionResizeMode(column, QHeaderView::Stretch);
    }
    // Long descriptions wrap inside their row.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // A current cell from the start, so that the focus mark shows where Space acts.
    if (table->model() != nullptr && table->model()->rowCount() > 0) {
        // This needs the model attached first; with no rows no current index is set.
        table->setCurrentIndex(table->model()->index(0, ENABLE_COLUMN));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The list's rows

struct plugin_list_data_source::impl {
    // The arrays are parallel: row i uses element i of each, and rowCount reads only the names'
    // size, so set_rows must get four vectors of the same length.
    std::vector<std::u16string> m_pNameArray;
    std::vector<bool> m_pEnableArray;
    std::vector<std::u16string> m_pCopyrightArray;
    std::vector<std::u16string> m_pDesciptionArray;
};

plugin_list_data_source::plugin_list_data_source() : impl_(std::make_unique<impl>()) {}
plugin_list_data_source::~plugin_list_data_source() = default;

void plugin_list_data_source::set_rows(std::vector<std::u16string> names, std::vector<bool> enables,
                                       std::vector<std::u16string> copyrights,
                                       std::vector<std::u16string> descriptions) {
    // The reset makes attached views drop every row and query the model again.
    beginResetModel();
    impl_->m_pNameArray = std::move(names);
    impl_->m_pEnableArray = std::move(enables);
    impl_->m_pCopyrightArray = std::move(copyrights);
    impl_->m_pDesciptionArray = std::move(descriptions);
    endResetModel();
}

int plugin_list_data_source::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent has no child rows.
    return parent.isValid() ? 0 : static_cast<int>(impl_->m_pNameArray.size());
}

int plugin_list_data_source::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(COLUMN_IDENTIFIERS.size());
}

// A column out of range, such as -1 or 4, gives an empty string instead of reading past the array.
const char* plugin_list_data_source::column_identifier(int column) {
    return column >= 0 && static_cast<std::size_t>(column) < COLUMN_IDENTIFIERS.size()
               ? COLUMN_IDENTIFIERS[static_cast<std::size_t>(column)]
               : "";
}

// Identifiers are compared by content with strcmp, so identifier must not be null; "ENABLE" or any
// unknown identifier yields an empty string, as does a row out of range.
std::u16string plugin_list_data_source::cell_text(int row, const char* identifier) const {
    if (row < 0 || row >= rowCount()) {
        return {};
    }
    const auto index = static_cast<std::size_t>(row);
    if (std::strcmp(identifier, RUVO_PLUGIN_LIST_COLUMN_NAME) == 0) {
        return impl_->m_pNameArray[index];
    }
    if (std::strcmp(identifier, RUVO_PLUGIN_LIST_COLUMN_COPYRIGHT) == 0) {
        return impl_->m_pCopyrightArray[index];
    }
    if (std::strcmp(identifier, RUVO_PLUGIN_LIST_COLUMN_DESCRIPTION) == 0) {
        return impl_->m_pDesciptionArray[index];
    }
    return {};
}

QVariant plugin_list_data_source::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    // The check column shows only a check state, no text or tool tip.
    if (index.column() == ENABLE_COLUMN) {
        if (role == Qt::CheckStateRole) {
            return getCheck(index.row()) ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    }
    // The tool tip repeats the cell's text so a cut-off value can be read whole.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return to_qstring(cell_text(index.row(), column_identifier(index.column())));
    }
    return {};
}

QVariant plugin_list_data_source::headerData(int section, Qt::Orientation orientation,
                                             int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // Section 0, the check column, has an empty title.
    switch (section) {
        case 1:
            return QStringLiteral("名前");
        case 2:
            return QStringLiteral("著作権");
        case 3:
            return QStringLiteral("説明");
        default:
            return QString();
    }
}

Qt::ItemFlags plugin_list_data_source::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Every check box takes a click, also a plug-in's that cannot be installed: the click is
    // what tells the user why.
    if (index.column() == ENABLE_COLUMN) {
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    }
    return Qt::ItemIsEnabled;
}

// Since the requested value is ignored, cell_edited alone decides the new state, and true is
// returned even when it leaves the check as it was.
bool plugin_list_data_source::setData(const QModelIndex& index, const QVariant&, int role) {
    if (!index.isValid() || index.column() != ENABLE_COLUMN || role != Qt::CheckStateRole) {
        return false;
    }
    cell_edited(index.row());
    return true;
}

bool plugin_list_data_source::getCheck(int row) const {
    // A row out of range reads as unchecked.
    return row >= 0 && row < rowCount() && impl_->m_pEnableArray[static_cast<std::size_t>(row)];
}

void plugin_list_data_source::setCheck(int row, bool checked) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    impl_->m_pEnableArray[static_cast<std::size_t>(row)] = checked;
    // Only the check cell's check-state role is reported, so views repaint just that cell.
    const QModelIndex cell = index(row, ENABLE_COLUMN);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void plugin_list_data_source::changeCheck(int row) {
    // For a row out of range this does nothing, because setCheck returns early.
    setCheck(row, !getCheck(row));
}

setup_plugin_list_data_source::setup_plugin_list_data_source() = default;
setup_plugin_list_data_source::~setup_plugin_list_data_source() = default;

void setup_plugin_list_data_source::setPluginInfo(const std::vector<setup_info_ptr>& records) {
    std::vector<std::u16string> names;
    std::vector<bool> enables;
    std::vector<std::u16string> copyrights;
    std::vector<std::u16string> descriptions;
    // Every record is dereferenced, so the vector must hold no null pointers.
    for (const auto& record : records) {
        names.push_back(record->plugin_data_name);
        enables.push_back(record->is_loaded && record->is_digital_signature);
        copyrights.push_back(record->plugin_data_copyright);
        descriptions.push_back(record->plugin_data_description);
    }
    set_rows(std::move(names), std::move(enables), std::move(copyrights), std::move(descriptions));
}

void setup_plugin_list_data_source::setTarget(setup_tab_plugins* target) {
    m_target = target;
}

// Without a target a click changes nothing.
void setup_plugin_list_data_source::cell_edited(int row) {
    if (m_target != nullptr) {
        m_target->changePluginCheckAtRow(row);
    }
}

void uninstall_plugin_list_data_source::setPluginInfo(
    const std::vector<uninstall_info_ptr>& records) {
    std::vector<std::u16string> names;
    std::vector<std::u16string> copyrights;
    std::vector<std::u16string> descriptions;
    for (const auto& record : records) {
        names.push_back(record->plugin_data_name);
        copyrights.push_back(record->plugin_data_copyright);
        descriptions.push_back(record->plugin_data_description);
    }
    std::vector<bool> enables(names.size(), false);
    set_rows(std::move(names), std::move(enables), std::move(copyrights), std::move(descriptions));
}

void uninstall_plugin_list_data_source::cell_edited(int row) {
    // Here every click flips the check, with no condition or message.
    changeCheck(row);
}

// ---------------------------------------------------------------------------------------------
// The install list

struct setup_tab_plugins::impl {
    explicit impl(setup_wizard& owner) : wizard(owner) {}
    setup_wizard& wizard;
    page_frame frame;
    QTableView* m_pluginTableView = nullptr;
    QPushButton* start = nullptr;
    // The model is a member of the page, so it lives as long as the page; the table only borrows
    // it during a run.
    setup_plugin_list_data_source source;
    // Row i of the model stands for m_data[i], in the records' order.
    std::vector<setup_info_ptr> m_data;
    std::vector<setup_info_ptr> m_result_data;
};

setup_tab_plugins::setup_tab_plugins(setup_wizard& wizard) : impl_(std::make_unique<impl>(wizard)) {
    impl_->frame = make_page_frame();
    impl_->frame.heading->setText(to_qstring(RUVO_PLUGIN_SETUP_DIALOG_TITLE_PLUGIN_LIST));
    impl_->m_pluginTableView = make_plugin_table(impl_->frame.page);
    impl_->frame.content->addWidget(impl_->m_pluginTableView);
    // Marking makes the window press Cancel for Escape.
    QPushButton* cancel = add_button(
        impl_->frame, to_qstring(gui::localized_string(RUVO_PLUGIN_SETUP_LOCALIZED_ALERT_CANCEL)));
    mark_cancel_button(cancel);
    impl_->start = add_button(impl_->frame, QStringLiteral("インストール"));
    // Install is the default button, answering Enter unless a focused button answers it itself.
    impl_->start->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, [this] { onCancel(); });
    QObject::connect(impl_->start, &QPushButton::clicked, [this] { onStart(); });
}

setup_tab_plugins::~setup_tab_plugins() = default;

int setup_tab_plugins::dialog_open(const setup_list_dlg_data* data) {
    // A null record gives an empty list.
    impl_->m_data = data ? data->records : std::vector<setup_info_ptr>();
    impl_->source.setPluginInfo(impl_->m_data);
    // The target is set on every open, after the rows, so clicks reach this page.
    impl_->source.setTarget(this);
    impl_->m_pluginTableView->setModel(&impl_->source);
    fit_columns(impl_->m_pluginTableView);
    const int code =
        impl_->wizard.run_page(impl_->frame.page, RUVO_PLUGIN_SETUP_DIALOG_TITLE_PLUGIN_LIST);
    // Detaching the model leaves its check states in place, so get_rsult still reads the final
    // choice after the run.
    impl_->m_pluginTableView->setModel(nullptr);
    impl_->m_result_data = get_rsult();
    return code;
}

// The result is worked out again from the current checks on each call, in record order: with three
// rows and rows 0 and 2 checked, it holds records 0 and 2.
std::vector<setup_info_ptr> setup_tab_plugins::get_rsult() const {
    std::vector<setup_info_ptr> checked;
    for (std::size_t row = 0; row < impl_->m_data.size(); ++row) {
        if (impl_->source.getCheck(static_cast<int>(row))) {
            checked.push_back(impl_->m_data[row]);
        }
    }
    return checked;
}

// Unchecking is always allowed; checking an unloaded record only alerts; a script-type record is
// checked only if the user answers OK; any other record is checked at once. The signature is not
// tested here, so a loaded record without a valid signature can still be checked by hand.
void setup_tab_plugins::changePluginCheckAtRow(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= impl_->m_data.size()) {
        return;
    }
    const auto& record = *impl_->m_data[static_cast<std::size_t>(row)];
    if (impl_->source.getCheck(row)) {
        impl_->source.setCheck(row, false);
    } else if (!record.is_loaded) {
        // The message is built from two parts placed around the plug-in's name.
        wizard_alert(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_NO_MEET_REQUIREMENTS1 +
                     record.plugin_data_name +
                     RUVO_PLUGIN_SETUP_ALERT_MESSAGE_NO_MEET_REQUIREMENTS2);
    } else if (is_script_module_type(record.module_type)) {
        if (wizard_question(RUVO_PLUGIN_SETUP_ALERT_MESSAGE_SCRIPT_PLUGIN)) {
            impl_->source.setCheck(row, true);
        }
    } else {
        impl_->source.setCheck(row, true);
    }
    // The viewport is repainted after every outcome, refusals included.
    impl_->m_pluginTableView->viewport()->update();
}

void setup_tab_plugins::onStart() {
    // With nothing checked the page shows an alert and stays open.
    if (get_rsult().empty()) {
        wizard_alert(PLUGIN_SETUP_SELECT_DIALOG_ERROR_MESSAGE_PLUGIN_NO_SELECT);
        return;
    }
    // A refused or dismissed prompt leaves the page as it is, without a message.
    const auto& obtain = impl_->wizard.services().obtain_authorization;
    // A missing authorization callback counts as a refusal, just as a false result does.
    if (obtain && obtain()) {
        impl_->wizard.end_modal(1);
    }
}

void setup_tab_plugins::onCancel() {
    // Cancel ends the run with 0 whatever is checked.
    impl_->wizard.end_modal(0);
}

QWidget* setup_tab_plugins::page() const {
    return impl_->frame.page;
}
QTableView* setup_tab_plugins::table() const {
    return impl_->m_pluginTableView;
}
setup_plugin_list_data_source& setup_tab_plugins::data_source() const {
    return impl_->source;
}
QPushButton* setup_tab_plugins::start_button() const {
    return impl_->start;
}

// ---------------------------------------------------------------------------------------------
// The uninstall list

struct uninstall_tab_plugins::impl {
    explicit impl(setup_wizard& owner) : wizard(owner) {}
    setup_wizard& wizard;
    page_frame frame;
    QTableView* m_pluginTableView = nullptr;
    QPushButton* start = nullptr;
    uninstall_plugin_list_data_source source;
    std::vector<uninstall_info_ptr> m_data;
    std::vector<uninstall_info_ptr> m_result_data;

    // Reads the model's current checks in record order; both the start check and the result kept
    // after a run use it.
    std::vector<uninstall_info_ptr> checked() const {
        std::vector<uninstall_info_ptr> rows;
        for (std::size_t row = 0; row < m_data.size(); ++row) {
            if (source.getCheck(static_cast<int>(row))) {
                rows.push_back(m_data[row]);
            }
        }
        return rows;
    }
};

uninstall_tab_plugins::uninstall_tab_plugins(setup_wizard& wizard)
    : impl_(std::make_unique<impl>(wizard)) {
    impl_->frame = make_page_frame();
    impl_->frame.heading->setText(to_qstring(RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PLUGIN_LIST));
    impl_->m_pluginTableView = make_plugin_table(impl_->frame.page);
    impl_->frame.content->addWidget(impl_->m_pluginTableView);
    QPushButton* cancel = add_button(
        impl_->frame, to_qstring(gui::localized_string(RUVO_PLUGIN_SETUP_LOCALIZED_ALERT_CANCEL)));
    mark_cancel_button(cancel);
    impl_->start = add_button(impl_->frame, QStringLiteral("アンインストール"));
    impl_->start->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, [this] { onCancel(); });
    QObject::connect(impl_->start, &QPushButton::clicked, [this] { onStart(); });
}

uninstall_tab_plugins::~uninstall_tab_plugins() = default;

int uninstall_tab_plugins::dialog_open(const uninstall_list_dlg_data* data) {
    impl_->m_data = data ? data->records : std::vector<uninstall_info_ptr>();
    // No target is needed here, since the uninstall model toggles its own checks.
    impl_->source.setPluginInfo(impl_->m_data);
    impl_->m_pluginTableView->setModel(&impl_->source);
    fit_columns(impl_->m_pluginTableView);
    const int code =
        impl_->wizard.run_page(impl_->frame.page, RUVO_PLUGIN_UNINSTALL_DIALOG_TITLE_PLUGIN_LIST);
    impl_->m_pluginTableView->setModel(nullptr);
    // Unlike the install list, the result is taken once here, so get_rsult gives the checks as
    // they stood at the end of the last run and an empty list before any run.
    impl_->m_result_data = impl_->checked();
    return code;
}

std::vector<uninstall_info_ptr> uninstall_tab_plugins::get_rsult() const {
    return impl_->m_result_data;
}

void uninstall_tab_plugins::onStart() {
    // With nothing checked the page shows an alert and stays open.
    if (impl_->checked().empty()) {
        wizard_alert(PLUGIN_UNINSTALL_SELECT_DIALOG_ERROR_MESSAGE_PLUGIN_NO_SELECT);
        return;
    }
    const auto& obtain = impl_->wizard.services().obtain_authorization;
    // As on the install list, a missing or refusing authorization callback leaves the page open
    // without a message.
    if (obtain && obtain()) {
        impl_->wizard.end_modal(1);
    }
}

void uninstall_tab_plugins::onCancel() {
    // Cancel ends the run with 0, and the checks are still read into the result afterwards.
    impl_->wizard.end_modal(0);
}

QWidget* uninstall_tab_plugins::page() const {
    return impl_->frame.page;
}
QTableView* uninstall_tab_plugins::table() const {
    return impl_->m_pluginTableView;
}
uninstall_plugin_list_data_source& uninstall_tab_plugins::data_source() const {
    return impl_->source;
}
QPushButton* uninstall_tab_plugins::start_button() const {
    return impl_->start;
}

}  // namespace ruvo_plugin
