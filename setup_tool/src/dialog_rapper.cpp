/*
 * Connects each setup and uninstall step to a page object held in one process-wide registry, so
 * the dialogs themselves are supplied through register_setup_pages. Each rapper packs its input
 * into a data struct it owns. When dialog_open runs, it hands a pointer to that struct to the
 * matching registered page. Results are read back from the registered page, not from the rapper's
 * data, so they reflect whatever that page last produced. Pages must be registered before any
 * dialog_open call; an empty slot makes the step report failure instead of dereferencing nothing.
 */
#include "ruvo/setup_tool/dialog_rapper.hpp"

namespace ruvo_plugin {

namespace {

// A function-local static, so the registry exists on first use whatever the static initialisation
// order across files.
setup_pages& pages() {
    static setup_pages registered;
    return registered;
}

// Shared by every dialog_open. It is false when the slot holds no page or when the page's
// dialog_open returns 0, and true for any other return value.
template <class Page, class Data>
bool open_page(const std::shared_ptr<Page>& page, const Data* data) {
    return page && page->dialog_open(data) != 0;
}

}  // namespace

// Replaces the whole set at once; a slot left empty in the new set turns the matching step into a
// failure.
void register_setup_pages(setup_pages registered) {
    pages() = std::move(registered);
}
const setup_pages& get_setup_pages() {
    return pages();
}

setup_license_dlg_rapper::setup_license_dlg_rapper(const std::u16string& license_text)
    : impl_(std::make_unique<setup_license_dlg_data>(setup_license_dlg_data{license_text})) {}
setup_license_dlg_rapper::~setup_license_dlg_rapper() = default;
bool setup_license_dlg_rapper::dialog_open() {
    return open_page(pages().setup_tab_license, impl_.get());
}

setup_list_dlg_rapper::setup_list_dlg_rapper(const std::vector<setup_info_ptr>& records)
    : impl_(std::make_unique<setup_list_dlg_data>(setup_list_dlg_data{records})) {}
setup_list_dlg_rapper::~setup_list_dlg_rapper() = default;
bool setup_list_dlg_rapper::dialog_open() {
    return open_page(pages().setup_tab_plugins, impl_.get());
}
// With no plug-in page registered this gives an empty list instead of failing.
std::vector<setup_info_ptr> setup_list_dlg_rapper::get_rsult() const {
    const auto& page = pages().setup_tab_plugins;
    return page ? page->get_rsult() : std::vector<setup_info_ptr>();
}

setup_progress_dlg_rapper::setup_progress_dlg_rapper(const std::vector<setup_info_ptr>& records)
    : impl_(std::make_unique<setup_progress_dlg_data>(setup_progress_dlg_data{records})) {}
setup_progress_dlg_rapper::~setup_progress_dlg_rapper() = default;
bool setup_progress_dlg_rapper::dialog_open() {
    return open_page(pages().setup_tab_progress, impl_.get());
}
process_result setup_progress_dlg_rapper::get_progress_result() const {
    const auto& page = pages().setup_tab_progress;
    // Without a progress page the outcome counts as failed.
    return page ? page->get_progress_result() : process_result::failed;
}

setup_quit_dlg_rapper::setup_quit_dlg_rapper(process_result result)
    : impl_(std::make_unique<setup_quit_dlg_data>(setup_quit_dlg_data{result})) {}
setup_quit_dlg_rapper::~setup_quit_dlg_rapper() = default;
bool setup_quit_dlg_rapper::dialog_open() {
    return open_page(pages().setup_tab_quit, impl_.get());
}

uninstall_list_dlg_rapper::uninstall_list_dlg_rapper(const std::vector<uninstall_info_ptr>& records)
    : impl_(std::make_unique<uninstall_list_dlg_data>(uninstall_list_dlg_data{records})) {}
uninstall_list_dlg_rapper::~uninstall_list_dlg_rapper() = default;
bool uninstall_list_dlg_rapper::dialog_open() {
    return open_page(pages().uninstall_tab_plugins, impl_.get());
}
std::vector<uninstall_info_ptr> uninstall_list_dlg_rapper::get_rsult() const {
    const auto& page = pages().uninstall_tab_plugins;
    return page ? page->get_rsult() : std::vector<uninstall_info_ptr>();
}

// The all flag is stored beside the records in the page data, so the progress page receives both
// together.
uninstall_progress_dlg_rapper::uninstall_progress_dlg_rapper(
    const std::vector<uninstall_info_ptr>& records, bool all)
    : impl_(std::make_unique<uninstall_progress_dlg_data>(
          uninstall_progress_dlg_data{records, all})) {}
uninstall_progress_dlg_rapper::~uninstall_progress_dlg_rapper() = default;
bool uninstall_progress_dlg_rapper::dialog_open() {
    return open_page(pages().uninstall_tab_progress, impl_.get());
}
process_result uninstall_progress_dlg_rapper::get_progress_result() const {
    const auto& page = pages().uninstall_tab_progress;
    return page ? page->get_progress_result() : process_result::failed;
}

uninstall_quit_dlg_rapper::uninstall_quit_dlg_rapper(process_result result)
    : impl_(std::make_unique<uninstall_quit_dlg_data>(uninstall_quit_dlg_data{result})) {}
uninstall_quit_dlg_rapper::~uninstall_quit_dlg_rapper() = default;
bool uninstall_quit_dlg_rapper::dialog_open() {
    return open_page(pages().uninstall_tab_quit, impl_.get());
}

}  // namespace ruvo_plugin
