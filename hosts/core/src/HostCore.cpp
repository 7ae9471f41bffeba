// The host core on GIO. Every callback of an asynchronous operation holds a
// share of `Shared`, so a callback that runs after the core is gone finds
// `core` null and its buffers still alive.
#include "vokhost/HostCore.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vokhost {

struct HostCoreShared {
    HostCore* core;
    char readBuf[65536];
};

namespace {

constexpr int kChildHostFd = 3;
// Writes are gathered into one operation up to this size.
constexpr size_t kWriteBatch = 256u << 10;
// Unreadable lines logged per connection; a flood must not flood the log too.
constexpr int kLoggedBadLines = 5;

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string nfd(const std::string& s) {
    gchar* n = g_utf8_normalize(s.c_str(), static_cast<gssize>(s.size()), G_NORMALIZE_NFD);
    std::string out = n ? n : s;
    g_free(n);
    return out;
}

bool validPath(const std::string& p) {
    return !p.empty() && p[0] == '/' && g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr) &&
           p.find('\0') == std::string::npos;
}

std::string seconds(std::chrono::milliseconds d) {
    char buf[32];
    g_snprintf(buf, sizeof buf, "%g s", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

std::string menuKey(long kind, const std::vector<std::string>& selection) {
    std::string key = std::to_string(kind);
    for (const auto& p : selection) {
        key += '\0';
        key += p;
    }
    return key;
}

// One asynchronous operation's share: the core (null once gone) and what
// the operation writes from.
struct Op {
    std::shared_ptr<HostCoreShared> shared;
    std::string data;
    GSubprocess* proc = nullptr;
};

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

std::optional<int> HostCore::pid() const {
    if (!_proc) return std::nullopt;
    const gchar* id = g_subprocess_get_identifier(_proc);
    if (!id) return std::nullopt;
    return std::atoi(id);
}

void HostCore::start() {
    if (_running) return;
    _running = true;
    _delay = std::chrono::milliseconds(0);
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
    _restartSource = 0;
    if (!_running || _proc) return;
    if (_opt.command.empty()) {
        say("no extension program to start");
        return;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        restartLater(false, std::string("cannot make the host socket: ") + std::strerror(errno));
        return;
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    int logFd = -1;
    if (!_opt.logPath.empty()) {
        logFd = ::open(_opt.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) say("cannot open " + _opt.logPath + ": " + std::strerror(errno));
    }
    if (logFd >= 0) {
        g_subprocess_launcher_take_stdout_fd(launcher, logFd);
        g_subprocess_launcher_set_flags(launcher, G_SUBPROCESS_FLAGS_STDERR_MERGE);
    } else {
        g_subprocess_launcher_set_flags(
            launcher, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    }
    g_subprocess_launcher_take_fd(launcher, sv[1], kChildHostFd);
    std::vector<const char*> argv;
    for (const auto& a : _opt.command) argv.push_back(a.c_str());
    const std::string fd = std::to_string(kChildHostFd);
    for (const char* a : {"--host-fd", fd.c_str(), "--log-stderr"}) argv.push_back(a);
    argv.push_back(nullptr);
    GError* error = nullptr;
    _proc = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!_proc) {
        ::close(sv[0]);
        const std::string why = "cannot start " + _opt.command[0] + ": " + error->message;
        g_error_free(error);
        restartLater(false, why);
        return;
    }
    ++_starts;
    _startedAt = g_get_monotonic_time();
    say("started " + _opt.command[0] + " (process " + g_subprocess_get_identifier(_proc) + ")");

    GSocket* socket = g_socket_new_from_fd(sv[0], &error);
    if (!socket) {
        ::close(sv[0]);
        say(std::string("cannot use the host socket: ") + error->message);
        g_error_free(error);
        g_subprocess_force_exit(_proc);
    } else {
        _stream = G_IO_STREAM(g_socket_connection_factory_create_connection(socket));
        g_object_unref(socket);
        _cancel = g_cancellable_new();
        _lines = LineSplitter();
        _badLines = 0;
        _linesRead = 0;
        readMore();
        // One that never says hello is of no use: it is ended, and the
        // back-off starts another.
        auto* hello = new Op{_shared, {}, G_SUBPROCESS(g_object_ref(_proc))};
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(_opt.helloTimeout.count()),
            [](gpointer p) -> gboolean {
                auto* o = static_cast<Op*>(p);
                HostCore* core = o->shared->core;
                if (core && core->_proc == o->proc && !core->_connected && g_subprocess_get_identifier(o->proc)) {
                    core->say("the extension did not say hello within " + seconds(core->_opt.helloTimeout) +
                              ": ending it");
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
    }
    auto* op = new Op{_shared, {}, G_SUBPROCESS(g_object_ref(_proc))};
    g_subprocess_wait_async(_proc, nullptr, waitDone, op);
}

void HostCore::waitDone(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Op> op(static_cast<Op*>(data));
    g_subprocess_wait_finish(op->proc, res, nullptr);
    HostCore* core = op->shared->core;
    if (core && core->_proc == op->proc) {
        const bool signalled = g_subprocess_get_if_signaled(op->proc);
        core->onExited(signalled ? g_subprocess_get_term_sig(op->proc) : g_subprocess_get_exit_status(op->proc),
                       signalled);
    }
    g_object_unref(op->proc);
}

void HostCore::onExited(int status, bool signalled) {
    const std::string how =
        signalled ? "killed by signal " + std::to_string(status) : "exit status " + std::to_string(status);
    disconnect("the extension ended");
    g_clear_object(&_proc);
    if (!_running) return;
    const std::chrono::milliseconds ran((g_get_monotonic_time() - _startedAt) / 1000);
    restartLater(ran >= _opt.stableRun, _opt.command[0] + " ended (" + how + ")");
}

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

void HostCore::stop(std::chrono::milliseconds grace) {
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
    const gint64 deadline = g_get_monotonic_time() + grace.count() * 1000;
    while (g_subprocess_get_identifier(_proc) && g_get_monotonic_time() < deadline) g_usleep(5000);
    if (g_subprocess_get_identifier(_proc)) {
        say(_opt.command[0] + " did not end within " + seconds(grace) + ": killed");
        g_subprocess_force_exit(_proc);
    }
    g_clear_object(&_proc);
}

void HostCore::disconnect(const std::string& why) {
    if (!_stream) return;
    if (_connected || !why.empty()) say("connection to the extension closed: " + why);
    g_cancellable_cancel(_cancel);
    g_clear_object(&_cancel);
    g_io_stream_close(_stream, nullptr, nullptr);
    g_clear_object(&_stream);
    _connected = false;
    _writing = false;
    _writes.clear();
    _queuedBytes = 0;
    // What this connection said is void: a new extension says it again.
    _registrations.clear();
    _observed.reset();
    for (auto& [path, f] : _folders) {
        f.observed = false;
        f.announced = false;
    }
    for (auto& [path, item] : _items) {
        item.requested = false;
        if (!item.badge.empty()) {
            item.badge.clear();
            invalidateLater(path);
        }
    }
    _toolbar.reset();
    _toolbarId = 0;
    _menuAsked.reset();
    _menuPending.reset();
    if (_proc) {
        // A live process whose connection is gone is of no use: it ends
        // when it notices; if it does not, it is ended.
        auto* op = new Op{_shared, {}, G_SUBPROCESS(g_object_ref(_proc))};
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, 10,
            [](gpointer p) -> gboolean {
                auto* o = static_cast<Op*>(p);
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

void HostCore::readMore() {
    if (!_stream) return;
    auto* op = new Op{_shared, {}, nullptr};
    g_input_stream_read_async(g_io_stream_get_input_stream(_stream), _shared->readBuf, sizeof _shared->readBuf,
                              G_PRIORITY_DEFAULT, _cancel, readDone, op);
}

void HostCore::readDone(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Op> op(static_cast<Op*>(data));
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &error);
    HostCore* core = op->shared->core;
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (core && !cancelled && core->_stream && g_io_stream_get_input_stream(core->_stream) == G_INPUT_STREAM(source)) {
        if (n > 0) {
            core->onRead(op->shared->readBuf, n);
            core->readMore();
        } else {
            core->disconnect(n == 0 ? "the extension closed it" : std::string("read: ") + error->message);
        }
    }
    if (error) g_error_free(error);
}

void HostCore::onRead(const char* data, gssize n) {
    _lines.append(data, static_cast<size_t>(n));
    std::string line;
    for (;;) {
        const auto r = _lines.next(line);
        if (r == LineSplitter::Result::None) break;
        ++_linesRead;
        if (r == LineSplitter::Result::TooLong) {
            badLine("an oversized line");
            continue;
        }
        if (line.empty() || line == "\r") continue;
        Message m;
        std::string why;
        if (decodeMessage(line, m, why))
            handle(m);
        else
            badLine(why);
        // A handler may have closed the connection.
        if (!_stream) return;
    }
}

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
            _connected = true;
            say("connected to the extension (bundle " + m.bundle + ")");
            _toolbarId = _nextId++;
            send(encodeToolbar(_toolbarId));
            return;
        case T::BadgeImage: {
            Registration reg{m.label, emblemName(m.image)};
            auto it = _registrations.find(m.identifier);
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
            showNextAlert();
            return;
        case T::Menu: onMenuAnswer(m.id, &m.menu); return;
        case T::Toolbar:
            if (m.id && *m.id == _toolbarId) {
                _toolbar = m.toolbar;
                _fm.menusChanged();
            }
            return;
        case T::Error:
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
    if (it->second.badge == identifier) return;
    it->second.badge = identifier;
    invalidateLater(it->first);
}

bool HostCore::inObserved(const std::string& folder) const {
    if (!_observed || folder.empty()) return false;
    for (const auto& d : *_observed) {
        if (d == "/" || folder == d) return true;
        if (folder.size() > d.size() && folder.compare(0, d.size(), d) == 0 && folder[d.size()] == '/') return true;
    }
    return false;
}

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
        later([this, path] {
            auto it = _items.find(path);
            if (it == _items.end() || it->second.requested || !_connected) return;
            auto fit = _folders.find(it->second.folder);
            if (fit == _folders.end() || !fit->second.announced) return;
            if (!_fm.holds(path)) {
                forget(path);
                return;
            }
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
        Item& item = _items[path];
        item.requested = false;
        if (!item.badge.empty()) {
            item.badge.clear();
            invalidateLater(path);
        }
    }
}

void HostCore::forget(const std::string& path) {
    auto it = _items.find(path);
    if (it == _items.end()) return;
    auto fit = _folders.find(it->second.folder);
    if (fit != _folders.end()) {
        fit->second.items.erase(path);
        if (fit->second.items.empty()) {
            if (fit->second.announced && _connected) send(encodeObserving(false, _nextId++, fit->first));
            _folders.erase(fit);
        }
    }
    if (!isAscii(path)) _nfdAlias.erase(nfd(path));
    _items.erase(it);
}

std::string HostCore::emblemFor(const std::string& path) {
    auto it = _items.find(path);
    if (it == _items.end()) {
        const std::string folder = parentOf(path);
        it = _items.emplace(path, Item{folder, {}, false}).first;
        auto [fit, added] = _folders.try_emplace(folder);
        if (added) fit->second.observed = inObserved(folder);
        fit->second.items.insert(path);
        if (!isAscii(path)) {
            const std::string d = nfd(path);
            if (d != path) _nfdAlias[d] = path;
        }
    }
    Item& item = it->second;
    auto fit = _folders.find(item.folder);
    if (fit == _folders.end() || !fit->second.observed) return {};
    Folder& f = fit->second;
    if (_connected && !item.requested) {
        if (!f.announced) {
            f.announced = true;
            send(encodeObserving(true, _nextId++, item.folder));
        }
        item.requested = true;
        if (validPath(path)) send(encodeRequestBadge(_nextId++, path));
    }
    if (item.badge.empty()) return {};
    auto reg = _registrations.find(item.badge);
    return reg == _registrations.end() ? std::string() : reg->second.emblem;
}

std::optional<Menu> HostCore::menuFor(long kind, const std::vector<std::string>& selection) {
    if (!std::all_of(selection.begin(), selection.end(), validPath)) return std::nullopt;
    MenuAsk ask{0, kind, selection, menuKey(kind, selection)};
    std::optional<Menu> cached;
    for (auto it = _menus.begin(); it != _menus.end(); ++it)
        if (it->key == ask.key) {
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

void HostCore::askMenu(MenuAsk ask) {
    ask.id = _nextId++;
    send(encodeMenu(ask.id, ask.kind, ask.selection));
    _menuAsked = std::move(ask);
}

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
    _menuAsked.reset();
    if (_menuPending) {
        MenuAsk next = std::move(*_menuPending);
        _menuPending.reset();
        askMenu(std::move(next));
    }
    if (changed) _fm.menusChanged();
}

void HostCore::activate(const std::string& selector, const std::string& title,
                        const std::vector<std::string>& selection) {
    if (!_connected) {
        say("not sent, the extension is not running: " + selector);
        return;
    }
    if (selector.empty() || !std::all_of(selection.begin(), selection.end(), validPath)) return;
    send(encodeAction(_nextId++, selector, selection, title));
}

void HostCore::send(const std::string& line) {
    if (!_stream) return;
    _queuedBytes += line.size();
    _writes.push_back(line);
    if (_queuedBytes > _opt.maxQueuedBytes) {
        say("the extension does not read what the host sends: ending it");
        if (_proc) g_subprocess_force_exit(_proc);
        disconnect("the extension stopped reading");
        return;
    }
    writeNext();
}

void HostCore::writeNext() {
    if (_writing || _writes.empty() || !_stream) return;
    auto* op = new Op{_shared, {}, nullptr};
    while (!_writes.empty() && op->data.size() + _writes.front().size() <= kWriteBatch) {
        op->data += _writes.front();
        _writes.pop_front();
    }
    if (op->data.empty()) {  // one line over the batch size goes alone
        op->data = std::move(_writes.front());
        _writes.pop_front();
    }
    _writing = true;
    g_output_stream_write_all_async(g_io_stream_get_output_stream(_stream), op->data.data(), op->data.size(),
                                    G_PRIORITY_DEFAULT, _cancel, writeDone, op);
}

void HostCore::writeDone(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Op> op(static_cast<Op*>(data));
    GError* error = nullptr;
    const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr, &error);
    HostCore* core = op->shared->core;
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (core && !cancelled && core->_stream &&
        g_io_stream_get_output_stream(core->_stream) == G_OUTPUT_STREAM(source)) {
        core->_writing = false;
        core->_queuedBytes -= std::min(core->_queuedBytes, op->data.size());
        if (ok)
            core->writeNext();
        else
            core->disconnect(std::string("write: ") + error->message);
    }
    if (error) g_error_free(error);
}

void HostCore::showNextAlert() {
    if (_alertShown || _alerts.empty()) return;
    Alert a = std::move(_alerts.front());
    _alerts.pop_front();
    _alertShown = true;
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

void HostCore::invalidateLater(const std::string& path) {
    if (_toInvalidate.insert(path).second && !_workSource) scheduleWork();
}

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

bool HostCore::runWork() {
    const gint64 end = g_get_monotonic_time() + _opt.sliceBudget.count();
    int n = 0;
    while (!_work.empty() || !_toInvalidate.empty()) {
        if ((++n & 15) == 0 && g_get_monotonic_time() >= end) return true;
        if (!_work.empty()) {
            auto job = std::move(_work.front());
            _work.pop_front();
            job();
        } else {
            auto it = _toInvalidate.begin();
            const std::string path = *it;
            _toInvalidate.erase(it);
            _fm.invalidate(path);
        }
    }
    _workSource = 0;
    return false;
}

}  // namespace vokhost
