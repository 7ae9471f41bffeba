// The host core on GLib. The socket is read and written without blocking
// from fd watches of the main loop, so a bounded wait can read it directly
// too. A callback that may outlive the core (a subprocess wait, a timer)
// holds a share of `Shared` and finds `core` null once it is gone.
#include "vokhost/HostCore.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vokhost {

// Event sources that the core removes by id get a bare pointer to this. Callbacks that nobody
// cancels keep it alive through an Op, or hold it weakly as the alert handler does.
struct HostCoreShared {
    HostCore* core;
};

namespace {

// The first number after stdin, stdout and stderr. The child is told it with --host-fd.
constexpr int kChildHostFd = 3;
// Read per turn of the loop at most, so a flood does not starve the window.
constexpr size_t kReadPerTurn = 64u << 10;
// Bytes already written are dropped from the front of the queue past this.
constexpr size_t kWrittenKept = 1u << 20;
// Unreadable lines logged per connection; a flood must not flood the log too.
constexpr int kLoggedBadLines = 5;

// "/a/b" gives "/a" and "/a" gives "/". The root and a name without a slash have no parent and
// give an empty string, which inObserved() treats as not observed.
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Text that is not valid UTF-8 cannot be normalized and comes back unchanged.
std::string nfd(const std::string& s) {
    gchar* n = g_utf8_normalize(s.c_str(), static_cast<gssize>(s.size()), G_NORMALIZE_NFD);
    std::string out = n ? n : s;
    g_free(n);
    return out;
}

// Paths that fail this are not sent to the extension. Ruling out NUL also keeps menuKey()
// unambiguous, as NUL is its separator.
bool validPath(const std::string& p) {
    return !p.empty() && p[0] == '/' && g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr) &&
           p.find('\0') == std::string::npos;
}

// 1500 ms reads "1.5 s", 2000 ms reads "2 s".
std::string seconds(std::chrono::milliseconds d) {
    char buf[32];
    g_snprintf(buf, sizeof buf, "%g s", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

// Kind 1 with /a and /b gives "1", NUL, "/a", NUL, "/b". The order of the selection counts, so the
// same files in another order are another key.
std::string menuKey(long kind, const std::vector<std::string>& selection) {
    std::string key = std::to_string(kind);
    for (const auto& p : selection) {
        key += '\0';
        key += p;
    }
    return key;
}

// A subprocess callback's share: the core (null once gone) and the process.
struct Op {
    // The reference on the process also keeps its address from being reused, so comparing proc
    // with _proc cannot mistake a later process for this one.
    std::shared_ptr<HostCoreShared> shared;
    GSubprocess* proc = nullptr;
};

// The monotonic clock counts microseconds; the division drops the fraction, so 1999 µs is 1 ms.
gint64 msFrom(gint64 since) { return (g_get_monotonic_time() - since) / 1000; }

}  // namespace

std::string emblemName(const std::optional<Image>& image) {
    if (!image || image->name.empty()) return {};
    gchar* lower = g_ascii_strdown(image->name.c_str(), -1);
    std::string name = std::string("vok-") + lower;
    g_free(lower);
    return name;
}

HostCore::HostCore(FileManager& fileManager, HostOptions options)
    : _fm(fileManager), _opt(std::move(options)), _shared(std::make_shared<HostCoreShared>()) {
    _shared->core = this;
}

HostCore::~HostCore() {
    // This comes before the sources are removed: closing the connection queues redraws and may
    // create the idle source anew.
    stop();
    _shared->core = nullptr;
    if (_workSource) g_source_remove(_workSource);
    if (_sweepSource) g_source_remove(_sweepSource);
}

void HostCore::say(const std::string& line) {
    if (_opt.log)
        _opt.log(line);
    else
        g_log("vok-host", G_LOG_LEVEL_MESSAGE, "%s", line.c_str());
}

// Empty once the process has ended as well, since GSubprocess then has no identifier any more.
std::optional<int> HostCore::pid() const {
    if (!_proc) return std::nullopt;
    const gchar* id = g_subprocess_get_identifier(_proc);
    if (!id) return std::nullopt;
    return std::atoi(id);
}

void HostCore::start() {
    if (_running) return;
    _running = true;
    // Zero marks that nothing has failed yet, so the first restart waits restartMin.
    _delay = std::chrono::milliseconds(0);
    // The timer outlives stop() and is removed by the destructor only, so a second start() must
    // not add another.
    if (!_sweepSource)
        _sweepSource = g_timeout_add(
            static_cast<guint>(_opt.sweepInterval.count()),
            [](gpointer p) -> gboolean {
                auto* shared = static_cast<HostCoreShared*>(p);
                if (shared->core) shared->core->sweep();
                return G_SOURCE_CONTINUE;
            },
            _shared.get());
    spawn();
}

void HostCore::sweep() {
    // Files the file manager let go of are forgotten, in slices; a folder
    // left with none is no longer observed. What it still shows it holds.
    for (const auto& [path, item] : _items)
        later([this, path = path] {
            if (_items.count(path) && !_fm.holds(path)) forget(path);
        });
}

void HostCore::spawn() {
    // When the restart timer calls this, its source ends on return, so stop() must not find the
    // old id and remove it again.
    _restartSource = 0;
    if (!_running || _proc) return;
    // No restart is planned here, as another try would find the same empty command.
    if (_opt.command.empty()) {
        say("no extension program to start");
        return;
    }
    int sv[2];
    // Close-on-exec keeps both ends out of other programs the file manager starts; the launcher
    // alone hands one end to the child.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        restartLater(false, std::string("cannot make the host socket: ") + std::strerror(errno));
        return;
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    int logFd = -1;
    if (!_opt.logPath.empty()) {
        // Failing to open the log costs only the log: the extension is then started with the
        // output it inherits.
        logFd = ::open(_opt.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) say("cannot open " + _opt.logPath + ": " + std::strerror(errno));
    }
    if (logFd >= 0) {
        // The launcher owns the descriptor from here on and closes it.
        g_subprocess_launcher_take_stdout_fd(launcher, logFd);
        g_subprocess_launcher_set_flags(launcher, G_SUBPROCESS_FLAGS_STDERR_MERGE);
    }
    g_subprocess_launcher_take_fd(launcher, sv[1], kChildHostFd);
    // Holds only pointers into _opt.command and the string `fd` below, which both have to live
    // until the spawn.
    std::vector<const char*> argv;
    for (const auto& a : _opt.command) argv.push_back(a.c_str());
    const std::string fd = std::to_string(kChildHostFd);
    for (const char* a : {"--host-fd", fd.c_str()}) argv.push_back(a);
    if (logFd >= 0) argv.push_back("--log-stderr");
    argv.push_back(nullptr);
    GError* error = nullptr;
    _proc = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    // This also closes our copy of the child's end. If it stayed open, the end of the child would
    // not show up as a closed connection.
    g_object_unref(launcher);
    if (!_proc) {
        ::close(sv[0]);
        // The text is put together before the error that holds the message is freed.
        const std::string why = "cannot start " + _opt.command[0] + ": " + error->message;
        g_error_free(error);
        restartLater(false, why);
        return;
    }
    ++_starts;
    // onExited() measures the run from here to choose between the shortest delay and a doubled
    // one.
    _startedAt = g_get_monotonic_time();
    say("started " + _opt.command[0] + " (process " + g_subprocess_get_identifier(_proc) + ")");

    _fd = sv[0];
    ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
    // Half a line or unsent bytes of the previous connection must not run into this one, so the
    // connection's state starts afresh.
    _lines = LineSplitter();
    _badLines = 0;
    _linesRead = 0;
    _out.clear();
    _outSent = 0;
    _writeFailed = false;
    _readWatch = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, _fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer p) -> gboolean {
            // At most one turn's share is read. The watch fires again as long as data is left, so
            // nothing waits for new input.
            auto* shared = static_cast<HostCoreShared*>(p);
            // Removed by disconnect() when that happens inside.
            if (shared->core) shared->core->readAvailable();
            return G_SOURCE_CONTINUE;
        },
        _shared.get(), nullptr);
    // One that never says hello is of no use: it is ended, and the back-off
    // starts another.
    auto* hello = new Op{_shared, G_SUBPROCESS(g_object_ref(_proc))};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(_opt.helloTimeout.count()),
        [](gpointer p) -> gboolean {
            auto* o = static_cast<Op*>(p);
            HostCore* core = o->shared->core;
            // Does nothing if the core is gone, another process has taken over, hello has arrived
            // or the process has already ended.
            if (core && core->_proc == o->proc && !core->_connected && g_subprocess_get_identifier(o->proc)) {
                core->say("the extension did not say hello within " + seconds(core->_opt.helloTimeout) + ": ending it");
                g_subprocess_force_exit(o->proc);
            }
            return G_SOURCE_REMOVE;
        },
        hello,
        [](gpointer p) {
            auto* o = static_cast<Op*>(p);
            g_object_unref(o->proc);
            delete o;
        });
    // A separate Op from the timer's, as each callback frees its own.
    auto* op = new Op{_shared, G_SUBPROCESS(g_object_ref(_proc))};
    g_subprocess_wait_async(_proc, nullptr, waitDone, op);
}

// Runs on the main loop for every process that was started, also after stop() or the destructor. A
// process that is no longer _proc is only released.
void HostCore::waitDone(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Op> op(static_cast<Op*>(data));
    g_subprocess_wait_finish(op->proc, res, nullptr);
    HostCore* core = op->shared->core;
    if (core && core->_proc == op->proc) {
        const bool signalled = g_subprocess_get_if_signaled(op->proc);
        // GLib allows the exit status to be read only after a normal exit and the signal only
        // after a killing one, hence the choice.
        core->onExited(signalled ? g_subprocess_get_term_sig(op->proc) : g_subprocess_get_exit_status(op->proc),
                       signalled);
    }
    g_object_unref(op->proc);
}

// The one place where the end of a process leads to a restart. Code that ends the process while
// running, such as send() or the hello timer, relies on the wait to arrive here.
void HostCore::onExited(int status, bool signalled) {
    const std::string how =
        signalled ? "killed by signal " + std::to_string(status) : "exit status " + std::to_string(status);
    disconnect("the extension ended");
    // spawn() returns at once while _proc is set, so it is cleared before a restart is planned.
    g_clear_object(&_proc);
    if (!_running) return;
    const std::chrono::milliseconds ran((g_get_monotonic_time() - _startedAt) / 1000);
    restartLater(ran >= _opt.stableRun, _opt.command[0] + " ended (" + how + ")");
}

// Each failure or short run doubles the delay up to restartMax; a run of at least stableRun resets
// it. With a minimum of 1 s and a maximum of 30 s, the waits are 1, 2, 4, 8, 16, 30 and 30 s.
void HostCore::restartLater(bool ranStably, const std::string& why) {
    if (!_running) return;
    _delay = ranStably || _delay.count() == 0 ? _opt.restartMin : std::min(_delay * 2, _opt.restartMax);
    say(why + "; starting it again in " + seconds(_delay));
    _restartSource = g_timeout_add(
        static_cast<guint>(_delay.count()),
        [](gpointer p) -> gboolean {
            auto* shared = static_cast<HostCoreShared*>(p);
            if (shared->core) shared->core->spawn();
            return G_SOURCE_REMOVE;
        },
        _shared.get());
}

// Blocks the calling thread for up to `grace`, looking every 5 ms whether the process has ended.
// The main loop does not turn meanwhile.
void HostCore::stop(std::chrono::milliseconds grace) {
    // Cleared first, so that nothing from here on plans a restart.
    _running = false;
    if (_restartSource) {
        g_source_remove(_restartSource);
        _restartSource = 0;
    }
    if (!_proc) return;
    disconnect("the host stopped it");
    // The closed connection alone ends it, but it may sit in an agent
    // question for seconds: SIGTERM ends it the same orderly way.
    g_subprocess_send_signal(_proc, SIGTERM);
    // Milliseconds to the clock's microseconds: a grace of 2000 ms adds 2000000.
    const gint64 deadline = g_get_monotonic_time() + grace.count() * 1000;
    while (g_subprocess_get_identifier(_proc) && g_get_monotonic_time() < deadline) g_usleep(5000);
    if (g_subprocess_get_identifier(_proc)) {
        say(_opt.command[0] + " did not end within " + seconds(grace) + ": killed");
        g_subprocess_force_exit(_proc);
    }
    // The wait's callback still comes later, finds that its process is not _proc and leaves the
    // core alone.
    g_clear_object(&_proc);
}

// Brings everything tied to the connection back to its state before hello. Calling it again is
// harmless, as _fd is then already -1. The process is not waited for here; its end reaches
// onExited() separately.
void HostCore::disconnect(const std::string& why) {
    if (_fd < 0) return;
    if (_connected || !why.empty()) say("connection to the extension closed: " + why);
    for (guint* watch : {&_readWatch, &_writeWatch})
        if (*watch) {
            // Removed before the descriptor is closed, or the loop would poll a number that may
            // soon belong to another file.
            g_source_remove(*watch);
            *watch = 0;
        }
    ::close(_fd);
    _fd = -1;
    _connected = false;
    _out.clear();
    _outSent = 0;
    // What this connection said is void: a new extension says it again.
    _registrations.clear();
    // Without a list inObserved() is false for each folder, which matches the flags cleared below.
    _observed.reset();
    for (auto& [path, f] : _folders) {
        f.observed = false;
        f.announced = false;
    }
    for (auto& [path, item] : _items) {
        // Lets the next connection ask for the badge again; with the flag left set the item would
        // stay without one.
        item.requested = false;
        if (!item.badge.empty()) {
            item.badge.clear();
            invalidateLater(path);
        }
    }
    _toolbar.reset();
    _toolbarId = 0;
    // Only the questions go. The menus in _menus stay, so menuFor() can still answer from them
    // while no extension is connected.
    _menuAsked.reset();
    _menuPending.reset();
    if (_proc) {
        // A live process whose connection is gone is of no use: it ends
        // when it notices; if it does not, it is ended.
        auto* op = new Op{_shared, G_SUBPROCESS(g_object_ref(_proc))};
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, 10,
            [](gpointer p) -> gboolean {
                auto* o = static_cast<Op*>(p);
                // The process alone is needed here, so this also works when the core is gone by
                // then.
                if (g_subprocess_get_identifier(o->proc)) g_subprocess_force_exit(o->proc);
                return G_SOURCE_REMOVE;
            },
            op,
            [](gpointer p) {
                auto* o = static_cast<Op*>(p);
                g_object_unref(o->proc);
                delete o;
            });
    }
}

// Reads what is there without blocking, for the read watch and for the wait in menuWithin().
// Returns whether the connection is still open.
bool HostCore::readAvailable() {
    char buf[65536];
    // The limit is checked between reads, so a turn may go past it: reads of 40000 and 30000 bytes
    // end at 70000. A handler that disconnects ends the loop through _fd.
    for (size_t total = 0; _fd >= 0 && total < kReadPerTurn;) {
        const ssize_t n = ::recv(_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<size_t>(n);
            onRead(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            disconnect("the extension closed it");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The socket is empty for now; this is the normal way out and no error.
            break;
        } else if (errno != EINTR) {
            disconnect(std::string("read: ") + std::strerror(errno));
        }
    }
    return _fd >= 0;
}

// Takes chunks cut anywhere and handles each line as it becomes complete. One bad line is skipped
// and the rest of the connection goes on.
void HostCore::onRead(const char* data, size_t n) {
    _lines.append(data, n);
    std::string line;
    for (;;) {
        const auto r = _lines.next(line);
        if (r == LineSplitter::Result::None) break;
        ++_linesRead;
        if (r == LineSplitter::Result::TooLong) {
            badLine("an oversized line");
            continue;
        }
        // A blank line is ignored and not counted as bad, also when it ended in CR LF.
        if (line.empty() || line == "\r") continue;
        Message m;
        std::string why;
        if (decodeMessage(line, m, why))
            handle(m);
        else
            badLine(why);
        // A handler may have closed the connection.
        if (_fd < 0) return;
    }
}

// Lines one to five are logged, the sixth gives the closing notice and later ones are silent.
// spawn() sets the count back to zero.
void HostCore::badLine(const std::string& why) {
    if (++_badLines <= kLoggedBadLines)
        say("unreadable line from the extension skipped: " + why);
    else if (_badLines == kLoggedBadLines + 1)
        say("more unreadable lines from the extension: no longer logged");
}

void HostCore::handle(Message& m) {
    using T = Message::Type;
    switch (m.type) {
        case T::Hello:
            // Until this message badges and menus are not requested, since those paths check
            // _connected.
            _connected = true;
            say("connected to the extension (bundle " + m.bundle + ")");
            // The id is kept so that only the answer to this question is taken as the toolbar.
            _toolbarId = _nextId++;
            send(encodeToolbar(_toolbarId));
            return;
        case T::BadgeImage: {
            Registration reg{m.label, emblemName(m.image)};
            auto it = _registrations.find(m.identifier);
            // Only a different emblem changes what is drawn; a new label alone is stored without a
            // redraw. This also serves badges that arrived before their image.
            const bool changed = it == _registrations.end() || it->second.emblem != reg.emblem;
            _registrations[m.identifier] = reg;
            if (changed)
                for (const auto& [path, item] : _items)
                    if (item.badge == m.identifier) invalidateLater(path);
            return;
        }
        case T::Badge: onBadge(m.path, m.identifier); return;
        case T::Directories: onDirectories(m.paths); return;
        case T::Alert:
            _alerts.push_back(std::move(m.alert));
            // Showing an alert calls into the file manager, which must not happen while
            // menuWithin() is blocking it.
            outsideWait([this] { showNextAlert(); });
            return;
        case T::Menu: onMenuAnswer(m.id, &m.menu); return;
        case T::Toolbar:
            if (m.id && *m.id == _toolbarId) {
                _toolbar = m.toolbar;
                outsideWait([this] { _fm.menusChanged(); });
            }
            return;
        case T::Error:
            // An error answering the current menu question has to finish it, or the pending one
            // would never be asked. Other errors are only logged.
            if (m.id && _menuAsked && *m.id == _menuAsked->id) {
                onMenuAnswer(m.id, nullptr);
                return;
            }
            say("the extension says: " + m.error);
            return;
        case T::Done: return;
    }
}

void HostCore::onBadge(const std::string& path, const std::string& identifier) {
    auto it = _items.find(path);
    if (it == _items.end()) {
        // Folder badges come on the decomposed form of the path.
        auto alias = _nfdAlias.find(path);
        if (alias == _nfdAlias.end()) return;  // never shown: nothing to draw
        it = _items.find(alias->second);
        if (it == _items.end()) return;
    }
    // The same badge again needs no redraw.
    if (it->second.badge == identifier) return;
    it->second.badge = identifier;
    // The item's own key and not `path`, which may be the decomposed form that the file manager
    // does not use.
    invalidateLater(it->first);
}

// True for an observed folder and everything below it. With "/a/b" observed, "/a/b/c" matches but
// "/a/bc" does not, because a slash must follow the prefix. The root needs its own case, as its
// slash is already part of the prefix.
bool HostCore::inObserved(const std::string& folder) const {
    if (!_observed || folder.empty()) return false;
    for (const auto& d : *_observed) {
        if (d == "/" || folder == d) return true;
        if (folder.size() > d.size() && folder.compare(0, d.size(), d) == 0 && folder[d.size()] == '/') return true;
    }
    return false;
}

// Replaces the whole list, and only folders whose state changes are announced or withdrawn. No
// list at all means that nothing is observed.
void HostCore::onDirectories(const std::optional<std::vector<std::string>>& paths) {
    _observed = paths;
    for (auto& [path, f] : _folders) {
        const bool now = inObserved(path);
        if (now == f.observed) continue;
        f.observed = now;
        if (now)
            announce(path);
        else
            withdraw(path);
    }
}

void HostCore::announce(const std::string& folder) {
    Folder& f = _folders[folder];
    if (!_connected || f.announced) return;
    f.announced = true;
    send(encodeObserving(true, _nextId++, folder));
    // As Finder does for a folder it shows again: every item is asked for,
    // in slices, dropping those the file manager let go of meanwhile.
    for (const auto& path : f.items) {
        // Other work runs between slices, so each job checks again that the item exists, was not
        // asked for meanwhile and is still in an announced folder.
        later([this, path] {
            auto it = _items.find(path);
            if (it == _items.end() || it->second.requested || !_connected) return;
            auto fit = _folders.find(it->second.folder);
            if (fit == _folders.end() || !fit->second.announced) return;
            if (!_fm.holds(path)) {
                forget(path);
                return;
            }
            // Set for a path that cannot be sent too, so that it is not tried again on each
            // redraw.
            it->second.requested = true;
            if (validPath(path)) send(encodeRequestBadge(_nextId++, path));
        });
    }
}

void HostCore::withdraw(const std::string& folder) {
    Folder& f = _folders[folder];
    if (f.announced && _connected) send(encodeObserving(false, _nextId++, folder));
    f.announced = false;
    // The file manager drops what the extension said about items it no
    // longer observes; they are asked for again when observed again.
    for (const auto& path : f.items) {
        // A folder's items and _items are kept in step, so this finds an existing entry and adds
        // none.
        Item& item = _items[path];
        item.requested = false;
        if (!item.badge.empty()) {
            item.badge.clear();
            invalidateLater(path);
        }
    }
}

// Drops the item, its alias and a folder left empty. `path` must be the caller's own copy: a
// reference into _items or a folder's set would dangle after the erasures here.
void HostCore::forget(const std::string& path) {
    auto it = _items.find(path);
    if (it == _items.end()) return;
    auto fit = _folders.find(it->second.folder);
    if (fit != _folders.end()) {
        fit->second.items.erase(path);
        if (fit->second.items.empty()) {
            // Sent before the folder is erased, since its name is read from the entry.
            if (fit->second.announced && _connected) send(encodeObserving(false, _nextId++, fit->first));
            _folders.erase(fit);
        }
    }
    if (!isAscii(path)) _nfdAlias.erase(nfd(path));
    _items.erase(it);
    // Let go of by the file manager: a redraw asked for it would only bring
    // it back (Dolphin asks for its emblem as it redraws).
    _toInvalidate.erase(path);
}

// Answers at once with what is known and never waits. The first call for a path registers it and
// may request its badge; the answer reaches onBadge(), which queues a redraw, and the file manager
// then calls here again.
std::string HostCore::emblemFor(const std::string& path) {
    auto it = _items.find(path);
    if (it == _items.end()) {
        const std::string folder = parentOf(path);
        it = _items.emplace(path, Item{folder, {}, false}).first;
        auto [fit, added] = _folders.try_emplace(folder);
        // A folder already known keeps its flags; only a new one is checked against the list.
        if (added) fit->second.observed = inObserved(folder);
        fit->second.items.insert(path);
        if (!isAscii(path)) {
            const std::string d = nfd(path);
            // An é stored as the bytes C3 A9 decomposes to 65 CC 81. A path already in that form
            // needs no alias, since onBadge() finds it directly.
            if (d != path) _nfdAlias[d] = path;
        }
    }
    Item& item = it->second;
    auto fit = _folders.find(item.folder);
    if (fit == _folders.end() || !fit->second.observed) return {};
    Folder& f = fit->second;
    // Without a connection the item stays unrequested, so a later call or announce() can still ask
    // for it.
    if (_connected && !item.requested) {
        // The extension hears of the folder before the first request for something in it.
        if (!f.announced) {
            f.announced = true;
            send(encodeObserving(true, _nextId++, item.folder));
        }
        item.requested = true;
        if (validPath(path)) send(encodeRequestBadge(_nextId++, path));
    }
    if (item.badge.empty()) return {};
    auto reg = _registrations.find(item.badge);
    // A badge whose image is not registered yet draws nothing; the image's arrival queues the
    // redraw.
    return reg == _registrations.end() ? std::string() : reg->second.emblem;
}

// Returns the cached menu without waiting, and asks the extension even on a hit so that a stale
// menu is replaced. If the answer differs, onMenuAnswer() tells the file manager.
std::optional<Menu> HostCore::menuFor(long kind, const std::vector<std::string>& selection) {
    if (!std::all_of(selection.begin(), selection.end(), validPath)) return std::nullopt;
    // The id stays 0 until askMenu() assigns the real one.
    MenuAsk ask{0, kind, selection, menuKey(kind, selection)};
    std::optional<Menu> cached;
    for (auto it = _menus.begin(); it != _menus.end(); ++it)
        if (it->key == ask.key) {
            // Keeps the list in order of use, newest first, so that eviction at the back drops the
            // menu unused for longest.
            _menus.splice(_menus.begin(), _menus, it);
            cached = _menus.front().menu;
            break;
        }
    if (_connected) {
        // One question at a time: the extension answers in order, and a
        // slow agent must not pile up questions nobody waits for any more.
        if (!_menuAsked)
            askMenu(std::move(ask));
        else if (_menuAsked->key != ask.key)
            _menuPending = std::move(ask);
    }
    return cached;
}

// Like menuFor(), but on a miss it blocks for up to menuWait and serves the socket itself, because
// the main loop does not turn meanwhile.
std::optional<Menu> HostCore::menuWithin(long kind, const std::vector<std::string>& selection) {
    // A wait that ran out ends at the budget to the millisecond: that question
    // is stuck from then on, not from a millisecond later.
    const bool stuck = _menuAsked && msFrom(_menuAskedAt) >= _opt.menuWait.count();
    std::optional<Menu> menu = menuFor(kind, selection);
    if (menu || !_connected || stuck) return menu;
    const std::string key = menuKey(kind, selection);
    auto outstanding = [&] {
        // A pending question counts too: the answer to the one before it makes onMenuAnswer() send
        // it while this wait goes on.
        return (_menuAsked && _menuAsked->key == key) || (_menuPending && _menuPending->key == key);
    };
    const gint64 start = g_get_monotonic_time();
    // Holds back alerts and change notices until the wait is over.
    _waiting = true;
    while (_fd >= 0 && outstanding()) {
        const gint64 left = _opt.menuWait.count() - msFrom(start);
        if (left <= 0) break;
        // The write watch cannot fire during the wait, so queued bytes, the question itself among
        // them, are written from here.
        pollfd p{_fd, static_cast<short>(POLLIN | (_out.size() > _outSent ? POLLOUT : 0)), 0};
        // A timeout or an interrupting signal goes back to the top, where the remaining time is
        // worked out anew: of 300 ms with 120 gone, 180 are left.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        if (p.revents & POLLOUT) flush();
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) readAvailable();
    }
    _waiting = false;
    // Read from the cache, as that is where onMenuAnswer() puts the answer. After an error or a
    // timeout nothing is found.
    for (const auto& c : _menus)
        if (c.key == key) return c.menu;
    return std::nullopt;
}

void HostCore::askMenu(MenuAsk ask) {
    ask.id = _nextId++;
    send(encodeMenu(ask.id, ask.kind, ask.selection));
    _menuAsked = std::move(ask);
    // The clock starts when the question is queued, so time spent unsent counts towards being
    // stuck.
    _menuAskedAt = g_get_monotonic_time();
}

// `menu` is null when the extension answered with an error; a cached menu then stays as it is.
// Late answers with another id are ignored.
void HostCore::onMenuAnswer(const std::optional<long long>& id, const Menu* menu) {
    if (!_menuAsked || !id || *id != _menuAsked->id) return;
    bool changed = false;
    if (menu) {
        auto it =
            std::find_if(_menus.begin(), _menus.end(), [&](const CachedMenu& c) { return c.key == _menuAsked->key; });
        if (it == _menus.end()) {
            _menus.push_front(CachedMenu{_menuAsked->key, *menu});
            changed = true;
            while (_menus.size() > _opt.menuCacheEntries) _menus.pop_back();
        } else if (it->menu != *menu) {
            it->menu = *menu;
            changed = true;
        }
    }
    // The current question is cleared before the pending one is asked, which then takes its place.
    _menuAsked.reset();
    if (_menuPending) {
        MenuAsk next = std::move(*_menuPending);
        _menuPending.reset();
        askMenu(std::move(next));
    }
    // The one waited for goes to its caller directly; announcing it would
    // only make the file manager ask again.
    if (changed && !_waiting) _fm.menusChanged();
}

// An action is not kept for later: without a connection it is logged and dropped.
void HostCore::activate(const std::string& selector, const std::string& title,
                        const std::vector<std::string>& selection) {
    if (!_connected) {
        say("not sent, the extension is not running: " + selector);
        return;
    }
    if (selector.empty() || !std::all_of(selection.begin(), selection.end(), validPath)) return;
    send(encodeAction(_nextId++, selector, selection, title));
}

// Only queues the line; flush() does the writing. It may close the connection when too much is
// unsent, so callers must expect the connection's state to be reset on return.
void HostCore::send(const std::string& line) {
    if (_fd < 0 || _writeFailed) return;
    _out += line;
    // Only unsent bytes count: 3 MB in the queue with 2 MB of them written is 1 MB.
    if (_out.size() - _outSent > _opt.maxQueuedBytes) {
        say("the extension does not read what the host sends: ending it");
        if (_proc) g_subprocess_force_exit(_proc);
        disconnect("the extension stopped reading");
        return;
    }
    // Written once the loop turns, with all queued by then: thousands of
    // requests go out in a few writes.
    if (!_writeWatch)
        _writeWatch = g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, _fd, G_IO_OUT,
            [](gint, GIOCondition, gpointer p) -> gboolean {
                HostCore* core = static_cast<HostCoreShared*>(p)->core;
                if (!core->flush()) return G_SOURCE_CONTINUE;
                // Returning G_SOURCE_REMOVE ends the source, so the id is cleared for send() to
                // add a new watch.
                core->_writeWatch = 0;
                return G_SOURCE_REMOVE;
            },
            _shared.get(), nullptr);
}

// Returns false when the socket is full and bytes are left, true when the queue is empty. A write
// error also gives true, as the queue is then discarded.
bool HostCore::flush() {
    while (_outSent < _out.size()) {
        // Without MSG_NOSIGNAL, writing to an extension that has gone would raise SIGPIPE, which
        // by default ends the file manager's process.
        const ssize_t n = ::send(_fd, _out.data() + _outSent, _out.size() - _outSent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            _outSent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Erasing moves all the unsent bytes, so it is put off until enough has been written
            // to be worth it.
            if (_outSent > kWrittenKept) {
                _out.erase(0, _outSent);
                _outSent = 0;
            }
            return false;
        } else {
            // Not closed from here, in the middle of a caller's work: the
            // read side sees the end of the connection and closes it.
            say(std::string("write: ") + std::strerror(errno));
            // send() drops further lines from now on, until spawn() sets up a new connection.
            _writeFailed = true;
            break;
        }
    }
    _out.clear();
    _outSent = 0;
    return true;
}

// Shows one alert at a time. The others wait in _alerts, and closing one brings up the next.
void HostCore::showNextAlert() {
    if (_alertShown || _alerts.empty()) return;
    Alert a = std::move(_alerts.front());
    _alerts.pop_front();
    _alertShown = true;
    // The handler belongs to the file manager and may be called after the core is gone, so it
    // holds the share weakly.
    std::weak_ptr<HostCoreShared> weak = _shared;
    _fm.showAlert(a, [weak] {
        auto shared = weak.lock();
        if (!shared || !shared->core) return;
        HostCore* core = shared->core;
        // Not from inside the toolkit's handler: the next alert comes on a
        // later turn of the loop.
        core->later([core] {
            core->_alertShown = false;
            core->showNextAlert();
        });
    });
}

// menuWithin() does not turn the main loop, so a job queued here runs after the wait has returned.
void HostCore::outsideWait(std::function<void()> job) {
    if (_waiting)
        later(std::move(job));
    else
        job();
}

void HostCore::invalidateLater(const std::string& path) {
    // The set merges repeated requests for a path into one redraw.
    if (_toInvalidate.insert(path).second && !_workSource) scheduleWork();
}

// Jobs may capture a bare `this`: they sit in the core's own queue and run only from the idle
// source that the destructor removes.
void HostCore::later(std::function<void()> job) {
    _work.push_back(std::move(job));
    if (!_workSource) scheduleWork();
}

void HostCore::scheduleWork() {
    _workSource = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
            auto* shared = static_cast<HostCoreShared*>(p);
            return shared->core && shared->core->runWork() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        _shared.get(), nullptr);
}

// Works for one slice and returns true to be called again if work is left. Jobs come before
// redraws, so a badge changed by several jobs is drawn once.
bool HostCore::runWork() {
    const gint64 end = g_get_monotonic_time() + _opt.sliceBudget.count();
    int n = 0;
    while (!_work.empty() || !_toInvalidate.empty()) {
        // The clock is read on every 16th round only, so a slice does at least 15 pieces of work,
        // however small the budget.
        if ((++n & 15) == 0 && g_get_monotonic_time() >= end) return true;
        if (!_work.empty()) {
            auto job = std::move(_work.front());
            // Taken off the queue before it runs, since the job may queue more.
            _work.pop_front();
            job();
        } else {
            auto it = _toInvalidate.begin();
            const std::string path = *it;
            // Erased before the call, so that a change reported during the redraw can queue the
            // path again.
            _toInvalidate.erase(it);
            _fm.invalidate(path);
        }
    }
    // Cleared only when the queues are empty. Until then later() just adds to the running source's
    // work.
    _workSource = 0;
    return false;
}

}  // namespace vokhost
