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
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vokhost/Protocol.h"

namespace vokhost {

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
    virtual void showAlert(const Alert& alert, std::function<void()> dismissed) = 0;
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
    std::optional<Menu> menuFor(long kind, const std::vector<std::string>& selection);
    // The same for a file manager that asks only as it opens the menu (and
    // not again when told the menu changed): a menu not yet answered is
    // waited for, up to `menuWait`, reading nothing but the extension's
    // socket. An extension still busy with an earlier question past that
    // budget is not waited for again.
    std::optional<Menu> menuWithin(long kind, const std::vector<std::string>& selection);
    // The toolbar item's properties, once the extension gave them.
    std::optional<Toolbar> toolbar() const { return _toolbar; }
    // The user chose a menu entry.
    void activate(const std::string& selector, const std::string& title, const std::vector<std::string>& selection);

    // --- what tests and benchmarks look at ---
    bool connected() const { return _connected; }
    std::optional<int> pid() const;
    int starts() const { return _starts; }
    size_t shownFiles() const { return _items.size(); }
    const std::optional<std::vector<std::string>>& observed() const { return _observed; }
    // Whether bulk work is still queued.
    bool busy() const { return !_work.empty() || !_toInvalidate.empty() || _out.size() > _outSent; }
    // Lines read from the extension on this connection, good or bad.
    long long linesRead() const { return _linesRead; }
    // The id of the last call sent (0: none yet).
    long long lastCallId() const { return _nextId - 1; }

private:
    struct Item {
        std::string folder;
        std::string badge;  // identifier
        bool requested = false;
    };
    struct Folder {
        bool observed = false;   // inside the extension's directories
        bool announced = false;  // beginObserving sent on this connection
        std::unordered_set<std::string> items;
    };
    struct Registration {
        std::string label;
        std::string emblem;
    };
    struct CachedMenu {
        std::string key;
        Menu menu;
    };
    struct MenuAsk {
        long long id = 0;
        long kind = 0;
        std::vector<std::string> selection;
        std::string key;
    };

    void spawn();
    void onExited(int status, bool signalled);
    // Starts the extension after the back-off: from the start again when the
    // last one ran long enough, else twice the last wait.
    void restartLater(bool ranStably, const std::string& why);
    void disconnect(const std::string& why);
    // Reads what the socket holds and handles it; false once disconnected.
    bool readAvailable();
    void onRead(const char* data, size_t n);
    void badLine(const std::string& why);
    void handle(Message& m);
    void onBadge(const std::string& path, const std::string& identifier);
    void onDirectories(const std::optional<std::vector<std::string>>& paths);
    void announce(const std::string& folder);
    void withdraw(const std::string& folder);
    void forget(const std::string& path);
    void askMenu(MenuAsk ask);
    void onMenuAnswer(const std::optional<long long>& id, const Menu* menu);
    void send(const std::string& line);
    // Writes what the socket takes now; false when some is left for when it
    // is writable again.
    bool flush();
    void showNextAlert();
    // Toolkit calls are not made from inside menuWithin()'s wait.
    void outsideWait(std::function<void()> job);
    void later(std::function<void()> job);
    void invalidateLater(const std::string& path);
    void scheduleWork();
    bool runWork();
    void sweep();
    bool inObserved(const std::string& folder) const;
    void say(const std::string& line);

    static void waitDone(GObject* source, GAsyncResult* res, gpointer data);

    FileManager& _fm;
    HostOptions _opt;
    std::shared_ptr<HostCoreShared> _shared;

    GSubprocess* _proc = nullptr;
    int _fd = -1;  // the host's end of the socket
    guint _readWatch = 0;
    guint _writeWatch = 0;
    bool _running = false;  // between start() and stop()
    bool _connected = false;
    bool _writeFailed = false;
    int _starts = 0;
    int _badLines = 0;
    long long _linesRead = 0;
    gint64 _startedAt = 0;
    std::chrono::milliseconds _delay{0};
    guint _restartSource = 0;
    guint _workSource = 0;
    guint _sweepSource = 0;
    LineSplitter _lines;
    std::string _out;  // bytes for the extension; those before _outSent went
    size_t _outSent = 0;
    long long _nextId = 1;

    std::map<std::string, Registration> _registrations;
    std::optional<std::vector<std::string>> _observed;
    std::unordered_map<std::string, Folder> _folders;
    std::unordered_map<std::string, Item> _items;
    std::unordered_map<std::string, std::string> _nfdAlias;  // NFD form -> the path shown
    std::unordered_set<std::string> _toInvalidate;
    std::deque<std::function<void()>> _work;
    std::optional<Toolbar> _toolbar;
    long long _toolbarId = 0;

    std::list<CachedMenu> _menus;  // most recently used first
    std::optional<MenuAsk> _menuAsked;
    gint64 _menuAskedAt = 0;
    std::optional<MenuAsk> _menuPending;
    bool _waiting = false;  // inside menuWithin()

    std::deque<Alert> _alerts;
    bool _alertShown = false;
};

// The emblem name under which a badge image is installed ("parprot" ->
// "vok-parprot"); "" for no image.
std::string emblemName(const std::optional<Image>& image);

}  // namespace vokhost
