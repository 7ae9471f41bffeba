/*
 * Runs the conversation with one extension over a Unix stream socket, either to a child it starts
 * or to a peer that connects to a path. After start or listen, handshake must succeed before calls
 * are made. Output gathers in _out and input in _lines; waitReadable and readSome move both, and
 * handle sorts each message into _replies, the record or a callback. There is no reader thread, so
 * messages are taken in only while handshake, call or pump is running. A closed connection shows
 * as _fd below 0, and finish ends the session and any child.
 */
#include "ExtensionSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vokfinder {

using platform::ExtensionMessage;
using platform::HostCall;

// Monotonic seconds, so that deadlines are not moved when the system clock is set.
double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {
// The extension inherits its end of the pair as this descriptor.
constexpr int kChildHostFd = 3;

int msLeft(double deadline) {
    const double left = deadline - now();
    if (left <= 0) return 0;
    // The added millisecond rounds up, so poll does not wake just short of the deadline and spin
    // on zero waits: 0.0004 s left gives 1 ms. The cap of an hour keeps the value within int.
    return static_cast<int>(std::min(left * 1000.0 + 1.0, 1000.0 * 3600));
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }
}  // namespace

ExtensionSession::~ExtensionSession() { finish(); }

bool ExtensionSession::start(const std::string& program, const std::string& logFile, bool showLog, std::string& error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = errnoText("socketpair");
        return false;
    }
    // dup2 onto the same number would keep close-on-exec set, so the child's
    // end must not already be descriptor 3.
    int childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
    if (childEnd < 0) {
        ::close(pair[0]);
        error = errnoText("fcntl");
        return false;
    }

    // The child carries these out in the order they are added. Its socket end was moved to 10 or
    // above, so the opens on 0, 1 and 2 cannot overwrite it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!logFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Both outputs share one open file, so their lines land in the log in the order written.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (!showLog) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        // The base library logs on standard output; ours is for the listing.
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    // The copy made by dup2 has no close-on-exec flag, so it alone survives into the program; the
    // other socket descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, childEnd, kChildHostFd);

    const std::string fdArg = std::to_string(kChildHostFd);
    // The array holds bare pointers, so program and fdArg must live until the spawn is done.
    std::vector<const char*> argv{program.c_str(), "--host-fd", fdArg.c_str()};
    if (!logFile.empty() || showLog) argv.push_back("--log-stderr");
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    // Once the child has its copy, ours is closed as well: as long as it stayed open here, the
    // child's exit would not show as the end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(childEnd);
    // posix_spawn returns the error number itself, which is why the text is made from rc and not
    // from errno.
    if (rc != 0) {
        ::close(pair[0]);
        error = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    _pid = pid;
    _fd = pair[0];
    ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool ExtensionSession::listen(const std::string& path, double timeout, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The name must leave room for its closing NUL, hence >= here and size + 1 in the copy.
    if (path.size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int ls = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ls < 0) {
        error = errnoText("socket");
        return false;
    }
    ::unlink(path.c_str());
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 1) != 0) {
        error = errnoText("cannot listen on " + path);
        ::close(ls);
        return false;
    }
    const double deadline = now() + timeout;
    int fd = -1;
    while (fd < 0) {
        if (stopRequested && stopRequested()) break;
        pollfd p{ls, POLLIN, 0};
        // Waits at most 200 ms at a time, so that a stop request is noticed soon even with a long
        // time-out.
        const int n = ::poll(&p, 1, std::min(msLeft(deadline), 200));
        if (n > 0) fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && now() >= deadline) break;
    }
    ::close(ls);
    ::unlink(path.c_str());
    if (fd < 0) {
        error = "no extension connected to " + path;
        return false;
    }
    _fd = fd;
    return true;
}

bool ExtensionSession::handshake(double timeout, std::string& error) {
    const double deadline = now() + timeout;
    // readSome sets _hello through handle. One deadline covers this wait and the sync after it, so
    // the whole handshake stays within timeout.
    while (!_hello && _fd >= 0 && now() < deadline && !(stopRequested && stopRequested())) {
        if (waitReadable(deadline - now())) readSome();
    }
    if (!_hello) {
        error = _fd < 0 ? "the extension went away before saying hello (" + _lostReason + ")"
                        : "the extension did not say hello";
        return false;
    }
    // Host calls are served after the principal's start-up, so the answer
    // to a sync means start-up is over (and its messages are in).
    HostCall sync;
    sync.type = HostCall::Type::Sync;
    if (!call(sync, std::max(0.0, deadline - now()))) {
        error = _fd < 0 ? "the extension went away during its start-up (" + _lostReason + ")"
                        : "the extension did not finish its start-up in time";
        return false;
    }
    return true;
}

// Queues the message and writes what the socket takes without waiting. The id is returned even if
// the write fails; a caller notices through _fd or by getting no reply.
long long ExtensionSession::send(HostCall c) {
    c.id = _nextId++;
    _out += hostproto::encodeHostCall(c);
    flush(0);
    return *c.id;
}

std::optional<ExtensionMessage> ExtensionSession::call(HostCall c, double timeout) {
    const long long id = send(std::move(c));
    const double deadline = now() + timeout;
    for (;;) {
        // Looked up before the connection is checked, so a reply that arrived just before the
        // close is still delivered.
        auto it = _replies.find(id);
        if (it != _replies.end()) {
            ExtensionMessage m = std::move(it->second);
            _replies.erase(it);
            return m;
        }
        if (_fd < 0 || now() >= deadline || (stopRequested && stopRequested())) return std::nullopt;
        if (waitReadable(deadline - now())) readSome();
    }
}

// Takes in messages for the given time and serves the callbacks. It must not be run between a send
// and the wait for its reply, because it empties _replies at the end.
bool ExtensionSession::pump(double seconds) {
    const double deadline = now() + seconds;
    while (_fd >= 0 && now() < deadline && !(stopRequested && stopRequested())) {
        if (waitReadable(std::min(deadline - now(), 0.2))) readSome();
    }
    _replies.clear();  // nobody waits for them any more
    return _fd >= 0;
}

bool ExtensionSession::flush(double seconds) {
    const double deadline = now() + seconds;
    while (_fd >= 0 && !_out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the program. A partial write is normal; only the bytes taken are removed from
        // _out.
        const ssize_t n = ::send(_fd, _out.data(), _out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            _out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (now() >= deadline) return false;  // the rest goes when the socket drains
            pollfd p{_fd, POLLOUT, 0};
            ::poll(&p, 1, std::min(msLeft(deadline), 200));
            continue;
        }
        lost(errnoText("write"));
        return false;
    }
    return true;
}

bool ExtensionSession::waitReadable(double seconds) {
    if (_fd < 0) return false;
    // Room to write is asked for only when output is waiting. A socket can nearly always be
    // written, so asking every time would make poll return at once and the loops spin.
    pollfd p{_fd, static_cast<short>(POLLIN | (_out.empty() ? 0 : POLLOUT)), 0};
    const int ms = seconds <= 0 ? 0 : static_cast<int>(std::min(seconds * 1000.0 + 1.0, 200.0));
    const int n = ::poll(&p, 1, ms);
    if (n <= 0) return false;
    if (p.revents & POLLOUT) flush(0);
    // A hang-up or error counts as readable, so that readSome runs and finds out about the close.
    // Waking only for output gives false.
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool ExtensionSession::readSome() {
    char buf[65536];
    // Reads until the socket is empty, which relies on the descriptor being non-blocking, as start
    // and listen both make it.
    for (;;) {
        const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
        if (n > 0) {
            _lines.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Process what came before the close, then report it.
        std::string line;
        while (_lines.next(line) == hostproto::LineBuffer::Result::Line) {
            ExtensionMessage m;
            hostproto::DecodeError e;
            if (hostproto::decodeExtensionMessage(line, m, e)) handle(m);
        }
        lost(n == 0 ? "it closed the connection" : errnoText("read"));
        return false;
    }
    std::string line;
    for (;;) {
        const auto r = _lines.next(line);
        if (r == hostproto::LineBuffer::Result::None) break;
        if (r == hostproto::LineBuffer::Result::TooLong) {
            if (onError) onError("an oversized line from the extension was dropped");
            continue;
        }
        ExtensionMessage m;
        hostproto::DecodeError e;
        if (hostproto::decodeExtensionMessage(line, m, e))
            handle(m);
        else if (onError)
            onError("unreadable line from the extension: " + e.message);
    }
    return true;
}

void ExtensionSession::handle(const ExtensionMessage& m) {
    using T = ExtensionMessage::Type;
    switch (m.type) {
        case T::Hello:
            _hello = true;
            _bundlePath = m.bundlePath;
            return;
        case T::Done:
        case T::Menu:
        case T::Toolbar:
        case T::Error:
            // Only ids already handed out are taken as replies. An error without such an id
            // belongs to no call and goes to onError.
            if (m.id && *m.id > 0 && *m.id < _nextId) {
                // A reply that comes after its call gave up stays here until pump clears the map;
                // ids are not reused, so it cannot be taken for a later answer.
                _replies[*m.id] = m;
            } else if (m.type == T::Error && onError) {
                onError(m.error);
            }
            return;
        case T::BadgeImage: _record.registerBadge(m.badgeIdentifier, m.label, m.image); return;
        case T::Badge:
            if (auto change = _record.setBadge(m.path, m.badgeIdentifier))
                if (onBadge) onBadge(change->path, change->from, change->to);
            return;
        case T::Directories:
            // As Finder does, and as the extension's controller does: badges
            // outside the observed set are forgotten, and set anew once the
            // items are asked for again.
            _record.setDirectories(m.paths);
            if (onDirectories) onDirectories();
            return;
        case T::Alert:
            if (onAlert) onAlert(m.alert);
            return;
    }
}

void ExtensionSession::lost(const std::string& why) {
    // Only the first loss is recorded, so a later finish does not replace the real reason with its
    // own.
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
        _lostReason = why;
    }
}

void ExtensionSession::finish() {
    lost("closed by vok-finder");
    // After listen there is no child of ours to wait for or to signal.
    if (_pid <= 0) return;
    // Our closing the connection is the extension's signal to end. It may be
    // inside an agent question (bounded by the agent client's time-outs,
    // 5 s at most) before it notices, so insist gently, then firmly.
    int status = 0;
    const double start = now();
    bool termSent = false;
    for (;;) {
        const pid_t r = ::waitpid(_pid, &status, WNOHANG);
        // Ends when the child has been collected or waitpid fails for a reason other than an
        // interruption, as when there is no such child left.
        if (r == _pid || (r < 0 && errno != EINTR)) break;
        const double waited = now() - start;
        // Checked about every 10 ms: SIGTERM goes out once after 1 s, SIGKILL after 7 s. The wait
        // after SIGKILL blocks, so the child is collected and does not stay behind as a zombie.
        if (!termSent && waited >= 1.0) {
            ::kill(_pid, SIGTERM);
            termSent = true;
        } else if (waited >= 7.0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    // Makes a second call harmless, such as the destructor's after an explicit finish.
    _pid = -1;
}

hostproto::HostRecord::Options ExtensionSession::recordOptions() {
    // A terminal host shows what it lists; it keeps badges of any path the
    // extension observes (a folder's own badge comes on its decomposed path).
    hostproto::HostRecord::Options o;
    o.onlyShown = false;
    return o;
}

}  // namespace vokfinder
