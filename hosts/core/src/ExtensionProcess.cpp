// Process supervision of the host core, on GSubprocess.
#include "vokhost/ExtensionProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "vokhost/HostCore.h"

namespace vokhost {

// Keeps one extension process running: it starts the program with one end of a socket pair, hands
// the other end to the `_started` callback, and starts it again after a growing delay when it
// ends. An exit arrives through waitDone() and onExited(), which lead to restartLater() and from
// there back to spawn(). `_running` records whether a process is wanted, and stop() clears it, so
// later exits start nothing. Callbacks that may outlive the object share this anchor, whose
// pointer is null once the object is gone.
struct ExtensionProcess::Anchor {
    ExtensionProcess* self;
};

namespace {

// The descriptor number the child finds its socket end at, also passed to it after --host-fd.
constexpr int kChildHostFd = 3;

// For log lines: 1500 ms gives "1.5 s" and 2000 ms gives "2 s".
std::string seconds(std::chrono::milliseconds d) {
    char buf[32];
    g_snprintf(buf, sizeof buf, "%g s", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

// A callback's share: the process object (null once gone) and the process.
struct Op {
    // Shared, so the anchor can still be read after the process object is destroyed. `proc` is a
    // counted reference, released by whoever frees the Op.
    std::shared_ptr<ExtensionProcess::Anchor> anchor;
    GSubprocess* proc = nullptr;
};

void freeOp(gpointer p) {
    auto* o = static_cast<Op*>(p);
    g_object_unref(o->proc);
    delete o;
}

}  // namespace

ExtensionProcess::ExtensionProcess(const HostOptions& options, Log say, std::function<void(int)> started,
                                   std::function<void()> ended)
    : _opt(options),
      _say(std::move(say)),
      _started(std::move(started)),
      _ended(std::move(ended)),
      _anchor(std::make_shared<Anchor>(Anchor{this})) {}

// stop() comes first because it cancels the restart timer, which holds the anchor without a share
// in it.
ExtensionProcess::~ExtensionProcess() {
    stop(std::chrono::milliseconds(1500));
    _anchor->self = nullptr;
}

std::optional<int> ExtensionProcess::pid() const {
    if (!_proc) return std::nullopt;
    // GLib gives null once the process has been reaped, so an ended process has no pid even while
    // `_proc` is still set.
    const gchar* id = g_subprocess_get_identifier(_proc);
    if (!id) return std::nullopt;
    return std::atoi(id);
}

void ExtensionProcess::start() {
    if (_running) return;
    _running = true;
    // Zero makes the first failure wait `restartMin`, whatever delay an earlier run had reached.
    _delay = std::chrono::milliseconds(0);
    spawn();
}

void ExtensionProcess::spawn() {
    // The timer that calls this ends by itself, so its id is forgotten before stop() could try to
    // remove it.
    _restartSource = 0;
    if (!_running || _proc) return;
    if (_opt.command.empty()) {
        _say("no extension program to start");
        return;
    }
    int sv[2];
    // Close-on-exec keeps both ends out of unrelated programs the file manager starts; the
    // launcher passes on just the one given to it below.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        restartLater(false, std::string("cannot make the host socket: ") + std::strerror(errno));
        return;
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    int logFd = -1;
    if (!_opt.logPath.empty()) {
        logFd = ::open(_opt.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // Without the log the extension still starts, with the output it inherits and without
        // --log-stderr.
        if (logFd < 0) _say("cannot open " + _opt.logPath + ": " + std::strerror(errno));
    }
    if (logFd >= 0) {
        // The launcher owns the descriptor from here; `logFd` serves below only to tell whether
        // there is a log.
        g_subprocess_launcher_take_stdout_fd(launcher, logFd);
        g_subprocess_launcher_set_flags(launcher, G_SUBPROCESS_FLAGS_STDERR_MERGE);
    }
    g_subprocess_launcher_take_fd(launcher, sv[1], kChildHostFd);
    std::vector<const char*> argv;
    for (const auto& a : _opt.command) argv.push_back(a.c_str());
    const std::string fd = std::to_string(kChildHostFd);
    for (const char* a : {"--host-fd", fd.c_str()}) argv.push_back(a);
    if (logFd >= 0) argv.push_back("--log-stderr");
    argv.push_back(nullptr);
    GError* error = nullptr;
    _proc = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    // Also closes the host's copy of the child's socket end. If it stayed open, the host would not
    // see the end of the connection when the child exits.
    g_object_unref(launcher);
    if (!_proc) {
        ::close(sv[0]);
        const std::string why = "cannot start " + _opt.command[0] + ": " + error->message;
        g_error_free(error);
        restartLater(false, why);
        return;
    }
    ++_starts;
    _saidHello = false;
    _startedAt = g_get_monotonic_time();
    _say("started " + _opt.command[0] + " (process " + g_subprocess_get_identifier(_proc) + ")");
    // The callback receives the host's end of the socket and with it the duty to close it; this
    // object keeps no copy.
    _started(sv[0]);

    // One that never says hello is of no use: it is ended, and the back-off
    // starts another.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(_opt.helloTimeout.count()),
        [](gpointer p) -> gboolean {
            auto* o = static_cast<Op*>(p);
            ExtensionProcess* self = o->anchor->self;
            // The timer is not cancelled by a hello or an exit, so it checks that the same process
            // is still current, silent and alive. A successor started meanwhile is left alone.
            if (self && self->_proc == o->proc && !self->_saidHello && g_subprocess_get_identifier(o->proc)) {
                self->_say("the extension did not say hello within " + seconds(self->_opt.helloTimeout) +
                           ": ending it");
                g_subprocess_force_exit(o->proc);
            }
            return G_SOURCE_REMOVE;
        },
        new Op{_anchor, G_SUBPROCESS(g_object_ref(_proc))}, freeOp);
    // Each callback gets its own Op with its own reference, so neither depends on which of them
    // finishes first.
    g_subprocess_wait_async(_proc, nullptr, waitDone, new Op{_anchor, G_SUBPROCESS(g_object_ref(_proc))});
}

void ExtensionProcess::waitDone(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Op> op(static_cast<Op*>(data));
    g_subprocess_wait_finish(op->proc, res, nullptr);
    ExtensionProcess* self = op->anchor->self;
    // After stop() `_proc` is null or a newer process, so the old exit is released here without
    // reporting an end or planning a restart.
    if (self && self->_proc == op->proc) {
        const bool signalled = g_subprocess_get_if_signaled(op->proc);
        self->onExited(signalled ? g_subprocess_get_term_sig(op->proc) : g_subprocess_get_exit_status(op->proc),
                       signalled);
    }
    g_object_unref(op->proc);
}

void ExtensionProcess::onExited(int status, bool signalled) {
    const std::string how =
        signalled ? "killed by signal " + std::to_string(status) : "exit status " + std::to_string(status);
    // Called before the restart is planned, so the owner can drop the old connection first. It may
    // also call stop(), which the check of `_running` below then honours.
    _ended();
    g_clear_object(&_proc);
    if (!_running) return;
    // The monotonic clock counts microseconds, hence the division: 2500000 of them are 2500 ms.
    const std::chrono::milliseconds ran((g_get_monotonic_time() - _startedAt) / 1000);
    restartLater(ran >= _opt.stableRun, _opt.command[0] + " ended (" + how + ")");
}

void ExtensionProcess::restartLater(bool ranStably, const std::string& why) {
    if (!_running) return;
    // With a minimum of 1 s and a maximum of 5 s, quick failures in a row wait 1, 2, 4, 5 and 5 s.
    // One stable run brings the wait back to 1 s.
    _delay = ranStably || _delay.count() == 0 ? _opt.restartMin : std::min(_delay * 2, _opt.restartMax);
    _say(why + "; starting it again in " + seconds(_delay));
    _restartSource = g_timeout_add(
        static_cast<guint>(_delay.count()),
        [](gpointer p) -> gboolean {
            auto* anchor = static_cast<Anchor*>(p);
            if (anchor->self) anchor->self->spawn();
            return G_SOURCE_REMOVE;
        },
        _anchor.get());
}

void ExtensionProcess::end(const std::string& why) {
    if (!_proc) return;
    _say(why + ": ending it");
    // `_proc` stays set until waitDone() reports the exit, which then starts a new process through
    // the usual back-off.
    g_subprocess_force_exit(_proc);
}

void ExtensionProcess::endIfLingering() {
    if (!_proc) return;
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, 10,
        [](gpointer p) -> gboolean {
            auto* o = static_cast<Op*>(p);
            // Acts on the process alone and does not look at the anchor, so it still works after
            // this object is gone. The identifier is null for a process that has already ended.
            if (g_subprocess_get_identifier(o->proc)) g_subprocess_force_exit(o->proc);
            return G_SOURCE_REMOVE;
        },
        new Op{_anchor, G_SUBPROCESS(g_object_ref(_proc))}, freeOp);
}

void ExtensionProcess::stop(std::chrono::milliseconds grace) {
    _running = false;
    if (_restartSource) {
        g_source_remove(_restartSource);
        _restartSource = 0;
    }
    if (!_proc) return;
    // The closed connection alone ends it, but it may sit in an agent
    // question for seconds: SIGTERM ends it the same orderly way.
    g_subprocess_send_signal(_proc, SIGTERM);
    // This blocks the calling thread for at most `grace`. GLib reaps the child on its own worker
    // thread, so the identifier turns null even though the main loop is not running.
    const gint64 deadline = g_get_monotonic_time() + grace.count() * 1000;
    while (g_subprocess_get_identifier(_proc) && g_get_monotonic_time() < deadline) g_usleep(5000);
    if (g_subprocess_get_identifier(_proc)) {
        _say(_opt.command[0] + " did not end within " + seconds(grace) + ": killed");
        g_subprocess_force_exit(_proc);
    }
    // Makes the pending waitDone() ignore this process, so `_ended` is not called for a process
    // that is stopped here.
    g_clear_object(&_proc);
}

}  // namespace vokhost
