// The host core shared by the file-manager modules: it starts the extension
// program (VOKFinderSync) on a socket, speaks the host protocol with it in the
// file manager's own GLib main loop and keeps what the file manager asks for
// at once: the badge of every file it showed, the observed directories, the
// menus last answered. Nothing here waits on the extension beyond a short
// budget: reads and writes are non-blocking on the socket, the menu comes
// from a cache refreshed in the background (a file manager that asks only as
// it opens a menu may wait a bounded moment for the first answer), and bulk
// work (invalidating thousands of files) is done in small time-boxed slices.
// When the extension dies it is started again after a back-off; when the
// host is destroyed it is stopped.
#pragma once
#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "hostproto/Codec.h"
#include "hostproto/HostRecord.h"
#include "vokhost/AlertQueue.h"
#include "vokhost/ExtensionChannel.h"
#include "vokhost/ExtensionProcess.h"
#include "vokhost/MenuCache.h"

namespace vokhost {

using hostproto::AlertDescription;
using hostproto::ImageDescription;
using hostproto::MenuDescription;
using hostproto::MenuItemDescription;
using hostproto::ToolbarDescription;

struct HostCoreShared;

// What the host core needs from the file manager; called on its main loop.
class FileManager {
public:
    virtual ~FileManager() = default;
    // The file's emblems changed: the file manager asks emblemFor() again.
    virtual void invalidate(const std::string& path) = 0;
    // Whether the file manager still holds the file (it showed it and has
    // not let it go).
    virtual bool holds(const std::string& path) = 0;
    // A menu answered from the cache is out of date: ask for menus again.
    virtual void menusChanged() = 0;
    // Shows an alert without blocking; `dismissed` is called once the user
    // closed it (the next alert waits for that, as a modal one would).
    virtual void showAlert(const AlertDescription& alert, std::function<void()> dismissed) = 0;
};

struct HostOptions {
    // The extension program and its arguments; "--host-fd 3" is added.
    std::vector<std::string> command;
    // The extension's log lines ("--log-stderr"), standard output and error
    // are appended here. Empty: it logs where it always does (the system
    // log, or its file under $XDG_STATE_HOME), and its output and error go
    // where the file manager's go.
    std::string logPath;
    // Back-off before starting the extension again: doubles from min to max;
    // a run that lasted `stableRun` starts the doubling over.
    std::chrono::milliseconds restartMin{1000};
    std::chrono::milliseconds restartMax{60000};
    std::chrono::milliseconds stableRun{60000};
    // An extension that has not said hello by then is ended (and started
    // again after the back-off).
    std::chrono::milliseconds helloTimeout{30000};
    // Bulk work runs in slices of at most this long per main-loop turn.
    std::chrono::microseconds sliceBudget{4000};
    // The extension not reading this many queued bytes is taken as stuck.
    size_t maxQueuedBytes = 32u << 20;
    size_t menuCacheEntries = 64;
    // What the extension sends is kept within small budgets; past one the
    // oldest goes, with a log line: menus answered (bytes), alerts waiting
    // while one is shown, badge images registered.
    size_t menuCacheBytes = 1u << 20;
    size_t maxQueuedAlerts = 8;
    size_t maxBadgeImages = 16;
    // Lines that break a bound of the protocol (too long, nested too deeply)
    // on one connection before the extension is ended and started again.
    int maxProtocolErrors = 3;
    // How long menuWithin() waits for a menu nobody answered yet.
    std::chrono::milliseconds menuWait{250};
    // How often files the file manager no longer holds are forgotten.
    std::chrono::milliseconds sweepInterval{60000};
    // The host's own log lines; default: g_message in the "vok-host" domain.
    std::function<void(const std::string&)> log;
    // The program and log from the installed configuration and the
    // environment ($VOK_FINDERSYNC, $VOK_HOST_LOG).
    static HostOptions fromEnvironment(const std::string& fileManager, const std::string& moduleDir);
};

class HostCore {
public:
    HostCore(FileManager& fileManager, HostOptions options);
    ~HostCore();
    HostCore(const HostCore&) = delete;
    HostCore& operator=(const HostCore&) = delete;

    // Starts the extension (and keeps it running until stop()).
    void start();
    // Stops the extension: closes its connection, then SIGTERM, then
    // SIGKILL if it lingers past `grace`. Waits at most that long.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));

    // The file manager shows `path`: its emblem name from the record ("" for
    // none; for example "vok-parprot", the themed icon "emblem-vok-parprot").
    // The first time a file is shown in an observed directory, its folder is
    // announced and its badge is asked for.
    std::string emblemFor(const std::string& path);

    // The menu for a selection at once, from the cache (nullopt when none was
    // answered yet); a fresh one is asked for in the background and
    // FileManager::menusChanged() says when it differs.
    std::optional<MenuDescription> menuFor(long kind, const std::vector<std::string>& selection);
    // The same for a file manager that asks only as it opens the menu (and
    // not again when told the menu changed): a menu not yet answered is
    // waited for, up to `menuWait`, reading nothing but the extension's
    // socket. An extension still busy with an earlier question past that
    // budget is not waited for again.
    std::optional<MenuDescription> menuWithin(long kind, const std::vector<std::string>& selection);
    // The toolbar item's properties, once the extension gave them.
    std::optional<ToolbarDescription> toolbar() const { return _toolbar; }
    // The user chose a menu entry.
    void activate(const std::string& selector, const std::string& title, const std::vector<std::string>& selection);

    // --- what tests and benchmarks look at ---
    bool connected() const { return _record.connected(); }
    std::optional<int> pid() const { return _process.pid(); }
    int starts() const { return _process.starts(); }
    size_t shownFiles() const { return _record.shownCount(); }
    const std::optional<std::vector<std::string>>& observed() const { return _record.directories(); }
    // Whether bulk work is still queued.
    bool busy() const { return !_work.empty() || !_toInvalidate.empty() || _channel.hasQueued(); }
    // Lines read from the extension on this connection, good or bad.
    long long linesRead() const { return _channel.linesRead(); }
    // The id of the last call sent (0: none yet).
    long long lastCallId() const { return _nextId - 1; }
    size_t queuedAlerts() const { return _alerts.waiting(); }
    size_t cachedMenuBytes() const { return _menus.bytes(); }

private:
    // The connection is void: the extension went away or is ended.
    void disconnect(const std::string& why);
    void onLine(const std::string& line);
    void badLine(const std::string& why);
    void protocolError(const std::string& why);
    void handle(hostproto::ExtensionMessage& m);
    void onBadgeImage(const hostproto::ExtensionMessage& m);
    void onDirectories(const std::optional<std::vector<std::string>>& paths);
    void askItemsOf(const std::string& folder);
    void forget(const std::string& path);
    void askMenu(MenuCache::Ask ask);
    void onMenuAnswer(const hostproto::MenuDescription* menu);
    void send(const hostproto::HostCall& call);
    void showNextAlert();
    // Toolkit calls are not made from inside menuWithin()'s wait.
    void outsideWait(std::function<void()> job);
    void later(std::function<void()> job);
    void invalidateLater(const std::string& path);
    void scheduleWork();
    bool runWork();
    void sweep();
    void say(const std::string& line);

    FileManager& _fm;
    HostOptions _opt;
    std::shared_ptr<HostCoreShared> _shared;
    ExtensionProcess _process;
    ExtensionChannel _channel;
    hostproto::HostRecord _record;
    MenuCache _menus;
    AlertQueue _alerts;
    long long _nextId = 1;
    int _badLines = 0;
    int _protocolErrors = 0;
    std::optional<ToolbarDescription> _toolbar;
    long long _toolbarId = 0;
    bool _waiting = false;  // inside menuWithin()

    guint _workSource = 0;
    guint _sweepSource = 0;
    std::deque<std::function<void()>> _work;
    std::unordered_set<std::string> _toInvalidate;
};

// The emblem name under which a badge image is installed ("parprot" ->
// "vok-parprot"); "" for no image.
std::string emblemName(const std::optional<ImageDescription>& image);

}  // namespace vokhost
