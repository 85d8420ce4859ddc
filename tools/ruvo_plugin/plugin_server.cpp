#include "plugin_server.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/inotify.h>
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
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
// A limit the bridge did not give.
constexpr std::uint32_t DEFAULT_SERVE_LIMIT_MS = 3000;
// At most this many folders of one bundle are watched for changes.
constexpr std::size_t MAX_WATCHED_BUNDLE_FOLDERS = 64;
// Freed memory up to this much stays with the host for the next request: giving it back and
// faulting it in again cost more than the whole of a small plug-in's answer.
constexpr int KEPT_FREE_BYTES = 64 << 20;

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

// Tells the host that something changed in the folders its plug-ins and preferences live in,
// so that it looks at their files again only then rather than on every request.
class folder_watch {
public:
    folder_watch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    folder_watch(const folder_watch&) = delete;
    folder_watch& operator=(const folder_watch&) = delete;
    ~folder_watch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // -1 without a watch.
    int descriptor() const { return fd_; }
    // Every folder given to watch() is watched: without that, changes must be looked for.
    bool complete() const { return complete_; }
    // Reads the events that wait; true when one of them tells of a change.
    bool drain();
    // Watches exactly these folders from now on, each one that does not exist (yet) through its
    // nearest existing ancestor, where its making shows.
    void watch(const std::vector<fs::path>& folders);

private:
    static constexpr std::uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                            IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                            IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    int fd_;
    bool complete_ = false;
    std::set<int> watched_;
};

bool folder_watch::drain() {
    if (fd_ < 0) {
        return false;
    }
    bool changed = false;
    alignas(inotify_event) char buffer[8192];
    while (true) {
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return changed;
        }
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(count);) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            // A watch that ends because the host dropped it is no change; an overflow is one.
            changed = changed || (event.mask & IN_IGNORED) == 0;
            at += sizeof(inotify_event) + event.len;
        }
    }
}

void folder_watch::watch(const std::vector<fs::path>& folders) {
    if (fd_ < 0) {
        return;
    }
    std::set<int> now;
    bool complete = true;
    for (const fs::path& folder : folders) {
        fs::path target = folder;
        while (true) {
            const int watch = ::inotify_add_watch(fd_, target.c_str(), EVENTS);
            if (watch >= 0) {
                now.insert(watch);
                break;
            }
            if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
                complete = false;  // out of watches, for one
                break;
            }
            if (!target.has_relative_path()) {
                complete = false;
                break;
            }
            target = target.parent_path();
        }
    }
    for (const int watch : watched_) {
        if (now.count(watch) == 0) {
            ::inotify_rm_watch(fd_, watch);
        }
    }
    watched_ = std::move(now);
    complete_ = complete;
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

// Runs plug-in calls one after another on one long-lived worker, so that a request pays for
// no thread start. A call that overruns its limit is given up together with its worker; the
// next call starts a fresh one.
class call_lane {
public:
    call_lane() = default;
    call_lane(const call_lane&) = delete;
    call_lane& operator=(const call_lane&) = delete;
    ~call_lane() { close(); }

    // Runs `call` on the worker and waits for it until `deadline`. True when it returned or
    // threw (error() tells which); false when it still runs: then the caller gives it up.
    bool run(std::function<void()> call, steady::time_point deadline);
    std::exception_ptr error() const { return error_; }
    // Gives up the call that overran: `grace_ms` to end by itself, then the worker is
    // cancelled. The worker joins `abandoned`, which keeps it until it has left. `keep` holds
    // the caller's references to what the call uses; the worker drops them when it leaves, so
    // that they are never freed here while the worker may still be touching them.
    void abandon(std::vector<std::unique_ptr<ruvo_plugin::abandonable_worker>>& abandoned,
                 std::vector<std::shared_ptr<const void>> keep);

private:
    // Shared with the worker, which may outlive the lane.
    struct state {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> call;
        bool has_call = false;
        bool closed = false;
        std::uint64_t posted = 0;
        std::uint64_t finished = 0;
        std::exception_ptr error;
        // The abandoning caller's references, dropped by the worker.
        std::vector<std::shared_ptr<const void>> keep;
    };
    static void serve_calls(const std::shared_ptr<state>& shared);
    void close();

    std::shared_ptr<state> state_;
    std::unique_ptr<ruvo_plugin::abandonable_worker> worker_;
    std::exception_ptr error_;
};

void call_lane::serve_calls(const std::shared_ptr<state>& shared) {
    while (true) {
        std::function<void()> call;
        std::vector<std::shared_ptr<const void>> left_behind;  // dropped here, after the lock
        {
            // Cancellation belongs inside a call only: a worker waiting here is ended by close().
            const ruvo_plugin::cancellation_off off;
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->changed.wait(lock, [&shared] { return shared->closed || shared->has_call; });
            if (shared->closed) {
                left_behind = std::move(shared->keep);
                return;
            }
            call = std::move(shared->call);
            shared->has_call = false;
        }
        std::exception_ptr error;
        ruvo_plugin::catch_all_but_cancellation([&call] { call(); },
                                                [&error] { error = std::current_exception(); });
        {
            const ruvo_plugin::cancellation_off off;
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->error = error;
            ++shared->finished;
        }
        shared->changed.notify_all();
    }
}

bool call_lane::run(std::function<void()> call, steady::time_point deadline) {
    if (!worker_) {
        state_ = std::make_shared<state>();
        worker_ = std::make_unique<ruvo_plugin::abandonable_worker>();
        const std::shared_ptr<state> shared = state_;
        worker_->run([shared] { serve_calls(shared); }, 0);
    }
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->call = std::move(call);
    state_->has_call = true;
    const std::uint64_t ticket = ++state_->posted;
    state_->changed.notify_all();
    if (!state_->changed.wait_until(lock, deadline,
                                    [this, ticket] { return state_->finished >= ticket; })) {
        return false;
    }
    error_ = state_->error;
    return true;
}

void call_lane::abandon(std::vector<std::unique_ptr<ruvo_plugin::abandonable_worker>>& abandoned,
                        std::vector<std::shared_ptr<const void>> keep) {
    if (!worker_) {
        return;
    }
    {
        // Once the call returns, the worker ends instead of waiting for another.
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->closed = true;
        state_->keep = std::move(keep);
    }
    state_->changed.notify_all();
    worker_->abandon(SERVE_QUIT_GRACE_MS, UNWIND_LIMIT_MS);
    abandoned.push_back(std::move(worker_));
    state_.reset();
}

void call_lane::close() {
    if (!state_) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->closed = true;
    }
    state_->changed.notify_all();
}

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
    // Reads the preferences again where they changed, forgets the plug-ins whose files changed
    // and watches the folders of the plug-ins now enabled.
    void refresh();
    void forget(std::map<u16string, kept_plugin>::iterator kept);
    void read_preferences(const std::string& seen);
    std::vector<fs::path> watched_folders() const;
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
    bool changes_seen_ = false;
    folder_watch watch_;

    // Runner thread only.
    std::map<u16string, kept_plugin> kept_;
    // The files may have changed since they were last looked at.
    bool stale_ = true;
    std::string preferences_seen_;
    std::vector<plugin_entry> enabled_;
    std::vector<u16string> numbered_names_;
    std::vector<std::unique_ptr<ruvo_plugin::abandonable_worker>> abandoned_;
    call_lane lane_;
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
        pollfd inputs[2] = {{STDIN_FILENO, POLLIN, 0}, {watch_.descriptor(), POLLIN, 0}};
        const int ready = ::poll(inputs, watch_.descriptor() >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        // Changes first: a request that follows a change must see it.
        if (inputs[1].revents != 0 && watch_.drain()) {
            const std::lock_guard<std::mutex> lock(jobs_mutex_);
            changes_seen_ = true;
            jobs_changed_.notify_all();
        }
        if (inputs[0].revents == 0) {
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
            jobs_changed_.wait(
                lock, [this] { return closing_ || changes_seen_ || waiting_.has_value(); });
            if (closing_) {
                return;
            }
            stale_ = stale_ || std::exchange(changes_seen_, false);
            if (!waiting_) {
                // Changed while idle: new keys reach the bridge, and plug-ins load, now rather
                // than with the next request.
                lock.unlock();
                preload();
                continue;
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
    }
}

std::vector<plugin_entry> server::enabled_plugins() {
    if (stale_ || !watch_.complete()) {
        refresh();
    }
    return enabled_;
}

void server::refresh() {
    stale_ = false;
    // Watched before the files are looked at: a change in between is then seen.
    watch_.watch(watched_folders());
    std::string seen = preferences_signature();
    if (seen != preferences_seen_ || seen.empty()) {
        read_preferences(seen);
        watch_.watch(watched_folders());
    }
    for (auto it = kept_.begin(); it != kept_.end();) {
        auto next = std::next(it);
        if (it->second.signature.empty() ||
            it->second.signature != plugin_signature(to_utf8(it->first))) {
            forget(it);
        }
        it = next;
    }
}

std::vector<fs::path> server::watched_folders() const {
    std::vector<fs::path> folders{ruvo_plugin::paths::user_preferences_folder(),
                                  ruvo_plugin::paths::system_preferences_folder()};
    for (const plugin_entry& entry : enabled_) {
        const fs::path path = to_utf8(entry.folder + entry.file_name);
        folders.push_back(path.parent_path());
        std::error_code error;
        if (!fs::is_directory(path, error)) {
            continue;
        }
        // A bundle: its own folders too, where its files change.
        folders.push_back(path);
        std::size_t inside = 0;
        for (fs::recursive_directory_iterator it(path, error), end;
             !error && it != end && inside < MAX_WATCHED_BUNDLE_FOLDERS; it.increment(error)) {
            if (it->is_directory(error)) {
                folders.push_back(it->path());
                ++inside;
            }
        }
    }
    return folders;
}

void server::read_preferences(const std::string& seen) {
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
    stale_ = stale_ || preferences_seen_.empty();
    enabled_ = enabled;
    send_keys_if_changed();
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
    auto found = kept_.find(key);
    if (found != kept_.end() && !found->second.signature.empty()) {
        return &found->second;  // unchanged since refresh() last looked
    }
    if (found != kept_.end()) {
        forget(found);
    }
    kept_plugin plugin;
    plugin.signature = plugin_signature(path);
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

void server::forget(std::map<u16string, kept_plugin>::iterator kept) {
    // Changed files: the next request gets the plug-in as it is now. A bundle's code stays
    // mapped (bundles are never unloaded), so a changed bundle is loaded under its new state
    // only where the loader sees a new file.
    if (kept->second.usable) {
        auto instance = kept->second.instance;
        auto worker = std::make_unique<ruvo_plugin::abandonable_worker>();
        if (!worker->run([instance] { instance->run_destroy(); }, DESTROY_LIMIT_MS)) {
            worker->abandon(SERVE_QUIT_GRACE_MS, UNWIND_LIMIT_MS);
            abandoned_.push_back(std::move(worker));
        }
    }
    kept_.erase(kept);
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

    // The request is the call's alone; the message is read here once the call has returned.
    if (!lane_.run([instance, message, call = std::move(call),
                    quit] { instance->run_processing(message, *call, quit); },
                   deadline)) {
        // Past the limit: the bridge has stopped waiting. The plug-in's objects are in no known
        // state once its worker is cancelled, so it is loaded afresh next time.
        quit->set(true);
        std::vector<std::shared_ptr<const void>> keep;
        keep.push_back(std::move(message));
        keep.push_back(std::move(instance));
        lane_.abandon(abandoned_, std::move(keep));
        plugin.usable = false;
        plugin.signature.clear();
        return false;
    }
    if (lane_.error()) {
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
    ::mallopt(M_TRIM_THRESHOLD, KEPT_FREE_BYTES);
    ::mallopt(M_MMAP_THRESHOLD, KEPT_FREE_BYTES / 8);
    server host;
    host.run();
    // Workers given up on may still run: end without tearing anything down.
    leave_now(EXIT_DONE);
}

}  // namespace ruvo_plugin_host
