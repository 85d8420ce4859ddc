/*
 * Runs a plug-in host as a child process on a Unix socket pair and puts the plug-ins' candidates
 * into the fcitx input panel while the engine is composing. A trigger or numbered key goes through
 * on_key to request and send. The host's lines come back through on_readable to on_line and
 * answer_done, and then to show. Picking a candidate goes through choose, which either commits
 * text or opens an address, and leave hands the panel back. Two things are shared: pending_id and
 * pending_ic track the one outstanding request, while shown_list, shown_ic and saved track the one
 * panel takeover. No line but HELLO is honoured until a HELLO with the matching version has
 * arrived.
 */
#include "ruvo_bridge.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcitx-config/iniparser.h>
#include <fcitx-utils/dbus/bus.h>
#include <fcitx-utils/event.h>
#include <fcitx-utils/log.h>
#include <fcitx-utils/misc.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addonmanager.h>
#include <fcitx/candidatelist.h>
#include <fcitx/event.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputpanel.h>
#include <fcitx/userinterface.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/platform/plugin_bridge_protocol.hpp"

// Passed to posix_spawn so the host inherits fcitx's own environment.
extern char** environ;

namespace ruvo_bridge {

namespace {

namespace protocol = ruvo_plugin::bridge_protocol;

// Read by reloadConfig and written by setConfig.
constexpr const char* CONFIG_FILE = "conf/ruvobridge.conf";
// A host that dies sooner than this after its start is started again only after this long,
// so that a host that cannot start does not spin.
constexpr std::uint64_t RESTART_PAUSE_USEC = 1000000;
// Nine per page, matching the nine selection keys 1 to 9 that show sets.
constexpr int PAGE_SIZE = 9;

// One candidate as a plug-in gave it.
struct candidate {
    std::string plugin;
    std::string title;
    std::string comment;
    // choose reads this: "url_jump_string" opens target, "definite_string" commits target instead
    // of title, and anything else commits title.
    std::string alternative_type;
    std::string target;
};

// Takes a copy and turns newlines, carriage returns and tabs into spaces, so a comment stays on
// its candidate's one line; "a\nb" becomes "a b".
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return text;
}

// Puts a saved candidate list back into the panel: the panel takes only lists it owns alone,
// and the engine's list is shared with the engine.
class restored_list : public fcitx::CandidateList,
                      public fcitx::PageableCandidateList,
                      public fcitx::CursorMovableCandidateList,
                      public fcitx::BulkCandidateList {
public:
    // Registers each extension interface only when the saved list offers it, so the panel sees the
    // same abilities; the forwarding methods below are reached only through those interfaces.
    explicit restored_list(std::shared_ptr<fcitx::CandidateList> saved) : saved_(std::move(saved)) {
        if (saved_->toPageable() != nullptr) {
            setPageable(this);
        }
        if (saved_->toCursorMovable() != nullptr) {
            setCursorMovable(this);
        }
        if (saved_->toBulk() != nullptr) {
            setBulk(this);
        }
    }
    // Every call goes to the shared list, so paging or moving here changes the engine's own list
    // as well.
    const fcitx::Text& label(int idx) const override { return saved_->label(idx); }
    const fcitx::CandidateWord& candidate(int idx) const override { return saved_->candidate(idx); }
    int size() const override { return saved_->size(); }
    int cursorIndex() const override { return saved_->cursorIndex(); }
    fcitx::CandidateLayoutHint layoutHint() const override { return saved_->layoutHint(); }
    bool hasPrev() const override { return saved_->toPageable()->hasPrev(); }
    bool hasNext() const override { return saved_->toPageable()->hasNext(); }
    void prev() override { saved_->toPageable()->prev(); }
    void next() override { saved_->toPageable()->next(); }
    bool usedNextBefore() const override { return saved_->toPageable()->usedNextBefore(); }
    int totalPages() const override { return saved_->toPageable()->totalPages(); }
    int currentPage() const override { return saved_->toPageable()->currentPage(); }
    void setPage(int page) override { saved_->toPageable()->setPage(page); }
    void prevCandidate() override { saved_->toCursorMovable()->prevCandidate(); }
    void nextCandidate() override { saved_->toCursorMovable()->nextCandidate(); }
    const fcitx::CandidateWord& candidateFromAll(int idx) const override {
        return saved_->toBulk()->candidateFromAll(idx);
    }
    int totalSize() const override { return saved_->toBulk()->totalSize(); }

private:
    // Shared ownership keeps the engine's list alive while the panel owns this wrapper.
    std::shared_ptr<fcitx::CandidateList> saved_;
};

// What the engine showed before the plug-ins' candidates took the panel.
struct saved_panel {
    // The shared pointer the panel held; the texts are copies taken in show.
    std::shared_ptr<fcitx::CandidateList> list;
    fcitx::Text preedit;
    fcitx::Text client_preedit;
    fcitx::Text aux_up;
    fcitx::Text aux_down;
};

}  // namespace

// The bridge's state and logic, kept behind the addon class; the event callbacks and
// plugin_candidate call into it through raw pointers.
struct bridge::impl {
    explicit impl(fcitx::Instance* owner) : instance(owner) {}

    fcitx::Instance* instance;
    bridge_config config;

    // The host.
    pid_t host = 0;
    // The parent's end of the socket pair, or -1 when no host runs; send and on_readable test it.
    int socket = -1;
    // Watches socket; stop_host drops it before closing the descriptor.
    std::unique_ptr<fcitx::EventSourceIO> host_io;
    // A delayed start after a quick death; start_host clears it.
    std::unique_ptr<fcitx::EventSourceTime> restart_timer;
    // Monotonic microseconds at the last spawn, used by host_died to pace restarts.
    std::uint64_t host_started = 0;
    // Bytes read but not yet ended by a newline.
    std::string input;
    // Set only by a HELLO of protocol::VERSION; reset on each start.
    bool greeted = false;
    // Killed hosts not yet waited for; reap retries them without blocking.
    std::vector<pid_t> unreaped;

    // Keys: the host's (from the plug-in manager's settings) unless the options give others;
    // until the host has said them, the plug-in manager's defaults.
    fcitx::KeyList host_trigger{fcitx::Key("Control+0")};
    // Replaced wholesale by a KEYS line.
    fcitx::KeyList host_numbered =
        fcitx::Key::keyListFromString("Control+1 Control+2 Control+3 Control+4 Control+5");

    // The newest request; an answer with another id is stale.
    std::uint64_t next_id = 1;
    // Zero means no request is outstanding; ids start at 1.
    std::uint64_t pending_id = 0;
    // A tracked reference: get() gives null once the context is destroyed.
    fcitx::TrackableObjectReference<fcitx::InputContext> pending_ic;
    // Gathers CANDIDATE lines until DONE.
    std::vector<candidate> pending_candidates;
    // Fires limit_ms after the request; it is disabled rather than destroyed, and the next request
    // replaces it.
    std::unique_ptr<fcitx::EventSourceTime> limit_timer;

    // The plug-ins' candidates in the panel.
    fcitx::TrackableObjectReference<fcitx::InputContext> shown_ic;
    // The candidates behind the shown list, indexed by plugin_candidate's index.
    std::vector<candidate> shown;
    saved_panel saved;
    // The list the panel owns, kept as a raw pointer; non-null means plug-in candidates are up.
    // Comparing it with the panel's current list tells whether they are still there.
    fcitx::CandidateList* shown_list = nullptr;

    // Destroying these handles unregisters the event watchers.
    std::vector<std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>>> watchers;
    std::unique_ptr<fcitx::dbus::Bus> bus;

    // Kills and reaps the host when the addon goes away.
    ~impl() { stop_host(); }

    // Host process.
    void start_host();
    void stop_host();
    void host_died();
    void reap();
    bool send(const std::vector<std::string>& fields);
    bool on_readable();
    void on_line(const std::string& line);

    // Keys.
    fcitx::KeyList trigger_keys() const {
        // An empty configured list falls back to the host's keys. After a KEYS line with an empty
        // trigger, both lists can be empty and no key triggers.
        return config.trigger_keys->empty() ? host_trigger : *config.trigger_keys;
    }
    fcitx::KeyList numbered_keys() const {
        return config.numbered_keys->empty() ? host_numbered : *config.numbered_keys;
    }
    void on_key(fcitx::KeyEvent& event);
    void on_shown_key(fcitx::KeyEvent& event);

    // Requests and the panel.
    void request(fcitx::InputContext* ic, int which, const std::string& composition);
    void cancel_pending();
    void answer_done(std::uint64_t id);
    void show(fcitx::InputContext* ic, std::vector<candidate> candidates);
    void restore(fcitx::InputContext* ic);
    void leave(fcitx::InputContext* ic, bool restore_panel);
    void update_aux(fcitx::InputContext* ic);
    void choose(fcitx::InputContext* ic, std::size_t index);
    void open_address(const std::string& address) const;
};

namespace {

// A panel entry that maps a selection back to shown[index_]; exceptions stop here because fcitx
// calls select.
class plugin_candidate : public fcitx::CandidateWord {
public:
    plugin_candidate(bridge::impl* owner, fcitx::Text text, std::size_t index)
        : fcitx::CandidateWord(std::move(text)), owner_(owner), index_(index) {}
    void select(fcitx::InputContext* ic) const override {
        try {
            owner_->choose(ic, index_);
        } catch (const std::exception& error) {
            FCITX_ERROR() << "RUVO bridge: " << error.what();
        } catch (...) {
            FCITX_ERROR() << "RUVO bridge: an unknown failure";
        }
    }

private:
    bridge::impl* owner_;
    std::size_t index_;
};

// The program used when the host option is empty.
std::string default_host() {
    return RUVO_BRIDGE_DEFAULT_HOST;
}

}  // namespace

void bridge::impl::start_host() {
    // Clearing this first means a delayed restart cannot fire after a start made some other way.
    restart_timer.reset();
    // At most one host runs at a time.
    if (host != 0) {
        return;
    }
    int ends[2];
    // Both ends close on exec. The duplicates the child gets as fds 0 and 1 do not, so the host
    // reads and writes the same socket end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        FCITX_ERROR() << "RUVO bridge: no socket for the plug-in host";
        return;
    }
    const std::string program = config.host->empty() ? default_host() : *config.host;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // argv points into arguments, which must outlive the posix_spawn call.
    std::vector<std::string> arguments{program, "serve"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        FCITX_ERROR() << "RUVO bridge: cannot start the plug-in host " << program;
        return;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    host = child;
    socket = ends[0];
    // A new host must greet again, and any half line left by the old one is dropped.
    greeted = false;
    input.clear();
    host_started = fcitx::now(CLOCK_MONOTONIC);
    // Readable, error or hang-up all lead to on_readable; end of file there means host_died.
    host_io = instance->eventLoop().addIOEvent(
        socket, {fcitx::IOEventFlag::In, fcitx::IOEventFlag::Err, fcitx::IOEventFlag::Hup},
        [this](fcitx::EventSourceIO*, int, fcitx::IOEventFlags) {
            // Nothing may leave an event callback.
            try {
                if (!on_readable()) {
                    host_died();
                }
            } catch (const std::exception& error) {
                FCITX_ERROR() << "RUVO bridge: " << error.what();
            } catch (...) {
                FCITX_ERROR() << "RUVO bridge: an unknown failure";
            }
            return true;
        });
}

// The watcher goes before the descriptor is closed, the host gets SIGKILL, and its pid waits in
// unreaped until waitpid collects it.
void bridge::impl::stop_host() {
    host_io.reset();
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    if (host != 0) {
        ::kill(host, SIGKILL);
        unreaped.push_back(host);
        host = 0;
    }
    reap();
}

void bridge::impl::reap() {
    std::vector<pid_t> left;
    for (const pid_t pid : unreaped) {
        // waitpid returns 0 while the child still runs; a pid that returns itself or -1 is
        // dropped.
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
            left.push_back(pid);
        }
    }
    unreaped = std::move(left);
}

// Restarts the host, paced so that one that dies at once does not spin.
void bridge::impl::host_died() {
    FCITX_WARN() << "RUVO bridge: the plug-in host ended; starting it again";
    stop_host();
    // The request it had is lost: the user sees the engine's panel as it was.
    pending_id = 0;
    limit_timer.reset();
    pending_candidates.clear();
    // A host that died 0.3 s after its start gives since = 300000, below the pause, so the restart
    // is set for host_started + 1000000, 0.7 s from now. After 2 s it starts again at once.
    const std::uint64_t since = fcitx::now(CLOCK_MONOTONIC) - host_started;
    if (since >= RESTART_PAUSE_USEC) {
        start_host();
        return;
    }
    restart_timer = instance->eventLoop().addTimeEvent(
        CLOCK_MONOTONIC, host_started + RESTART_PAUSE_USEC, 0,
        [this](fcitx::EventSourceTime*, std::uint64_t) {
            try {
                start_host();
            } catch (const std::exception& error) {
                FCITX_ERROR() << "RUVO bridge: " << error.what();
            } catch (...) {
                FCITX_ERROR() << "RUVO bridge: an unknown failure";
            }
            return true;
        });
}

// Writes one line built from fields; on failure the host is treated as dead and false comes back.
bool bridge::impl::send(const std::vector<std::string>& fields) {
    if (socket < 0) {
        return false;
    }
    const std::string line = protocol::make_line(fields) + '\n';
    // Requests are short and the host reads all the time: a socket that cannot take one line
    // belongs to a host that is stuck.
    const ssize_t written = ::send(socket, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written != static_cast<ssize_t>(line.size())) {
        host_died();
        return false;
    }
    return true;
}

// Drains the socket, then hands each complete line to on_line. Returns false on end of file, on a
// read error, or when the unfinished rest grows past protocol::MAX_LINE_BYTES.
bool bridge::impl::on_readable() {
    char chunk[8192];
    while (true) {
        const ssize_t count = ::read(socket, chunk, sizeof chunk);
        if (count > 0) {
            input.append(chunk, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        return false;  // end of file or a failed read: the host is gone
    }
    // The lines are taken from the front and the rest is moved once: an answer of many
    // candidates arrives in one read.
    std::size_t start = 0;
    std::size_t end = 0;
    while ((end = input.find('\n', start)) != std::string::npos) {
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        // on_line may stop the host after a version mismatch, which sets socket to -1.
        on_line(line);
        if (socket < 0) {
            // The lines still buffered belong to that host; start_host clears them.
            return true;  // the line stopped the host
        }
    }
    // min keeps the erase in range when no line was complete and start is 0.
    input.erase(0, std::min(start, input.size()));
    return input.size() <= protocol::MAX_LINE_BYTES;
}

void bridge::impl::on_line(const std::string& line) {
    const std::vector<std::string> fields = protocol::split_line(line);
    const std::string& kind = fields[0];
    if (kind == protocol::HELLO) {
        // On a mismatch the host is stopped, not restarted; the next request or setConfig starts
        // it again.
        if (fields.size() < 2 || fields[1] != std::to_string(protocol::VERSION)) {
            FCITX_ERROR() << "RUVO bridge: the plug-in host speaks another version ("
                          << (fields.size() > 1 ? fields[1] : std::string()) << ", not "
                          << protocol::VERSION << ")";
            stop_host();
            return;
        }
        greeted = true;
        return;
    }
    if (!greeted) {
        return;
    }
    // Field 1 is the trigger (an empty field leaves none), and each later field is a numbered key
    // in order.
    if (kind == protocol::KEYS && fields.size() >= 2) {
        host_trigger.clear();
        host_numbered.clear();
        if (!fields[1].empty()) {
            host_trigger.emplace_back(fields[1]);
        }
        for (std::size_t i = 2; i < fields.size(); ++i) {
            host_numbered.emplace_back(fields[i]);
        }
        return;
    }
    if (fields.size() < 2) {
        return;
    }
    // Non-numeric text gives 0, which the check below always rejects.
    const std::uint64_t id = std::strtoull(fields[1].c_str(), nullptr, 10);
    if (id != pending_id || pending_id == 0) {
        return;  // an answer nobody waits for any more
    }
    // Fields 2 to 6 fill plugin, title, comment, alternative_type and target in that order; a
    // shorter CANDIDATE line is ignored.
    if (kind == protocol::CANDIDATE && fields.size() >= 7) {
        pending_candidates.push_back({fields[2], fields[3], fields[4], fields[5], fields[6]});
    } else if (kind == protocol::DONE) {
        answer_done(id);
    }
}

void bridge::impl::request(fcitx::InputContext* ic, int which, const std::string& composition) {
    // Only one request is outstanding; the previous one is sent a CANCEL.
    cancel_pending();
    if (host == 0) {
        start_host();
    }
    // The id is used up even when the send fails.
    const std::uint64_t id = next_id++;
    const int limit = *config.limit_ms;
    if (!send({std::string(protocol::REQUEST), std::to_string(id), std::to_string(which),
               std::to_string(limit), composition, composition})) {
        // send has already run host_died, so no pending state or timer is set.
        return;
    }
    pending_id = id;
    pending_ic = ic->watch();
    pending_candidates.clear();
    // limit_ms becomes microseconds: 300 ms fires 300000 µs from now.
    limit_timer = instance->eventLoop().addTimeEvent(
        CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + static_cast<std::uint64_t>(limit) * 1000, 0,
        [this](fcitx::EventSourceTime*, std::uint64_t) {
            try {
                // The plug-ins took too long: the engine goes on as if nothing happened.
                cancel_pending();
            } catch (const std::exception& error) {
                FCITX_ERROR() << "RUVO bridge: " << error.what();
            } catch (...) {
                FCITX_ERROR() << "RUVO bridge: an unknown failure";
            }
            return true;
        });
}

void bridge::impl::cancel_pending() {
    if (pending_id != 0) {
        send({std::string(protocol::CANCEL), std::to_string(pending_id)});
    }
    pending_id = 0;
    pending_candidates.clear();
    // Released later: this may run inside the timer's own callback.
    if (limit_timer) {
        limit_timer->setEnabled(false);
    }
}

// on_line has already matched id against pending_id.
void bridge::impl::answer_done(std::uint64_t id) {
    (void)id;
    fcitx::InputContext* ic = pending_ic.get();
    std::vector<candidate> candidates = std::move(pending_candidates);
    pending_id = 0;
    // Leaves the moved-from vector definitely empty.
    pending_candidates.clear();
    if (limit_timer) {
        limit_timer->setEnabled(false);
    }
    // With the context gone or unfocused, or with no candidates, the engine's panel is left
    // untouched.
    if (ic == nullptr || !ic->hasFocus() || candidates.empty()) {
        return;
    }
    show(ic, std::move(candidates));
}

void bridge::impl::show(fcitx::InputContext* ic, std::vector<candidate> candidates) {
    fcitx::InputPanel& panel = ic->inputPanel();
    // The engine's panel is saved only when no plug-in list is up for this context, so a second
    // answer keeps the first saved state instead of saving our own list.
    if (shown_ic.get() != ic || shown_list == nullptr) {
        saved = {panel.candidateList(), panel.preedit(), panel.clientPreedit(), panel.auxUp(),
                 panel.auxDown()};
    }
    shown = std::move(candidates);
    auto list = std::make_unique<fcitx::CommonCandidateList>();
    list->setPageSize(PAGE_SIZE);
    list->setSelectionKey(fcitx::Key::keyListFromString("1 2 3 4 5 6 7 8 9"));
    list->setLayoutHint(fcitx::CandidateLayoutHint::Vertical);
    list->setCursorPositionAfterPaging(fcitx::CursorPositionAfterPaging::ResetToFirst);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const candidate& item = shown[i];
        fcitx::Text text;
        text.append(item.title);
        std::string note = one_line(item.comment);
        // The plug-in's name heads its group.
        if (i == 0 || shown[i - 1].plugin != item.plugin) {
            // A comment "abc" at the head of plug-in Dict's group becomes "abc  〔Dict〕", and an
            // empty one becomes "〔Dict〕". Groups are adjacent equal names, so only consecutive
            // candidates share one heading.
            note += (note.empty() ? "〔" : "  〔") + item.plugin + "〕";
        }
        if (!note.empty()) {
            text.append("  " + note);
        }
        // The index i leads plugin_candidate::select back to shown[i].
        list->append<plugin_candidate>(this, std::move(text), i);
    }
    list->setGlobalCursorIndex(0);
    // Taken before ownership passes to the panel below.
    shown_list = list.get();
    shown_ic = ic->watch();
    panel.setCandidateList(std::move(list));
    update_aux(ic);
    ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

// Names the plug-in of the candidate under the cursor, as "RUVO: Dict"; an out-of-range cursor
// gives "RUVO: ".
void bridge::impl::update_aux(fcitx::InputContext* ic) {
    if (shown_list == nullptr) {
        return;
    }
    // shown_list is only ever set in show, from a CommonCandidateList.
    auto* list = static_cast<fcitx::CommonCandidateList*>(shown_list);
    const int cursor = list->globalCursorIndex();
    std::string plugin;
    if (cursor >= 0 && static_cast<std::size_t>(cursor) < shown.size()) {
        plugin = shown[static_cast<std::size_t>(cursor)].plugin;
    }
    ic->inputPanel().setAuxUp(fcitx::Text("RUVO: " + plugin));
}

// Puts back what show saved, wrapping the list because the panel takes only a list it owns alone;
// if the engine had no list, there is none.
void bridge::impl::restore(fcitx::InputContext* ic) {
    fcitx::InputPanel& panel = ic->inputPanel();
    panel.setCandidateList(saved.list ? std::make_unique<restored_list>(saved.list) : nullptr);
    panel.setPreedit(saved.preedit);
    panel.setClientPreedit(saved.client_preedit);
    panel.setAuxUp(saved.aux_up);
    panel.setAuxDown(saved.aux_down);
    // The client preedit is sent to the application again.
    ic->updatePreedit();
    ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

// Drops this context's pending request and shown candidates. The panel is restored or cleared only
// when it still holds our list.
void bridge::impl::leave(fcitx::InputContext* ic, bool restore_panel) {
    if (pending_ic.get() == ic) {
        cancel_pending();
    }
    if (shown_list == nullptr || shown_ic.get() != ic) {
        return;
    }
    // The engine may have set its own list since then; in that case only our state is dropped.
    const bool ours = ic->inputPanel().candidateList().get() == shown_list;
    shown_list = nullptr;
    shown.clear();
    if (ours) {
        if (restore_panel) {
            restore(ic);
        } else {
            // Without restoring, the engine's saved state is discarded and the list and aux line
            // are emptied.
            ic->inputPanel().setCandidateList(nullptr);
            ic->inputPanel().setAuxUp(fcitx::Text());
            ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
        }
    }
    // Releases the engine's shared list.
    saved = {};
}

void bridge::impl::choose(fcitx::InputContext* ic, std::size_t index) {
    if (ic == nullptr || shown_ic.get() != ic || index >= shown.size()) {
        return;
    }
    // A copy, because leave clears shown.
    const candidate chosen = shown[index];
    // An address is opened and the engine's panel returns with its composition kept; nothing is
    // committed.
    if (chosen.alternative_type == "url_jump_string" && !chosen.target.empty()) {
        open_address(chosen.target);
        leave(ic, true);
        return;
    }
    // definite_string with target "東京" commits "東京"; any other type, or an empty target, commits
    // the title.
    const std::string text = chosen.alternative_type == "definite_string" && !chosen.target.empty()
                                 ? chosen.target
                                 : chosen.title;
    // Without restoring: the engine's saved list belongs to the composition being replaced.
    leave(ic, false);
    // The engine drops its composition first, so that it does not commit it as well.
    ic->reset();
    ic->inputPanel().reset();
    ic->updatePreedit();
    ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
    // Committed last, after the composition and the panel are cleared.
    ic->commitString(text);
}

void bridge::impl::open_address(const std::string& address) const {
    // An argument vector, never a shell: the address is the plug-in's text.
    fcitx::startProcess({*config.url_opener, address});
}

// Reached only while the panel holds our list for this context; every key is either used here or
// ends the takeover.
void bridge::impl::on_shown_key(fcitx::KeyEvent& event) {
    fcitx::InputContext* ic = event.inputContext();
    auto* list = static_cast<fcitx::CommonCandidateList*>(shown_list);
    const fcitx::Key& key = event.key();
    // Shift and other modifiers pass through without closing the list.
    if (key.isModifier()) {
        return;
    }
    if (key.check(FcitxKey_Escape)) {
        event.filterAndAccept();
        leave(ic, true);
        return;
    }
    // Accepted only when it is below list->size(), the number of candidates on the current page.
    const int digit = key.digitSelection();
    if (digit >= 0 && digit < list->size()) {
        event.filterAndAccept();
        // The digit counts from the first candidate of the page shown.
        const int index = list->globalCursorIndex() - list->cursorIndex() + digit;
        choose(ic, static_cast<std::size_t>(index));
        return;
    }
    if (key.check(FcitxKey_Return) || key.check(FcitxKey_KP_Enter) || key.check(FcitxKey_space)) {
        event.filterAndAccept();
        choose(ic, static_cast<std::size_t>(list->globalCursorIndex()));
        return;
    }
    bool moved = true;
    if (key.check(FcitxKey_Up) || key.check(FcitxKey_Left)) {
        list->prevCandidate();
    } else if (key.check(FcitxKey_Down) || key.check(FcitxKey_Right) || key.check(FcitxKey_Tab) ||
               key.checkKeyList(trigger_keys())) {
        list->nextCandidate();
    } else if (key.check(FcitxKey_Page_Up)) {
        // The list resets the cursor to the page's first candidate after paging.
        if (list->hasPrev()) {
            list->prev();
        }
    } else if (key.check(FcitxKey_Page_Down)) {
        if (list->hasNext()) {
            list->next();
        }
    } else {
        moved = false;
    }
    if (moved) {
        event.filterAndAccept();
        // The aux line follows the cursor into another plug-in's group.
        update_aux(ic);
        ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
        return;
    }
    // Any other key goes back to the engine, which finds its panel as it left it.
    leave(ic, true);
}

// Key presses before the engine sees them; releases are ignored.
void bridge::impl::on_key(fcitx::KeyEvent& event) {
    if (event.isRelease()) {
        return;
    }
    fcitx::InputContext* ic = event.inputContext();
    // Goes to on_shown_key only while the panel still holds our list.
    if (shown_list != nullptr && shown_ic.get() == ic &&
        ic->inputPanel().candidateList().get() == shown_list) {
        on_shown_key(event);
        return;
    }
    if (shown_list != nullptr) {
        // Our list is elsewhere or was replaced, so only our state is dropped.
        leave(shown_ic.get(), false);
    }
    const fcitx::Key& key = event.key();
    if (key.isModifier()) {
        return;
    }
    // 0 means the trigger, and 1 to NUMBERED_KEY_COUNT mean numbered keys in order: Control+2 in
    // the default list gives 2. A key listed twice takes its last place.
    int which = -1;
    if (key.checkKeyList(trigger_keys())) {
        which = 0;
    } else {
        const fcitx::KeyList numbered = numbered_keys();
        for (std::size_t i = 0; i < numbered.size() && i < protocol::NUMBERED_KEY_COUNT; ++i) {
            if (key.check(numbered[i])) {
                which = static_cast<int>(i) + 1;
            }
        }
    }
    if (which < 0) {
        // A key typed while the plug-ins work goes to the engine and changes the composition:
        // the answer would be for a reading that is gone.
        if (pending_id != 0 && pending_ic.get() == ic) {
            cancel_pending();
        }
        return;
    }
    // What the application shows is preferred; the engine's own preedit is the fallback.
    std::string composition = ic->inputPanel().clientPreedit().toString();
    if (composition.empty()) {
        composition = ic->inputPanel().preedit().toString();
    }
    if (composition.empty()) {
        return;  // nothing composed: the key is the application's
    }
    // Filtered, so the engine never sees the key.
    event.filterAndAccept();
    request(ic, which, composition);
}

bridge::bridge(fcitx::Instance* instance) : impl_(std::make_unique<impl>(instance)) {
    // Runs before start_host so the host option is known.
    reloadConfig();
    impl* self = impl_.get();
    // Wraps a handler so that no exception leaves an fcitx event callback.
    const auto guarded = [](auto handler) {
        return [handler](fcitx::Event& event) {
            try {
                handler(event);
            } catch (const std::exception& error) {
                FCITX_ERROR() << "RUVO bridge: " << error.what();
            } catch (...) {
                FCITX_ERROR() << "RUVO bridge: an unknown failure";
            }
        };
    };
    // Before the engine: Japanese engines take nearly every key while composing.
    self->watchers.push_back(instance->watchEvent(
        fcitx::EventType::InputContextKeyEvent, fcitx::EventWatcherPhase::PreInputMethod,
        guarded(
            [self](fcitx::Event& event) { self->on_key(static_cast<fcitx::KeyEvent&>(event)); })));
    // The candidates belong to one composition in one field.
    self->watchers.push_back(instance->watchEvent(
        fcitx::EventType::InputContextFocusOut, fcitx::EventWatcherPhase::PreInputMethod,
        guarded([self](fcitx::Event& event) {
            // The field has lost focus, so there is nothing to hand back.
            self->leave(static_cast<fcitx::InputContextEvent&>(event).inputContext(), false);
        })));
    self->watchers.push_back(instance->watchEvent(
        fcitx::EventType::InputContextReset, fcitx::EventWatcherPhase::PreInputMethod,
        guarded([self](fcitx::Event& event) {
            // On a reset the engine gets its panel back.
            self->leave(static_cast<fcitx::InputContextEvent&>(event).inputContext(), true);
        })));
    self->watchers.push_back(instance->watchEvent(
        fcitx::EventType::InputContextSwitchInputMethod, fcitx::EventWatcherPhase::PreInputMethod,
        guarded([self](fcitx::Event& event) {
            // The new input method does not get the old engine's panel.
            self->leave(static_cast<fcitx::InputContextEvent&>(event).inputContext(), false);
        })));
    // The bus name tells the setup tool that plug-ins are picked up without a new login.
    try {
        self->bus = std::make_unique<fcitx::dbus::Bus>(fcitx::dbus::BusType::Session);
        self->bus->attachEventLoop(&instance->eventLoop());
        // Queue: waits in line if the name is already owned.
        self->bus->requestName(protocol::BUS_NAME, fcitx::dbus::RequestNameFlag::Queue);
    } catch (const std::exception& error) {
        // Without a session bus the bridge works; only the name is missing.
        self->bus.reset();
        FCITX_WARN() << "RUVO bridge: no session bus (" << error.what() << ")";
    }
    self->start_host();
}

bridge::~bridge() = default;

// Reads the options only; a running host is kept.
void bridge::reloadConfig() {
    fcitx::readAsIni(impl_->config, CONFIG_FILE);
}

const fcitx::Configuration* bridge::getConfig() const {
    return &impl_->config;
}

void bridge::setConfig(const fcitx::RawConfig& config) {
    // Copied before load so a change of host can be detected.
    const std::string host = *impl_->config.host;
    impl_->config.load(config, true);
    fcitx::safeSaveAsIni(impl_->config, CONFIG_FILE);
    // The host restarts when its path changed or none is running, for instance after a version
    // mismatch stopped it.
    if (*impl_->config.host != host || impl_->host == 0) {
        impl_->stop_host();
        impl_->start_host();
    }
}

class bridge_factory : public fcitx::AddonFactory {
public:
    fcitx::AddonInstance* create(fcitx::AddonManager* manager) override {
        // The addon manager takes the returned instance.
        return new bridge(manager->instance());
    }
};

}  // namespace ruvo_bridge

// Exports the factory that fcitx looks up when it loads this addon.
FCITX_ADDON_FACTORY(ruvo_bridge::bridge_factory);
