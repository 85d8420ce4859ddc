#pragma once
// The main routines' only contact with the wizard: one wrapper per page. A wrapper keeps the
// page's input in its private record, hands it to the page and returns the page's answer in
// plain types. Pages reach the core through a provider that the GUI registers; with none
// registered every dialog_open answers false and the getters answer empty values.

#include <memory>
#include <string>
#include <vector>

#include "ruvo/setup_tool/process_result.hpp"
#include "ruvo/setup_tool/setup_info_records.hpp"
#include "ruvo/setup_tool/uninstall_info_records.hpp"

namespace ruvo_plugin {

// The private records, the only thing a page receives.
struct setup_license_dlg_data {
    std::u16string license_text;
};
struct setup_list_dlg_data {
    std::vector<setup_info_ptr> records;
};
struct setup_progress_dlg_data {
    std::vector<setup_info_ptr> records;
};
struct setup_quit_dlg_data {
    process_result result = process_result::ok;
};
struct uninstall_list_dlg_data {
    std::vector<uninstall_info_ptr> records;
};
struct uninstall_progress_dlg_data {
    std::vector<uninstall_info_ptr> records;
    bool all = false;  // the chosen plug-ins are all the installed ones
};
struct uninstall_quit_dlg_data {
    process_result result = process_result::ok;
};

// A page's side of the contract: dialog_open runs the page modally and answers the code the
// button ended the run with.
template <class Data>
class abstract_setup_page {
public:
    virtual ~abstract_setup_page() = default;
    virtual int dialog_open(const Data* data) = 0;
};
class abstract_setup_tab_license : public abstract_setup_page<setup_license_dlg_data> {};
class abstract_setup_tab_plugins : public abstract_setup_page<setup_list_dlg_data> {
public:
    virtual std::vector<setup_info_ptr> get_rsult() const = 0;  // checked rows, in order
};
class abstract_setup_tab_progress : public abstract_setup_page<setup_progress_dlg_data> {
public:
    virtual process_result get_progress_result() const = 0;
};
class abstract_setup_tab_quit : public abstract_setup_page<setup_quit_dlg_data> {};
class abstract_uninstall_tab_plugins : public abstract_setup_page<uninstall_list_dlg_data> {
public:
    virtual std::vector<uninstall_info_ptr> get_rsult() const = 0;
};
class abstract_uninstall_tab_progress : public abstract_setup_page<uninstall_progress_dlg_data> {
public:
    virtual process_result get_progress_result() const = 0;
};
class abstract_uninstall_tab_quit : public abstract_setup_page<uninstall_quit_dlg_data> {};

// The page objects of the process; any of them may be missing.
struct setup_pages {
    std::shared_ptr<abstract_setup_tab_license> setup_tab_license;
    std::shared_ptr<abstract_setup_tab_plugins> setup_tab_plugins;
    std::shared_ptr<abstract_setup_tab_progress> setup_tab_progress;
    std::shared_ptr<abstract_setup_tab_quit> setup_tab_quit;
    std::shared_ptr<abstract_uninstall_tab_plugins> uninstall_tab_plugins;
    std::shared_ptr<abstract_uninstall_tab_progress> uninstall_tab_progress;
    std::shared_ptr<abstract_uninstall_tab_quit> uninstall_tab_quit;
};
// Replaces the registered pages (main thread only, before a main routine runs).
void register_setup_pages(setup_pages pages);
const setup_pages& get_setup_pages();

class setup_license_dlg_rapper {
public:
    explicit setup_license_dlg_rapper(const std::u16string& license_text);
    ~setup_license_dlg_rapper();
    setup_license_dlg_rapper(const setup_license_dlg_rapper&) = delete;
    setup_license_dlg_rapper& operator=(const setup_license_dlg_rapper&) = delete;
    bool dialog_open();

private:
    std::unique_ptr<setup_license_dlg_data> impl_;
};

class setup_list_dlg_rapper {
public:
    explicit setup_list_dlg_rapper(const std::vector<setup_info_ptr>& records);
    ~setup_list_dlg_rapper();
    setup_list_dlg_rapper(const setup_list_dlg_rapper&) = delete;
    setup_list_dlg_rapper& operator=(const setup_list_dlg_rapper&) = delete;
    bool dialog_open();
    std::vector<setup_info_ptr> get_rsult() const;

private:
    std::unique_ptr<setup_list_dlg_data> impl_;
};

class setup_progress_dlg_rapper {
public:
    explicit setup_progress_dlg_rapper(const std::vector<setup_info_ptr>& records);
    ~setup_progress_dlg_rapper();
    setup_progress_dlg_rapper(const setup_progress_dlg_rapper&) = delete;
    setup_progress_dlg_rapper& operator=(const setup_progress_dlg_rapper&) = delete;
    bool dialog_open();
    process_result get_progress_result() const;  // failed when no page answers

private:
    std::unique_ptr<setup_progress_dlg_data> impl_;
};

class setup_quit_dlg_rapper {
public:
    explicit setup_quit_dlg_rapper(process_result result);
    ~setup_quit_dlg_rapper();
    setup_quit_dlg_rapper(const setup_quit_dlg_rapper&) = delete;
    setup_quit_dlg_rapper& operator=(const setup_quit_dlg_rapper&) = delete;
    bool dialog_open();

private:
    std::unique_ptr<setup_quit_dlg_data> impl_;
};

class uninstall_list_dlg_rapper {
public:
    explicit uninstall_list_dlg_rapper(const std::vector<uninstall_info_ptr>& records);
    ~uninstall_list_dlg_rapper();
    uninstall_list_dlg_rapper(const uninstall_list_dlg_rapper&) = delete;
    uninstall_list_dlg_rapper& operator=(const uninstall_list_dlg_rapper&) = delete;
    bool dialog_open();
    std::vector<uninstall_info_ptr> get_rsult() const;

private:
    std::unique_ptr<uninstall_list_dlg_data> impl_;
};

class uninstall_progress_dlg_rapper {
public:
    uninstall_progress_dlg_rapper(const std::vector<uninstall_info_ptr>& records, bool all);
    ~uninstall_progress_dlg_rapper();
    uninstall_progress_dlg_rapper(const uninstall_progress_dlg_rapper&) = delete;
    uninstall_progress_dlg_rapper& operator=(const uninstall_progress_dlg_rapper&) = delete;
    bool dialog_open();
    process_result get_progress_result() const;  // failed when no page answers

private:
    std::unique_ptr<uninstall_progress_dlg_data> impl_;
};

class uninstall_quit_dlg_rapper {
public:
    explicit uninstall_quit_dlg_rapper(process_result result);
    ~uninstall_quit_dlg_rapper();
    uninstall_quit_dlg_rapper(const uninstall_quit_dlg_rapper&) = delete;
    uninstall_quit_dlg_rapper& operator=(const uninstall_quit_dlg_rapper&) = delete;
    bool dialog_open();

private:
    std::unique_ptr<uninstall_quit_dlg_data> impl_;
};

}  // namespace ruvo_plugin
