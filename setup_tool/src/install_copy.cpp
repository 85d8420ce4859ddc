/*
 * Carries out the file side of installing and uninstalling plug-ins. It walks a plug-in's source
 * folder, copies each file or package through copy_file, and records where each entry landed so
 * the uninstall can take it back. copy_directory fills an install_data with destination paths
 * keyed by tree depth. save_plugin_install_info then stores those paths deepest first in the
 * preferences of the plug-in's family, which is chosen by whether the record is an rt module.
 * should_copy keeps a newer installed copy in place by comparing bundle versions, then
 * modification times. Helper failures are told apart from other errors by their exact message, and
 * the uninstall steps turn them into a return code of 2 instead of an exception.
 */
#include "ruvo/setup_tool/install_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/file_utility.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/platform/string_utility.hpp"
#include "ruvo/setup_tool/privileged_operations.hpp"
#include "ruvo/setup_tool/setup_model.hpp"
#include "ruvo/setup_tool/uninstall_info_reader.hpp"

namespace fs = std::filesystem;

namespace ruvo_plugin::setup {

namespace {

constexpr const char* DIRECT_DOMAIN = "com.tessaly.ruvo.Plugin2";
constexpr const char* RT_DOMAIN = "com.tessaly.ruvo.RtPlugin1";
// is_helper_failure compares an error's whole text with this message; any other text counts as a
// different error and the uninstall steps rethrow it.
constexpr const char* HELPER_FAILURE = "authorization_execute() call error4";

using string_encode::to_native;
using string_encode::to_u16;
using string_encode::to_utf8;

// A record counts as rt only when it is the rt setup info type; every other record falls to the
// direct domain and its switch key.
bool is_rt(const setup_info_ptr& record) {
    return dynamic_cast<const ruvo_plugin_rt_module_setup_info*>(record.get()) != nullptr;
}
const char* domain_of(const setup_info_ptr& record) {
    return is_rt(record) ? RT_DOMAIN : DIRECT_DOMAIN;
}
const char* switch_key_of(const setup_info_ptr& record) {
    return is_rt(record) ? "enable" : "DirectMode";
}

bool is_helper_failure(const std::runtime_error& error) {
    return std::string(error.what()) == HELPER_FAILURE;
}

// Entry names of a folder in the order the file system lists them, "." and ".." left out.
std::vector<std::string> list_folder(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which reads the same as an empty folder.
    DIR* directory = opendir(folder.c_str());
    if (!directory) {
        return names;
    }
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(directory);
    return names;
}

// lstat does not follow links, so a link to a folder is not a plain folder here and is never
// entered or treated as a package.
bool is_plain_folder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool has_package_extension(const std::string& name) {
    // Only the text after the last dot counts, compared case-insensitively: "Tool.Plugin" and
    // "x.app" match, and a name with no dot never does.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string extension = utility::toupper_string(name.substr(dot + 1));
    return extension == "APP" || extension == "BUNDLE" || extension == "FRAMEWORK" ||
           extension == "PLUGIN";
}

// A package by its native path ("/" at the end or not), as the copy treats it.
bool is_package_path(std::string native) {
    // Trailing slashes are dropped so filename() sees the package name instead of an empty last
    // part; a lone "/" is kept.
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    return is_plain_folder(native) && has_package_extension(fs::path(native).filename().string());
}

// "CFBundleVersion" of a package read as a number in the C locale, whatever locale the
// application has set: "1.10" is 1.1, "1.2.3" is 1.2, text that is no number is 0.
std::optional<double> bundle_version(const std::string& package) {
    // The first Info.plist that reads non-empty decides. If that file does not parse, lacks the
    // key, or holds a value that is neither number nor text, the result is no version, without
    // trying the next place.
    for (const char* info : {"/Contents/Info.plist", "/Resources/Info.plist"}) {
        std::string bytes = file_io::read_file_or_empty(package + info, 1u << 24);
        if (bytes.empty()) {
            continue;
        }
        std::optional<preference_value> plist = preference_value_from_bytes(bytes);
        const preference_value::dictionary* top = plist ? plist->as_dictionary() : nullptr;
        if (top == nullptr) {
            return std::nullopt;
        }
        auto found = top->find("CFBundleVersion");
        if (found == top->end()) {
            return std::nullopt;
        }
        // Numeric plist values are taken as they are; only text goes through the parse below.
        if (std::optional<double> number = found->second.as_real()) {
            return number;
        }
        if (std::optional<std::int64_t> number = found->second.as_int64()) {
            return static_cast<double>(*number);
        }
        const std::string* text = found->second.as_string();
        if (text == nullptr) {
            return std::nullopt;
        }
        const char* begin = text->data();
        const char* end = begin + text->size();
        // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped
        // first.
        while (begin != end && (*begin == ' ' || *begin == '\t')) {
            ++begin;
        }
        if (begin != end && *begin == '+') {
            ++begin;
        }
        double value = 0.0;
        // A failed parse gives 0 rather than no version, so such a package still compares by
        // number against the installed one.
        if (std::from_chars(begin, end, value).ec != std::errc()) {
            value = 0.0;
        }
        return value;
    }
    return std::nullopt;
}

// Uses lstat, so a link's own time is taken, not its target's. Seconds and nanoseconds are
// combined so that copies made within the same second still order.
std::optional<std::chrono::nanoseconds> modification_time(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(info.st_mtim.tv_sec) +
           std::chrono::nanoseconds(info.st_mtim.tv_nsec);
}

// Decides whether source replaces destination, and a missing destination is always copied.
// Example: an offered version of 1.2 against an installed "1.10", read as 1.1, gives 1.2 >= 1.1,
// so the copy goes ahead. Equal versions also copy.
bool should_copy(const std::string& source, const std::string& destination) {
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0) {
        return true;
    }
    // Versions decide only when both sides are real package folders and both versions were found;
    // otherwise modification times decide.
    if (is_package_path(source) && is_package_path(destination)) {
        std::optional<double> source_version = bundle_version(source);
        std::optional<double> installed_version = bundle_version(destination);
        if (source_version && installed_version) {
            return *source_version >= *installed_version;
        }
    }
    // Every installed copy gets its install time as its birth time here, so the copy's
    // preserved modification time stands in for the creation date.
    std::optional<std::chrono::nanoseconds> installed = modification_time(destination);
    // An installed entry whose time cannot be read is replaced.
    if (!installed) {
        return true;
    }
    std::optional<std::chrono::nanoseconds> offered = modification_time(source);
    // A source whose time cannot be read never overwrites an existing entry.
    if (!offered) {
        return false;
    }
    return *offered >= *installed;
}

// Counts every entry, files and folders alike, and recurses into each plain folder, package
// folders included. folder must end with "/" because names are appended directly.
unsigned count_entries(const std::string& folder) {
    unsigned count = 0;
    for (const auto& name : list_folder(folder)) {
        ++count;
        const std::string path = folder + name;
        if (is_plain_folder(path)) {
            count += count_entries(path + "/");
        }
    }
    return count;
}

void copy_directory_main(const std::u16string& module_name, const std::u16string& root,
                         const std::u16string& source, const std::u16string& destination,
                         unsigned total, unsigned& counter, std::uint32_t depth,
                         abstract_ruvo_plugin_progress* progress, install_data& data) {
    // Entries directly in the top source folder get depth 1, since the top call passes 0.
    ++depth;
    path_check(destination);
    const std::string native_source = to_native(source);
    // source must end with "/" because names are appended directly. Entries that vanish before
    // lstat are skipped without being counted.
    for (const auto& native_name : list_folder(native_source)) {
        const std::string native_path = native_source + native_name;
        struct stat info {};
        if (lstat(native_path.c_str(), &info) != 0) {
            continue;
        }
        const std::u16string name = to_u16(native_name);
        if (name.empty()) {
            // A name that is not UTF-8 cannot be carried to the helper unchanged.
            throw std::runtime_error("copy_directory() : file name is not UTF-8.");
        }
        // A plain folder is walked entry by entry, but a package folder or a link goes to
        // copy_file as one item, so package contents are neither listed nor counted here.
        if (S_ISDIR(info.st_mode) && !has_package_extension(native_name)) {
            const std::u16string folder = destination + name + u"/";
            copy_directory_main(module_name, root, source + name + u"/", folder, total, counter,
                                depth, progress, data);
            // The folder is recorded after its contents and one level shallower than them, so
            // sort_by_tree_deep later lists its files and subfolders before it.
            data.folders.emplace(depth, folder);
        } else {
            if (name == RUVO_PLUGIN_NOT_INSTALL_FILE_DS_STORE) {
                continue;
            }
            // The status code is not used. The path is empty when should_copy kept the existing
            // entry.
            const auto [code, copied] = copy_file(source, name, destination, name);
            (void)code;
            // module_path is set only for the entry that lands exactly at root plus the module
            // name, and it stays empty if that copy was skipped.
            if (destination + name == root + module_name) {
                data.module_path = copied;
            }
            // The destination is recorded even when the copy was skipped, so the record also
            // covers an entry that was already in place.
            data.files.emplace(depth, destination + name);
        }
        // Skipped .DS_Store files and entries that failed lstat never reach this count.
        ++counter;
        // Counting in unsigned long long keeps counter * 100 from overflowing; for example, 3 of 8
        // entries gives 300 / 8 = 37. A zero total reports nothing.
        if (progress && total > 0) {
            progress->set_progress_rate(
                static_cast<unsigned>(static_cast<unsigned long long>(counter) * 100ULL / total));
        }
    }
}

preference_value::array to_array(const std::vector<std::u16string>& list) {
    preference_value::array array;
    for (const auto& item : list) {
        array.emplace_back(to_utf8(item));
    }
    return array;
}

// A process-wide flag. Requesting deletion of the uninstall tool only sets it, and
// is_delete_uninstall_tool_module_requested reads it later.
bool& delete_uninstaller_requested() {
    static bool requested = false;
    return requested;
}

// Desktop-entry Exec quoting: the path in double quotes with ", `, $ and \ escaped.
std::string quote_exec(const std::string& path) {
    // Example: the path a"b$c becomes "a\"b\$c".
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// Values of a desktop entry are one line each.
std::string one_line(std::string text) {
    // Line breaks become spaces, so a value cannot start a new key in the entry.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// Returns true only when the desktop entry exists in the system folder after the copy; any earlier
// failure leaves it false.
bool register_uninstaller(const std::u16string& application) {
    // With no loadable bundle or an empty executable name, no entry is written at all.
    const utility::bundle_reference app = utility::load_library(application);
    const std::string executable = app ? app->info_string("CFBundleExecutable") : std::string();
    if (executable.empty()) {
        return false;
    }
    std::string text = "[Desktop Entry]\nType=Application\nName=";
    text += one_line(
        to_utf8(get_setup_model().get_platform_strings().get_display_name_in_control_panel()));
    text += "\nExec=";
    text += one_line(quote_exec(to_native(application) + "/Contents/Linux/" + executable));
    text += "\nTerminal=false\nCategories=Settings;\n";

    // mkdtemp fills in the XXXXXX in place, so pattern then names the created folder, and that is
    // what remove_all deletes below.
    std::string pattern = (paths::temporary_folder() / "ruvo-setup-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        return false;
    }
    const std::string folder = pattern + "/";
    bool written = false;
    {
        // The scope closes the stream before copy_file reads the file.
        std::ofstream out(folder + RUVO_PLUGIN_UNINSTALL_TOOL_DESKTOP_ENTRY, std::ios::binary);
        out << text;
        // written is true only if the writes and the flush all succeeded.
        written = static_cast<bool>(out.flush());
    }
    bool registered = false;
    if (written) {
        try {
            const std::u16string destination = get_uninstall_tool_desktop_entry_folder();
            const std::string native = to_native(destination);
            // The applications folder belongs to the system; the helper writes only the entry.
            copy_file(to_u16(folder), to_u16(RUVO_PLUGIN_UNINSTALL_TOOL_DESKTOP_ENTRY), destination,
                      to_u16(RUVO_PLUGIN_UNINSTALL_TOOL_DESKTOP_ENTRY));
            // copy_file may keep an existing entry through should_copy, so success is judged by
            // this lstat, not by the copy's return value.
            struct stat info {};
            registered =
                lstat((native + RUVO_PLUGIN_UNINSTALL_TOOL_DESKTOP_ENTRY).c_str(), &info) == 0;
        } catch (const std::runtime_error&) {
            // Any runtime_error only makes registration fail; the temporary folder is still
            // removed below.
            registered = false;
        }
    }
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return registered;
}

}  // namespace

bool is_package_folder(const std::u16string& path) {
    return is_package_path(to_native(path));
}

// The first member is always 0. The second is empty when should_copy keeps the existing
// destination; otherwise it is what replace_file returns.
std::pair<int, std::u16string> copy_file(const std::u16string& source_folder,
                                         const std::u16string& source_name,
                                         const std::u16string& destination_folder,
                                         const std::u16string& destination_name) {
    const std::u16string source = source_folder + source_name;
    const std::u16string destination = destination_folder + destination_name;
    if (!should_copy(to_native(source), to_native(destination))) {
        return {0, std::u16string()};
    }
    return {0, replace_file(source, destination)};
}

// Writes only the family's switch key, set to true; nothing here turns it off.
void set_plugin_mode(const setup_info_ptr& record) {
    preference_value::dictionary values;
    values.emplace(switch_key_of(record), true);
    write_user_defaults(values, to_u16(domain_of(record)));
}

// Synchronizes the system scope first so the value read is current. An absent or non-boolean value
// reads as false.
bool get_plugin_mode(const setup_info_ptr& record) {
    auto& store = preference_store::shared();
    store.synchronize(domain_of(record), preference_scope::system);
    const auto value =
        store.copy_value(switch_key_of(record), domain_of(record), preference_scope::system);
    const auto flag = value ? value->as_bool() : std::nullopt;
    return flag.value_or(false);
}

// Returns 0 for an empty path, a missing folder or a link, and get_module_total_count treats 0 as
// failure. Trailing slashes are stripped for the lstat, then one is added back for count_entries.
unsigned check_directory_and_file_num(const std::u16string& folder) {
    std::string native = to_native(folder);
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    // Links are never entered, the plug-in folder itself included.
    if (native.empty() || !is_plain_folder(native)) {
        return 0;
    }
    return count_entries(native + "/");
}

// Throws if any record's plug-in folder gives 0, so an empty folder also aborts the whole count.
unsigned get_module_total_count(const std::vector<setup_info_ptr>& records) {
    unsigned total = 0;
    for (const auto& record : records) {
        const unsigned count = check_directory_and_file_num(record->plugin_folder_path);
        if (count == 0) {
            throw std::runtime_error(
                "error : get_module_total_count() check_directory_and_file_num() fault.");
        }
        total += count;
    }
    return total;
}

// The setup_bundle argument is not used. counter is shared across calls, so progress runs on
// against one total when several plug-ins are copied.
install_data copy_directory(const setup_bundle&, const std::u16string& plugin_file_name,
                            const std::u16string& destination_root,
                            const std::u16string& source_folder,
                            const std::u16string& destination_folder, unsigned total,
                            unsigned& counter, abstract_ruvo_plugin_progress* progress) {
    install_data data;
    copy_directory_main(plugin_file_name, destination_root, source_folder, destination_folder,
                        total, counter, 0, progress, data);
    return data;
}

// Lists paths deepest first and keeps insertion order within a depth. Example: {1: a, 2: b, 2: c,
// 3: d} gives d, b, c, a. The walk starts at d, equal_range(3) takes d, and the reverse iterator
// built from that range's first element lands on c, the last entry of depth 2.
std::vector<std::u16string> sort_by_tree_deep(
    const std::multimap<std::uint32_t, std::u16string>& items) {
    std::vector<std::u16string> list;
    list.reserve(items.size());
    for (auto depth = items.rbegin(); depth != items.rend();) {
        const auto [first, last] = items.equal_range(depth->first);
        for (auto item = first; item != last; ++item) {
            list.push_back(item->second);
        }
        // make_reverse_iterator(first) points at the element just before first, which is the last
        // entry of the next shallower depth, or rend after the shallowest.
        depth = std::make_reverse_iterator(first);
    }
    return list;
}

void save_plugin_install_info(const setup_bundle& bundle, const setup_info_ptr& record,
                              const install_data& data, const std::u16string& plugin_folder) {
    // All fields go into one dictionary named by the plug-in file name, nested under
    // plugin_setup_info in the family's domain.
    preference_value::dictionary entry;
    entry.emplace("plugin_path", to_utf8(plugin_folder));
    entry.emplace("plugin_name", to_utf8(record->plugin_file_name));
    // Direct-only fields; a record of any other type omits them.
    if (const auto* direct =
            dynamic_cast<const ruvo_plugin_direct_module_setup_info*>(record.get())) {
        entry.emplace("plugin_enable", direct->plugin_enable);
        entry.emplace("only_individual_run", direct->only_individual_run);
        entry.emplace("add_position", static_cast<std::int64_t>(direct->add_position));
    }
    entry.emplace("plugin_data_name", to_utf8(record->plugin_data_name));
    entry.emplace("plugin_data_description", to_utf8(record->plugin_data_description));
    entry.emplace("plugin_data_copyright", to_utf8(record->plugin_data_copyright));
    // The update id is stored only when the package has a registration file and setup yields a
    // non-empty id.
    if (is_tessaly_online_update(bundle, record)) {
        if (const std::u16string id = setup_tessaly_online_update(bundle, record); !id.empty()) {
            entry.emplace("nubrel", to_utf8(id));
        }
    }
    if (const auto* rt = dynamic_cast<const ruvo_plugin_rt_module_setup_info*>(record.get())) {
        entry.emplace("content_type", static_cast<std::uint64_t>(rt->content_type));
        entry.emplace("lang_type", static_cast<std::uint64_t>(rt->lang_type));
        entry.emplace("unique_id", static_cast<std::uint64_t>(get_setup_plugin_unique_id(*rt)));
    }
    // Stored deepest first, so files and inner folders come before the folders that hold them.
    entry.emplace("install_file_sort_by_tree_deep", to_array(sort_by_tree_deep(data.files)));
    entry.emplace("install_folder_sort_by_tree_deep", to_array(sort_by_tree_deep(data.folders)));

    preference_value::dictionary plugins;
    plugins.emplace(to_utf8(record->plugin_file_name), std::move(entry));
    preference_value::dictionary values;
    values.emplace("plugin_setup_info", std::move(plugins));
    write_user_defaults(values, to_u16(domain_of(record)));
}

// Depends only on the bundle. It is true when the registration file exists inside the own module
// path and is not a directory; a file-system error reads as false.
bool is_tessaly_online_update(const setup_bundle& bundle, const setup_info_ptr&) {
    const std::u16string package = get_own_module_path(bundle);
    if (package.empty()) {
        return false;
    }
    std::error_code error;
    const fs::path file = to_native(package + RUVO_PLUGIN_UPDATE_REGISTRATION_FILE_NAME);
    return fs::exists(file, error) && !fs::is_directory(file, error);
}

// Acts on the first dictionary entry in targets whose parentId isExistTicket accepts: it calls
// run_updateTicket with that entry's selfId, version and parentId and returns the selfId. Missing
// keys read as empty text. Non-dictionary entries are skipped, and a missing targets array gives
// an empty result.
std::u16string setup_tessaly_online_update(const setup_bundle& bundle, const setup_info_ptr&) {
    const std::u16string package = get_own_module_path(bundle);
    if (package.empty()) {
        return {};
    }
    const std::string bytes =
        utility::read_file(package + RUVO_PLUGIN_UPDATE_REGISTRATION_FILE_NAME);
    const auto plist = preference_value_from_bytes(bytes);
    const auto* root = plist ? plist->as_dictionary() : nullptr;
    if (!root) {
        return {};
    }
    const auto targets_entry = root->find("targets");
    const auto* targets = targets_entry == root->end() ? nullptr : targets_entry->second.as_array();
    if (!targets) {
        return {};
    }
    const auto text_of = [](const preference_value::dictionary& target, const char* key) {
        const auto found = target.find(key);
        const std::string* text = found == target.end() ? nullptr : found->second.as_string();
        return text ? to_u16(*text) : std::u16string();
    };
    for (const auto& item : *targets) {
        const auto* target = item.as_dictionary();
        if (!target) {
            continue;
        }
        std::u16string self_id = text_of(*target, "selfId");
        const std::u16string version = text_of(*target, "version");
        const std::u16string parent_id = text_of(*target, "parentId");
        if (isExistTicket(parent_id)) {
            run_updateTicket(self_id, version, parent_id);
            return self_id;
        }
    }
    return {};
}

// Only the first of nubrel_ids is passed on; an empty list does nothing.
void uninstall_tessaly_online_update(const setup_bundle&, const uninstall_info_ptr& record) {
    if (!record->nubrel_ids.empty()) {
        run_delete_individual_ticket(record->nubrel_ids.front());
    }
}

// Returns 0 when the path is already gone or was deleted, and 2 when delete_file fails with the
// helper's message. Any other runtime_error goes to the caller.
int uninstall_file(const std::u16string& path) {
    struct stat info {};
    // Files the record names but the install never placed (a ".pyc" beside a script) are
    // already gone: no helper run is needed for them.
    if (lstat(to_native(path).c_str(), &info) != 0 && errno == ENOENT) {
        return 0;
    }
    try {
        delete_file(path);
    } catch (const std::runtime_error& error) {
        if (!is_helper_failure(error)) {
            throw;
        }
        return 2;
    }
    return 0;
}

// Removes a folder only when it is a plain folder with no entries left. A link, a non-empty folder
// or a missing path gives 0 without deleting, so contents must be removed before their folder.
int uninstall_directory(const std::u16string& path) {
    const std::string native = to_native(path);
    if (!is_plain_folder(native) || !list_folder(native).empty()) {
        return 0;
    }
    return uninstall_file(path);
}

// Returns false only for the helper's failure message; any other runtime_error is rethrown.
bool delete_preference_info(const std::u16string& domain, const std::u16string& plugin_key) {
    try {
        delete_user_defaults(domain, plugin_key);
    } catch (const std::runtime_error& error) {
        if (!is_helper_failure(error)) {
            throw;
        }
        return false;
    }
    return true;
}

void delete_all_setup_info() {
    delete_all_user_defaults();
}

std::u16string get_uninstall_tool_desktop_entry_folder() {
    return to_u16(paths::uninstaller_desktop_entry_folder().string() + "/");
}

// Throws when the bundle does not resolve. The copy's own result is not checked; the return value
// is 0 when the desktop entry got registered and 2 otherwise.
int copy_uninstall_tool_module(const setup_bundle& bundle) {
    const std::u16string folder = get_uninstall_tool_path(true);
    const setup_bundle resolved = resolve_bundle(bundle);
    if (!resolved) {
        throw std::runtime_error("copy_uninstall_tool_module() : no application bundle.");
    }
    const std::u16string resources = to_u16(resolved->resource_folder().string() + "/");
    copy_file(resources, RUVO_PLUGIN_UNINSTALL_TOOL_MODULE_NAME, folder,
              RUVO_PLUGIN_UNINSTALL_TOOL_MODULE_NAME);
    return register_uninstaller(folder + RUVO_PLUGIN_UNINSTALL_TOOL_MODULE_NAME) ? 0 : 2;
}

// Deletes nothing itself; it only sets the request flag and always returns 0.
int delete_uninstall_tool_module() {
    delete_uninstaller_requested() = true;
    return 0;
}

bool is_delete_uninstall_tool_module_requested() {
    return delete_uninstaller_requested();
}

}  // namespace ruvo_plugin::setup
