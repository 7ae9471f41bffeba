// The host core on GLib: the glue between the file manager's calls, the
// extension's process and socket, the host record, the menu cache and the
// alerts. Bulk work (redrawing thousands of files, asking for a folder's
// items again) runs in time-boxed slices of the main loop. A callback that
// may outlive the core holds a share of `HostCoreShared` and finds `core`
// null once it is gone.
#include "vokhost/HostCore.h"

#include <algorithm>

namespace vokhost {

struct HostCoreShared {
    HostCore* core;
};

namespace {

// Unreadable lines logged per connection; a flood must not flood the log too.
constexpr int kLoggedBadLines = 5;

std::string nfd(const std::string& s) {
    gchar* n = g_utf8_normalize(s.c_str(), static_cast<gssize>(s.size()), G_NORMALIZE_NFD);
    std::string out = n ? n : s;
    g_free(n);
    return out;
}

// Paths are bytes: any absolute path without NUL can be asked about.
bool validPath(const std::string& p) { return !p.empty() && p[0] == '/' && p.find('\0') == std::string::npos; }

hostproto::HostRecord::Options recordOptions(const HostOptions& o) {
    hostproto::HostRecord::Options r;
    r.maxRegistrations = o.maxBadgeImages;
    r.decompose = nfd;
    return r;
}

hostproto::HostCall call(hostproto::HostCall::Type type, const std::string& path = {}) {
    hostproto::HostCall c;
    c.type = type;
    c.path = path;
    return c;
}

}  // namespace

std::string emblemName(const std::optional<ImageDescription>& image) {
    if (!image || image->name.empty()) return {};
    gchar* lower = g_ascii_strdown(image->name.c_str(), -1);
    std::string name = std::string("vok-") + lower;
    g_free(lower);
    return name;
}

HostCore::HostCore(FileManager& fileManager, HostOptions options)
    : _fm(fileManager),
      _opt(std::move(options)),
      _shared(std::make_shared<HostCoreShared>(HostCoreShared{this})),
      _process(
          _opt, [this](const std::string& l) { say(l); }, [this](int fd) { _channel.open(fd); },
          [this] { disconnect("the extension ended"); }),
      _channel(
          _opt, [this](const std::string& l) { say(l); },
          ExtensionChannel::Handler{[this](const std::string& line) { onLine(line); },
                                    [this] {
                                        protocolError("message too long (limit " +
                                                      std::to_string(hostproto::kMaxMessageBytes) + " bytes)");
                                    },
                                    [this](const std::string& why) { disconnect(why); }}),
      _record(recordOptions(_opt)),
      _menus(_opt.menuCacheEntries, _opt.menuCacheBytes),
      _alerts(_opt.maxQueuedAlerts) {}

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

void HostCore::start() {
    if (!_sweepSource)
        _sweepSource = g_timeout_add(
            static_cast<guint>(_opt.sweepInterval.count()),
            [](gpointer p) -> gboolean {
                auto* shared = static_cast<HostCoreShared*>(p);
                if (shared->core) shared->core->sweep();
                return G_SOURCE_CONTINUE;
            },
            _shared.get());
    _process.start();
}

void HostCore::stop(std::chrono::milliseconds grace) {
    if (_channel.isOpen()) disconnect("the host stopped it");
    _process.stop(grace);
}

void HostCore::sweep() {
    // Files the file manager let go of are forgotten, in slices; a folder
    // left with none is no longer observed. What it still shows it holds.
    for (const auto& path : _record.shownItems())
        later([this, path] {
            if (_record.shows(path) && !_fm.holds(path)) forget(path);
        });
}

void HostCore::disconnect(const std::string& why) {
    if (!_channel.isOpen()) return;
    if (_record.connected() || !why.empty()) say("connection to the extension closed: " + why);
    _channel.close();
    // What this connection said is void: a new extension says it again.
    for (const auto& path : _record.reset()) invalidateLater(path);
    _toolbar.reset();
    _toolbarId = 0;
    _menus.reset();
    _badLines = 0;
    _protocolErrors = 0;
    // A live process whose connection is gone is of no use: it ends when it
    // notices; if it does not, it is ended.
    _process.endIfLingering();
}

void HostCore::onLine(const std::string& line) {
    if (line.empty()) return;
    hostproto::ExtensionMessage m;
    hostproto::DecodeError error;
    if (hostproto::decodeExtensionMessage(line, m, error))
        handle(m);
    else if (error.bound)
        protocolError(error.message);
    else
        badLine(error.message);
}

void HostCore::badLine(const std::string& why) {
    if (++_badLines <= kLoggedBadLines)
        say("unreadable line from the extension skipped: " + why);
    else if (_badLines == kLoggedBadLines + 1)
        say("more unreadable lines from the extension: no longer logged");
}

void HostCore::protocolError(const std::string& why) {
    // Bounds keep the file manager safe from what the extension sends; an
    // extension that keeps breaking them is of no use, like one that died.
    say("protocol error of the extension (line dropped): " + why);
    if (++_protocolErrors >= _opt.maxProtocolErrors)
        _process.end(std::to_string(_protocolErrors) + " protocol errors on this connection");
}

void HostCore::handle(hostproto::ExtensionMessage& m) {
    using T = hostproto::ExtensionMessage::Type;
    switch (m.type) {
        case T::Hello: {
            _record.setConnected();
            _process.helloReceived();
            say("connected to the extension (bundle " + m.bundlePath + ")");
            _toolbarId = _nextId;
            send(call(hostproto::HostCall::Type::Toolbar));
            return;
        }
        case T::BadgeImage: onBadgeImage(m); return;
        case T::Badge:
            if (auto change = _record.setBadge(m.path, m.badgeIdentifier)) invalidateLater(change->path);
            return;
        case T::Directories: onDirectories(m.paths); return;
        case T::Alert:
            if (!_alerts.push(std::move(m.alert)))
                say("more than " + std::to_string(_opt.maxQueuedAlerts) +
                    " alerts waiting: the oldest waiting was dropped");
            outsideWait([this] { showNextAlert(); });
            return;
        case T::Menu:
            if (m.id && _menus.isAsked(*m.id)) onMenuAnswer(&m.menu);
            return;
        case T::Toolbar:
            if (m.id && *m.id == _toolbarId) {
                _toolbar = std::move(m.toolbar);
                outsideWait([this] { _fm.menusChanged(); });
            }
            return;
        case T::Error:
            if (m.id && _menus.isAsked(*m.id)) {
                onMenuAnswer(nullptr);
                return;
            }
            say("the extension says: " + m.error);
            return;
        case T::Done: return;
    }
}

void HostCore::onBadgeImage(const hostproto::ExtensionMessage& m) {
    const std::string before = [&] {
        const auto* r = _record.registration(m.badgeIdentifier);
        return r ? emblemName(r->image) : std::string();
    }();
    const auto registered = _record.registerBadge(m.badgeIdentifier, m.label, m.image);
    if (registered.dropped) {
        say("more than " + std::to_string(_opt.maxBadgeImages) + " badge images: the oldest, " + *registered.dropped +
            ", was dropped");
        for (const auto& path : _record.pathsWithBadge(*registered.dropped)) invalidateLater(path);
    }
    if (registered.changed && emblemName(m.image) != before)
        for (const auto& path : _record.pathsWithBadge(m.badgeIdentifier)) invalidateLater(path);
}

void HostCore::onDirectories(const std::optional<std::vector<std::string>>& paths) {
    const auto o = _record.setDirectories(paths);
    for (const auto& folder : o.withdraw) send(call(hostproto::HostCall::Type::EndObserving, folder));
    for (const auto& path : o.unbadged) invalidateLater(path);
    for (const auto& folder : o.announce) {
        send(call(hostproto::HostCall::Type::BeginObserving, folder));
        askItemsOf(folder);
    }
}

void HostCore::askItemsOf(const std::string& folder) {
    // As Finder does for a folder it shows again: every item is asked for,
    // in slices, dropping those the file manager let go of meanwhile.
    for (const auto& path : _record.itemsIn(folder))
        later([this, path] {
            if (!_record.shows(path)) return;
            if (!_fm.holds(path)) {
                forget(path);
                return;
            }
            if (_record.takeRequest(path) && validPath(path)) send(call(hostproto::HostCall::Type::RequestBadge, path));
        });
}

void HostCore::forget(const std::string& path) {
    if (auto folder = _record.letGo(path)) send(call(hostproto::HostCall::Type::EndObserving, *folder));
    // Let go of by the file manager: a redraw asked for it would only bring
    // it back (Dolphin asks for its emblem as it redraws).
    _toInvalidate.erase(path);
}

std::string HostCore::emblemFor(const std::string& path) {
    const auto asks = _record.show(path);
    if (asks.announce) send(call(hostproto::HostCall::Type::BeginObserving, *asks.announce));
    if (asks.requestBadge && validPath(path)) send(call(hostproto::HostCall::Type::RequestBadge, path));
    const std::string badge = _record.shownBadge(path);
    if (badge.empty()) return {};
    const auto* reg = _record.registration(badge);
    return reg ? emblemName(reg->image) : std::string();
}

std::optional<MenuDescription> HostCore::menuFor(long kind, const std::vector<std::string>& selection) {
    if (!std::all_of(selection.begin(), selection.end(), validPath)) return std::nullopt;
    MenuCache::Ask ask{0, kind, selection, MenuCache::key(kind, selection)};
    std::optional<MenuDescription> cached = _menus.lookup(ask.key);
    if (_record.connected() && _menus.offer(ask)) askMenu(std::move(ask));
    return cached;
}

std::optional<MenuDescription> HostCore::menuWithin(long kind, const std::vector<std::string>& selection) {
    // A wait that ran out ends at the budget to the millisecond: that question
    // is stuck from then on, not from a millisecond later.
    const bool stuck = _menus.stuck(_opt.menuWait.count());
    std::optional<MenuDescription> menu = menuFor(kind, selection);
    if (menu || !_record.connected() || stuck) return menu;
    const std::string key = MenuCache::key(kind, selection);
    const gint64 start = g_get_monotonic_time();
    _waiting = true;
    while (_channel.isOpen() && _menus.outstanding(key)) {
        const gint64 left = _opt.menuWait.count() - (g_get_monotonic_time() - start) / 1000;
        if (left <= 0) break;
        _channel.serve(static_cast<int>(left));
    }
    _waiting = false;
    return _menus.lookup(key);
}

void HostCore::askMenu(MenuCache::Ask ask) {
    ask.id = _nextId;
    hostproto::HostCall c = call(hostproto::HostCall::Type::Menu);
    c.kind = ask.kind;
    c.selection = ask.selection;
    send(c);
    _menus.asked(std::move(ask));
}

void HostCore::onMenuAnswer(const MenuDescription* menu) {
    std::optional<MenuCache::Ask> next;
    const bool changed = _menus.answer(menu, next);
    if (next) askMenu(std::move(*next));
    // The one waited for goes to its caller directly; announcing it would
    // only make the file manager ask again.
    if (changed && !_waiting) _fm.menusChanged();
}

void HostCore::activate(const std::string& selector, const std::string& title,
                        const std::vector<std::string>& selection) {
    if (!_record.connected()) {
        say("not sent, the extension is not running: " + selector);
        return;
    }
    if (selector.empty() || !std::all_of(selection.begin(), selection.end(), validPath)) return;
    hostproto::HostCall c = call(hostproto::HostCall::Type::Action);
    c.selector = selector;
    c.selection = selection;
    c.senderTitle = title;
    send(c);
}

void HostCore::send(const hostproto::HostCall& c) {
    hostproto::HostCall numbered = c;
    numbered.id = _nextId++;
    if (_channel.send(hostproto::encodeHostCall(numbered))) return;
    _process.end("the extension does not read what the host sends");
    disconnect("the extension stopped reading");
}

void HostCore::showNextAlert() {
    auto a = _alerts.next();
    if (!a) return;
    std::weak_ptr<HostCoreShared> weak = _shared;
    _fm.showAlert(*a, [weak] {
        auto shared = weak.lock();
        if (!shared || !shared->core) return;
        HostCore* core = shared->core;
        // Not from inside the toolkit's handler: the next alert comes on a
        // later turn of the loop.
        core->later([core] {
            core->_alerts.dismissed();
            core->showNextAlert();
        });
    });
}

void HostCore::outsideWait(std::function<void()> job) {
    if (_waiting)
        later(std::move(job));
    else
        job();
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
