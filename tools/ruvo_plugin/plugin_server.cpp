#include "plugin_server.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "plugin_host.hpp"
#include "ruvo/manager_prefs/manager_preference_access.hpp"
#include "ruvo/manager_prefs/manager_preference_data.hpp"
#include "ruvo/manager_prefs/plugin_module_info.hpp"
#include "ruvo/manager_prefs/vmk_key_access.hpp"
#include "ruvo/platform/abandonable_worker.hpp"
#include "ruvo/platform/paths.hpp"
#include "ruvo/platform/plugin_bridge_protocol.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/request.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"

namespace ruvo_plugin_host {

namespace {

namespace protocol = ruvo_plugin::bridge_protocol;
namespace fs = std::filesystem;
using ruvo_plugin::u16string;
using ruvo_plugin::string_encode::to_utf8;
using steady = std::chrono::steady_clock;

constexpr std::uint32_t SHIFT_BIT = ruvo_plugin::VMK_SHIFT_KEY;
constexpr std::uint32_t CTRL_BIT = ruvo_plugin::VMK_CTRL_KEY;
constexpr std::uint32_t OPTION_BIT = ruvo_plugin::VMK_OPTION_KEY;

// A request's plug-ins that time out are given this long to see their quit flag before their
// worker is cancelled: the bridge has stopped waiting already.
constexpr std::uint32_t SERVE_QUIT_GRACE_MS = 100;
// How often a waiting request looks at its quit flag.
constexpr std::uint32_t SLICE_MS = 10;
// A limit the bridge did not give.
constexpr std::uint32_t DEFAULT_SERVE_LIMIT_MS = 3000;
// How often the keys in the preferences are looked at while nothing else happens.
constexpr int KEY_CHECK_MS = 1000;

std::string base_key_name(std::uint32_t base) {
    struct named {
        std::uint32_t code;
        const char* name;
    };
    static constexpr named SPECIAL[] = {
        {0x20, "space"},        {0x109, "Tab"},       {0x11B, "Escape"},
        {0x108, "BackSpace"},   {0x10D, "Return"},    {0x16F, "KP_Enter"},
        {0x166, "Left"},        {0x167, "Right"},     {0x165, "Up"},
        {0x168, "Down"},        {0x169, "Home"},      {0x16A, "End"},
        {0x162, "Page_Up"},     {0x161, "Page_Down"}, {0x150, "Hiragana_Katakana"},
        {0x152, "Eisu_toggle"}, {0x163, "Help"},      {0x164, "Delete"},
        {0x147, "Clear"},
    };
    for (const named& key : SPECIAL) {
        if (key.code == base) {
            return key.name;
        }
    }
    if (base >= 0x121 && base <= 0x12F) {
        return "F" + std::to_string(base - 0x120);
    }
    static constexpr named PUNCTUATION[] = {
        {'*', "asterisk"},    {'+', "plus"},         {',', "comma"},       {'-', "minus"},
        {'.', "period"},      {'/', "slash"},        {':', "colon"},       {';', "semicolon"},
        {'=', "equal"},       {'`', "grave"},        {'\'', "apostrophe"}, {'@', "at"},
        {'[', "bracketleft"}, {']', "bracketright"}, {'^', "asciicircum"}, {'_', "underscore"},
        {'\\', "backslash"},
    };
    for (const named& key : PUNCTUATION) {
        if (key.code == base) {
            return key.name;
        }
    }
    if ((base >= '0' && base <= '9') || (base >= 'a' && base <= 'z')) {
        return std::string(1, static_cast<char>(base));
    }
    return {};
}

std::string modifier_prefix(std::uint32_t code) {
    std::string prefix;
    if ((code & CTRL_BIT) != 0) {
        prefix += "Control+";
    }
    if ((code & OPTION_BIT) != 0) {
        prefix += "Alt+";
    }
    if ((code & SHIFT_BIT) != 0) {
        prefix += "Shift+";
    }
    return prefix;
}

std::string to_utf8_text(const u16string& text) {
    return to_utf8(text);
}

// What identifies the files of a plug-in as they are now: a changed file, a replaced one or a
// new file in a bundle changes it.
std::string files_signature(const fs::path& folder);

std::string plugin_signature(const fs::path& path) {
    std::string signature;
    const auto add = [&signature](const fs::path& file) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) {
            signature += file.string() + " -\n";
            return;
        }
        signature += file.string() + ' ' + std::to_string(status.st_ino) + ' ' +
                     std::to_string(status.st_size) + ' ' + std::to_string(status.st_mtim.tv_sec) +
                     '.' + std::to_string(status.st_mtim.tv_nsec) + '\n';
    };
    add(path);
    std::error_code error;
    if (fs::is_directory(path, error)) {
        for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
            add(it->path());
        }
    } else {
        fs::path preference = path;
        add(preference.replace_extension(".xml"));
    }
    return signature;
}

// The state of the preference files a folder holds: the plug-in list and the manager's
// settings are read again only when it changed.
std::string files_signature(const fs::path& folder) {
    std::string signature;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat status {};
        if (::stat(it->path().c_str(), &status) == 0) {
            signature += it->path().filename().string() + ' ' + std::to_string(status.st_ino) +
                         ' ' + std::to_string(status.st_size) + ' ' +
                         std::to_string(status.st_mtim.tv_sec) + '.' +
                         std::to_string(status.st_mtim.tv_nsec) + '\n';
        }
    }
    return signature;
}

std::string preferences_signature() {
    return files_signature(ruvo_plugin::paths::user_preferences_folder()) + '|' +
           files_signature(ruvo_plugin::paths::system_preferences_folder());
}

struct plugin_entry {
    u16string folder;
    u16string file_name;
    bool only_individual_run = false;
};

// A plug-in kept loaded between requests.
struct kept_plugin {
    std::string signature;
    std::shared_ptr<ruvo_plugin::abstract_ruvo_plugin_instance> instance;
    std::unique_ptr<ruvo_plugin::module_thread_access> access;
    std::string name;  // the plug-in's own name, else its file name
    bool usable = false;
};

struct job {
    std::string id;
    int which = 0;
    std::uint32_t limit_ms = DEFAULT_SERVE_LIMIT_MS;
    u16string composition;
    u16string reading;
    std::shared_ptr<abstract_quit_flag> quit = std::make_shared<direct_quit_flag>();
};

class server {
public:
    void run();

private:
    void send(const std::vector<std::string>& fields);
    // Whole lines, written at once.
    void send_lines(const std::string& lines);
    void send_keys_if_changed();
    void handle_line(const std::string& line);
    void runner_loop();
    void run_job(const job& request);
    void preload();
    std::vector<plugin_entry> enabled_plugins();
    std::vector<plugin_entry> chosen_plugins(int which);
    kept_plugin* plugin_for(const plugin_entry& entry);
    bool run_one(const job& request, kept_plugin& plugin, const steady::time_point& deadline,
                 std::vector<served_candidate>& candidates);

    std::mutex output_mutex_;
    std::vector<std::string> sent_keys_;

    std::mutex jobs_mutex_;
    std::condition_variable jobs_changed_;
    std::optional<job> waiting_;
    std::shared_ptr<job> running_;
    bool closing_ = false;

    // Runner thread only.
    std::map<u16string, kept_plugin> kept_;
    std::string preferences_seen_;
    std::vector<plugin_entry> enabled_;
    std::vector<u16string> numbered_names_;
    std::vector<std::unique_ptr<ruvo_plugin::abandonable_worker>> abandoned_;
    ruvo_plugin::direct_manager_preference_access preferences_;
};

void server::send(const std::vector<std::string>& fields) {
    send_lines(protocol::make_line(fields) + '\n');
}

void server::send_lines(const std::string& line) {
    const std::lock_guard<std::mutex> lock(output_mutex_);
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the bridge is gone; reading will see it
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void server::send_keys_if_changed() {
    std::uint32_t code = 4144;
    try {
        auto settings = std::dynamic_pointer_cast<ruvo_plugin::direct_manager_preference_data>(
            preferences_.read_manager_preference());
        if (settings) {
            code = settings->get_key_plugin_candidate_change();
        }
    } catch (const std::exception& error) {
        std::cerr << "ruvo-plugin serve: the plug-in manager's settings: " << error.what() << "\n";
    }
    std::vector<std::string> keys = framework_key_names(code);
    if (keys == sent_keys_) {
        return;
    }
    sent_keys_ = keys;
    keys.insert(keys.begin(), std::string(protocol::KEYS));
    send(keys);
}

void server::handle_line(const std::string& line) {
    const std::vector<std::string> fields = protocol::split_line(line);
    if (fields[0] == protocol::REQUEST && fields.size() >= 6) {
        job request;
        request.id = fields[1];
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), request.which);
        std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), request.limit_ms);
        try {
            request.composition = from_argument(fields[4], "the composition");
            request.reading = from_argument(fields[5], "the reading");
        } catch (const std::exception&) {
            send({std::string(protocol::DONE), request.id});
            return;
        }
        const std::lock_guard<std::mutex> lock(jobs_mutex_);
        if (waiting_) {
            send({std::string(protocol::DONE), waiting_->id});
        }
        if (running_) {
            running_->quit->set(true);
        }
        waiting_ = std::move(request);
        jobs_changed_.notify_all();
    } else if (fields[0] == protocol::CANCEL && fields.size() >= 2) {
        const std::lock_guard<std::mutex> lock(jobs_mutex_);
        if (running_ && running_->id == fields[1]) {
            running_->quit->set(true);
        }
        if (waiting_ && waiting_->id == fields[1]) {
            send({std::string(protocol::DONE), waiting_->id});
            waiting_.reset();
        }
    }
}

void server::run() {
    send({std::string(protocol::HELLO), std::to_string(protocol::VERSION)});
    send_keys_if_changed();
    std::thread runner([this] { runner_loop(); });

    std::string buffer;
    char chunk[4096];
    while (true) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, KEY_CHECK_MS);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            bool idle = false;
            {
                const std::lock_guard<std::mutex> lock(jobs_mutex_);
                idle = !running_ && !waiting_;
            }
            if (idle) {
                jobs_changed_.notify_all();  // the runner checks the keys when idle
            }
            continue;
        }
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(count));
        std::size_t end = 0;
        while ((end = buffer.find('\n')) != std::string::npos) {
            handle_line(buffer.substr(0, end));
            buffer.erase(0, end + 1);
        }
        if (buffer.size() > protocol::MAX_LINE_BYTES) {
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(jobs_mutex_);
        closing_ = true;
        if (running_) {
            running_->quit->set(true);
        }
        jobs_changed_.notify_all();
    }
    runner.join();
}

void server::preload() {
    try {
        for (const plugin_entry& entry : enabled_plugins()) {
            plugin_for(entry);
        }
    } catch (const std::exception& error) {
        std::cerr << "ruvo-plugin serve: " << error.what() << "\n";
    }
}

void server::runner_loop() {
    // The first request should not wait for the loads and the interpreters' checks.
    preload();
    while (true) {
        job next;
        {
            std::unique_lock<std::mutex> lock(jobs_mutex_);
            if (!jobs_changed_.wait_for(lock, std::chrono::milliseconds(KEY_CHECK_MS),
                                        [this] { return closing_ || waiting_.has_value(); })) {
                lock.unlock();
                send_keys_if_changed();
                preload();
                continue;
            }
            if (closing_) {
                return;
            }
            next = std::move(*waiting_);
            waiting_.reset();
            running_ = std::make_shared<job>(next);
            next.quit = running_->quit;
        }
        try {
            run_job(next);
        } catch (const std::exception& error) {
            std::cerr << "ruvo-plugin serve: request " << next.id << ": " << error.what() << "\n";
        }
        send({std::string(protocol::DONE), next.id});
        {
            const std::lock_guard<std::mutex> lock(jobs_mutex_);
            running_.reset();
        }
        send_keys_if_changed();
    }
}

std::vector<plugin_entry> server::enabled_plugins() {
    std::string seen = preferences_signature();
    if (seen == preferences_seen_ && !seen.empty()) {
        return enabled_;
    }
    // The manager's own list decides the order; installed plug-ins it does not name yet follow.
    std::vector<std::shared_ptr<const ruvo_plugin::ruvo_plugin_module_info>> entries =
        preferences_.read_plugin_info_list();
    for (const auto& installed : preferences_.read_plugin_setup_info_list()) {
        bool listed = false;
        for (const auto& entry : entries) {
            listed = listed || (entry->get_module_folder() == installed->get_module_folder() &&
                                entry->get_module_file_name() == installed->get_module_file_name());
        }
        if (!listed) {
            entries.push_back(installed);
        }
    }
    numbered_names_.clear();
    auto settings = std::dynamic_pointer_cast<ruvo_plugin::direct_manager_preference_data>(
        preferences_.read_manager_preference());
    for (int number = 1; number <= protocol::NUMBERED_KEY_COUNT; ++number) {
        numbered_names_.push_back(settings ? settings->get_key_plugin_name(number) : u16string());
    }
    std::vector<plugin_entry> enabled;
    for (const auto& entry : entries) {
        if (entry->is_enabled()) {
            enabled.push_back({entry->get_module_folder(), entry->get_module_file_name(),
                               entry->is_only_individual_run()});
        }
    }
    // Reading may have carried older settings forward into a new file: look again next time.
    preferences_seen_ = preferences_signature() == seen ? seen : std::string();
    enabled_ = enabled;
    return enabled;
}

std::vector<plugin_entry> server::chosen_plugins(int which) {
    const std::vector<plugin_entry> enabled = enabled_plugins();
    u16string wanted;
    if (which >= 1 && which <= protocol::NUMBERED_KEY_COUNT) {
        wanted = numbered_names_[static_cast<std::size_t>(which - 1)];
        if (wanted.empty()) {
            return {};
        }
    }
    std::vector<plugin_entry> chosen;
    for (const plugin_entry& plugin : enabled) {
        if (which == 0) {
            if (!plugin.only_individual_run) {
                chosen.push_back(plugin);
            }
            continue;
        }
        // A numbered key names the plug-in by its file name, with or without its extension,
        // or by the name the plug-in gives itself.
        const u16string& file = plugin.file_name;
        const std::size_t dot = file.rfind(u'.');
        bool matches = file == wanted || (dot != u16string::npos && file.substr(0, dot) == wanted);
        if (!matches) {
            if (kept_plugin* kept = plugin_for(plugin)) {
                matches = kept->usable && kept->name == to_utf8_text(wanted);
            }
        }
        if (matches) {
            chosen.push_back(plugin);
            break;
        }
    }
    return chosen;
}

kept_plugin* server::plugin_for(const plugin_entry& entry) {
    const u16string key = entry.folder + entry.file_name;
    const fs::path path = to_utf8(key);
    std::string signature = plugin_signature(path);
    auto found = kept_.find(key);
    if (found != kept_.end() && found->second.signature == signature) {
        return &found->second;
    }
    if (found != kept_.end()) {
        // Changed files: the next request gets the plug-in as it is now. A bundle's code
        // stays mapped (bundles are never unloaded), so a changed bundle is loaded under its new
        // state only where the loader sees a new file.
        if (found->second.usable) {
            auto instance = found->second.instance;
            auto worker = std::make_unique<ruvo_plugin::abandonable_worker>();
            if (!worker->run([instance] { instance->run_destroy(); }, DESTROY_LIMIT_MS)) {
                worker->abandon(SERVE_QUIT_GRACE_MS, UNWIND_LIMIT_MS);
                abandoned_.push_back(std::move(worker));
            }
        }
        kept_.erase(found);
    }
    kept_plugin plugin;
    plugin.signature = std::move(signature);
    plugin.name = to_utf8(entry.file_name);
    created_plugin created =
        create_plugin(entry.folder, entry.file_name, ruvo_plugin::plugin_family_filter::direct);
    if (created.instance) {
        plugin.instance = created.instance;
        plugin.access = describe_plugin(created.instance);
        try {
            plugin.usable = plugin.access->thread_call_is_load() &&
                            plugin.access->thread_call_run_initialize_result() &&
                            !plugin.access->thread_call_is_enable_palette();
            const std::string own_name = to_utf8(plugin.access->thread_call_run_get_name());
            if (!own_name.empty()) {
                plugin.name = own_name;
            }
        } catch (const std::exception& error) {
            std::cerr << "ruvo-plugin serve: " << path.string() << ": " << error.what() << "\n";
            plugin.usable = false;
        }
    } else {
        for (const u16string& reason : created.load_errors) {
            std::cerr << "ruvo-plugin serve: " << to_utf8(reason) << "\n";
        }
    }
    return &kept_.insert_or_assign(key, std::move(plugin)).first->second;
}

bool server::run_one(const job& request, kept_plugin& plugin, const steady::time_point& deadline,
                     std::vector<served_candidate>& candidates) {
    auto instance = plugin.instance;
    std::shared_ptr<abstract_ruvo_plugin_message> message =
        instance->alloc_ruvo_plugin_message(0, 0);
    auto call = std::make_shared<ruvo_direct_plugin_request>();
    call->composition_string.assign(request.composition);
    call->reading_string.assign(request.reading);
    std::shared_ptr<abstract_quit_flag> quit = request.quit;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    if (left.count() <= 0) {
        return false;
    }
    set_script_limit(*instance, static_cast<std::uint32_t>(left.count()));

    auto worker = std::make_unique<ruvo_plugin::abandonable_worker>();
    bool finished = worker->run(
        [instance, message, call, quit] { instance->run_processing(message, *call, quit); },
        SLICE_MS);
    while (!finished && steady::now() < deadline) {
        finished = worker->wait(SLICE_MS);
    }
    if (!finished) {
        // Past the limit: the bridge has stopped waiting. The plug-in's objects are in no known
        // state once its worker is cancelled, so it is loaded afresh next time.
        quit->set(true);
        worker->abandon(SERVE_QUIT_GRACE_MS, UNWIND_LIMIT_MS);
        abandoned_.push_back(std::move(worker));
        plugin.usable = false;
        plugin.signature.clear();
        return false;
    }
    if (worker->error()) {
        return true;
    }
    auto data = instance->get_plugin_receive_data(message, 0, 0);
    if (!data) {
        return true;
    }
    for (const std::string* document : {&data->get_xml_data1(), &data->get_xml_data2()}) {
        for (served_candidate& candidate : read_item_list(*document)) {
            candidates.push_back(std::move(candidate));
        }
    }
    return true;
}

void server::run_job(const job& request) {
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(request.limit_ms);
    for (const plugin_entry& entry : chosen_plugins(request.which)) {
        if (request.quit->get() || steady::now() >= deadline) {
            return;
        }
        kept_plugin* plugin = plugin_for(entry);
        if (plugin == nullptr || !plugin->usable) {
            continue;
        }
        std::vector<served_candidate> candidates;
        const std::string name = plugin->name;
        if (!run_one(request, *plugin, deadline, candidates)) {
            return;
        }
        // One write for the plug-in's whole answer.
        std::string lines;
        for (const served_candidate& candidate : candidates) {
            lines += protocol::make_line({std::string(protocol::CANDIDATE), request.id, name,
                                          candidate.title, candidate.comment,
                                          candidate.alternative_type, candidate.target}) +
                     '\n';
        }
        send_lines(lines);
    }
}

}  // namespace

std::string framework_key_name(std::uint32_t code) {
    const std::uint32_t base = code & ~(SHIFT_BIT | CTRL_BIT | OPTION_BIT);
    std::string name;
    if (base < 0x20 && (code & CTRL_BIT) != 0) {
        // A control letter: Ctrl with the key whose control code it is.
        static constexpr const char* CONTROL_LETTERS[] = {
            "at",          "a",         "b", "c",           "d",         "e",
            "f",           "g",         "h", "i",           "j",         "k",
            "l",           "m",         "n", "o",           "p",         "q",
            "r",           "s",         "t", "u",           "v",         "w",
            "x",           "y",         "z", "bracketleft", "backslash", "bracketright",
            "asciicircum", "underscore"};
        name = CONTROL_LETTERS[base];
    } else {
        name = base_key_name(base);
    }
    if (name.empty()) {
        return {};
    }
    return modifier_prefix(code) + name;
}

std::vector<std::string> framework_key_names(std::uint32_t trigger_code) {
    std::vector<std::string> names{framework_key_name(trigger_code)};
    const std::string prefix = modifier_prefix(trigger_code);
    for (int digit = 1; digit <= protocol::NUMBERED_KEY_COUNT; ++digit) {
        names.push_back(prefix + std::to_string(digit));
    }
    return names;
}

std::string plain_comment(const std::string& comment) {
    // A script's comment arrives as a small XHTML page: its title in <h2>, then the comment.
    std::string text = comment;
    const std::size_t body = text.find("<body>");
    if (body != std::string::npos) {
        const std::size_t end = text.rfind("</body>");
        text = text.substr(
            body + 6, end == std::string::npos || end < body ? std::string::npos : end - body - 6);
        const std::size_t heading = text.find("</h2>");
        if (text.rfind("<h2>", 0) == 0 && heading != std::string::npos) {
            text.erase(0, heading + 5);
        }
    }
    std::string plain;
    bool in_tag = false;
    for (const char c : text) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>' && in_tag) {
            in_tag = false;
            plain += ' ';
        } else if (!in_tag) {
            plain += c;
        }
    }
    static constexpr std::pair<std::string_view, std::string_view> ENTITIES[] = {
        {"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
        {"&#39;", "'"}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : ENTITIES) {
        for (std::size_t at = plain.find(entity); at != std::string::npos;
             at = plain.find(entity, at + character.size())) {
            plain.replace(at, entity.size(), character);
        }
    }
    const std::size_t first = plain.find_first_not_of(' ');
    const std::size_t last = plain.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : plain.substr(first, last - first + 1);
}

std::vector<served_candidate> read_item_list(const std::string& document) {
    std::vector<served_candidate> candidates;
    if (document.empty()) {
        return candidates;
    }
    try {
        xml_access_library::xml_access_utility xml(document);
        auto root = xml.get_root_node();
        auto items = xml.get_node_list_by_name_tag(*root, u"item");
        const std::uint32_t count = xml.get_node_list_length(*items);
        const auto text_of = [&xml](const auto& element, const char16_t* tag) {
            auto node = xml.get_node_by_tag_name(element, tag);
            return node ? to_utf8(xml.get_node_text(*node)) : std::string();
        };
        for (std::uint32_t i = 0; i < count; ++i) {
            auto item = xml.get_node_by_node_list(*items, i);
            const u16string type = xml.get_node_attribute_text(*item, u"type");
            served_candidate candidate;
            if (type == u"candidate") {
                candidate.title = text_of(*item, u"title");
                candidate.comment = plain_comment(text_of(*item, u"comment"));
                if (auto alternative = xml.get_node_by_tag_name(*item, u"alternative")) {
                    candidate.alternative_type =
                        to_utf8(xml.get_node_attribute_text(*alternative, u"type"));
                    candidate.target = text_of(*alternative, u"target");
                }
            } else if (type == u"text") {
                candidate.title = text_of(*item, u"string");
                candidate.alternative_type = "definite_string";
                candidate.target = candidate.title;
            }
            if (!candidate.title.empty()) {
                candidates.push_back(std::move(candidate));
            }
        }
    } catch (const std::exception&) {
        candidates.clear();
    }
    return candidates;
}

int serve_main(const std::vector<std::string>& arguments) {
    if (!arguments.empty()) {
        std::cerr << "ruvo-plugin serve: takes no arguments; it speaks to the input-method bridge "
                     "on standard input and output\n";
        return EXIT_USAGE;
    }
    server host;
    host.run();
    // Workers given up on may still run: end without tearing anything down.
    leave_now(EXIT_DONE);
}

}  // namespace ruvo_plugin_host
