#pragma once
// The wizard's pages. Each page lives in its mode's window, fills itself from the record its
// wrapper hands it, and runs the window modally until one of its buttons ends the run.

#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/setup_tool/dialog_rapper.hpp"
#include "ruvo/setup_tool/progress.hpp"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QWidget;

namespace ruvo_plugin {

class setup_wizard;

// The rows of a plug-in list: check box, name, copyright, description, in the columns
// "ENABLE", "NAME", "COPYRIGHT", "DESCRIPTION".
class plugin_list_data_source : public QAbstractTableModel {
public:
    ~plugin_list_data_source() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Editing a check box goes to cell_edited; the value itself is not stored.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The column's identifier ("ENABLE", ...), empty for another column.
    static const char* column_identifier(int column);
    bool getCheck(int row) const;
    void setCheck(int row, bool checked);
    void changeCheck(int row);  // toggles
    // The cell's text (name, copyright, description) by identifier; empty for others.
    std::u16string cell_text(int row, const char* identifier) const;

protected:
    plugin_list_data_source();
    void set_rows(std::vector<std::u16string> names, std::vector<bool> enables,
                  std::vector<std::u16string> copyrights, std::vector<std::u16string> descriptions);
    virtual void cell_edited(int row) = 0;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class setup_tab_plugins;

class setup_plugin_list_data_source : public plugin_list_data_source {
public:
    setup_plugin_list_data_source();
    ~setup_plugin_list_data_source() override;
    // A row per record: check box on when the record loaded and its signature is valid.
    void setPluginInfo(const std::vector<setup_info_ptr>& records);
    void setTarget(setup_tab_plugins* target);

protected:
    void cell_edited(int row) override;

private:
    setup_tab_plugins* m_target = nullptr;
};

class uninstall_plugin_list_data_source : public plugin_list_data_source {
public:
    // A row per record, every check box off.
    void setPluginInfo(const std::vector<uninstall_info_ptr>& records);

protected:
    void cell_edited(int row) override;  // toggles directly
};

class setup_tab_license : public abstract_setup_tab_license {
public:
    explicit setup_tab_license(setup_wizard& wizard);
    ~setup_tab_license() override;
    int dialog_open(const setup_license_dlg_data* data) override;
    void onAgree();
    void onDisagree();

    QWidget* page() const;
    QPlainTextEdit* license_view() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class setup_tab_plugins : public abstract_setup_tab_plugins {
public:
    explicit setup_tab_plugins(setup_wizard& wizard);
    ~setup_tab_plugins() override;
    int dialog_open(const setup_list_dlg_data* data) override;
    std::vector<setup_info_ptr> get_rsult() const override;
    void onStart();
    void onCancel();
    void changePluginCheckAtRow(int row);

    QWidget* page() const;
    QTableView* table() const;
    setup_plugin_list_data_source& data_source() const;
    QPushButton* start_button() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class uninstall_tab_plugins : public abstract_uninstall_tab_plugins {
public:
    explicit uninstall_tab_plugins(setup_wizard& wizard);
    ~uninstall_tab_plugins() override;
    int dialog_open(const uninstall_list_dlg_data* data) override;
    std::vector<uninstall_info_ptr> get_rsult() const override;
    void onStart();
    void onCancel();

    QWidget* page() const;
    QTableView* table() const;
    uninstall_plugin_list_data_source& data_source() const;
    QPushButton* start_button() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// What both progress pages show and answer.
class progress_page_view {
public:
    virtual ~progress_page_view() = default;
    virtual void process_start() = 0;
    virtual void process_end(process_result result) = 0;
    virtual void set_progress_rate(unsigned rate) = 0;
    virtual void set_progress_message(const std::u16string& text) = 0;
};

class setup_tab_progress : public abstract_setup_tab_progress, public progress_page_view {
public:
    explicit setup_tab_progress(setup_wizard& wizard);
    ~setup_tab_progress() override;
    int dialog_open(const setup_progress_dlg_data* data) override;
    process_result get_progress_result() const override;
    void setup_start();
    void process_start() override;
    void process_end(process_result result) override;
    void set_progress_rate(unsigned rate) override;
    void set_progress_message(const std::u16string& text) override;

    QWidget* page() const;
    QLabel* text_field() const;
    QProgressBar* indicator() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class uninstall_tab_progress : public abstract_uninstall_tab_progress, public progress_page_view {
public:
    explicit uninstall_tab_progress(setup_wizard& wizard);
    ~uninstall_tab_progress() override;
    int dialog_open(const uninstall_progress_dlg_data* data) override;
    process_result get_progress_result() const override;
    void setup_start();
    void process_start() override;
    void process_end(process_result result) override;
    void set_progress_rate(unsigned rate) override;
    void set_progress_message(const std::u16string& text) override;

    QWidget* page() const;
    QLabel* text_field() const;
    QProgressBar* indicator() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class setup_tab_quit : public abstract_setup_tab_quit {
public:
    explicit setup_tab_quit(setup_wizard& wizard);
    ~setup_tab_quit() override;
    int dialog_open(const setup_quit_dlg_data* data) override;
    void onQuit();
    bool require_logout() const;
    // The text shown, exactly as given (the label shows CR LF as a line break).
    const std::u16string& text() const;

    QWidget* page() const;
    QLabel* text_field() const;
    QPushButton* quit_button() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class uninstall_tab_quit : public abstract_uninstall_tab_quit {
public:
    explicit uninstall_tab_quit(setup_wizard& wizard);
    ~uninstall_tab_quit() override;
    int dialog_open(const uninstall_quit_dlg_data* data) override;
    void onQuit();
    bool require_logout() const;
    void set_delete_uninstall_tool_module();
    const std::u16string& text() const;

    QWidget* page() const;
    QLabel* text_field() const;
    QPushButton* quit_button() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The reporter that forwards the process's progress to the progress page of the registered
// wizard: kind 0 the install page, kind 1 the uninstall page (which first has the protective
// file flags below the Direct plug-in folder cleared); any other kind does nothing.
class ruvo_plugin_progress_gui : public abstract_ruvo_plugin_progress {
public:
    explicit ruvo_plugin_progress_gui(int kind);
    ~ruvo_plugin_progress_gui() override;
    void process_start() override;
    void process_end(process_result result) override;
    void set_progress_rate(unsigned rate) override;
    void set_progress_message(const std::u16string& text) override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
