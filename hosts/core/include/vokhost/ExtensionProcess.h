// The extension program as a child of the file manager: started with one
// end of a socket pair as its host connection, watched until it ends, started
// again after a back-off (doubling from the minimum to the maximum; a run
// that lasted `stableRun` starts over), ended when it does not say hello in
// time, and stopped with the host. Callbacks that may outlive it (a
// subprocess wait, a timer) hold a share of an anchor that is cleared when it
// is destroyed.
#pragma once
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vokhost {

struct HostOptions;

class ExtensionProcess {
public:
    using Log = std::function<void(const std::string&)>;
    // `started(fd)`: a new process runs, `fd` is the host's end of its
    // socket. `ended()`: it ended; its connection is void.
    ExtensionProcess(const HostOptions& options, Log say, std::function<void(int)> started,
                     std::function<void()> ended);
    ~ExtensionProcess();
    ExtensionProcess(const ExtensionProcess&) = delete;
    ExtensionProcess& operator=(const ExtensionProcess&) = delete;

    void start();
    // No more starts; SIGTERM, then SIGKILL if it lingers past `grace`.
    void stop(std::chrono::milliseconds grace);
    // Ends the running process now; the back-off starts another.
    void end(const std::string& why);
    // The running process said hello: no hello time-out for it.
    void helloReceived() { _saidHello = true; }
    // Its connection closed: a process that does not notice within 10 s is
    // ended.
    void endIfLingering();

    std::optional<int> pid() const;
    int starts() const { return _starts; }

    struct Anchor;

private:
    void spawn();
    void onExited(int status, bool signalled);
    void restartLater(bool ranStably, const std::string& why);
    static void waitDone(GObject* source, GAsyncResult* res, gpointer data);

    const HostOptions& _opt;
    Log _say;
    std::function<void(int)> _started;
    std::function<void()> _ended;
    std::shared_ptr<Anchor> _anchor;
    GSubprocess* _proc = nullptr;
    bool _running = false;  // between start() and stop()
    bool _saidHello = false;
    int _starts = 0;
    gint64 _startedAt = 0;
    std::chrono::milliseconds _delay{0};
    guint _restartSource = 0;
};

}  // namespace vokhost
