/*
 * Serves the simulated agent over HTTP from one thread, with an epoll loop that drives every
 * connection as a small state machine. A connection is read until its request is whole or refused,
 * its reply is then sent at once, after a delay or not at all, and leftover input may be drained
 * before the close. Each connection has one current deadline, and the earliest of these bounds how
 * long the loop sleeps. Epoll events carry connection ids rather than pointers, so an event for a
 * connection closed meanwhile finds nothing. A stop request wakes the loop through an eventfd,
 * after which due answers get a short grace period.
 */
#include "SimServer.h"

#include "SimSoap.h"
#include "SimSys.h"
#include "agtsvc_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

namespace sim {

// A failed eventfd leaves a negative descriptor here; it is Loop::listen that turns it into an
// error.
Stopper::Stopper() : _fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Stopper::~Stopper() {
    if (_fd >= 0) ::close(_fd);
}

void Stopper::stop() noexcept {
    // The flag is set before the write, so a loop woken by the descriptor already sees it. The
    // loop does not read the eventfd, which therefore stays readable.
    _stopped.store(true);
    const std::uint64_t one = 1;
    if (_fd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(_fd, &one, sizeof one);
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A stalled request is held at most this long (clients give up after a few seconds).
constexpr milliseconds kStallFor{60000};
// After a refusal the peer may still be sending: it is read and dropped for
// this long, so that the refusal reaches it before the connection goes.
constexpr milliseconds kLinger{1000};
// Stopping waits this long for answers already on their way.
constexpr milliseconds kStopGrace{500};
// After a failed accept (no descriptor, no memory) the listener rests this long.
constexpr milliseconds kAcceptRest{100};
// How often the agent looks after its store between requests: a journal
// deleted meanwhile leaves its lock on a file nobody else sees until then.
constexpr milliseconds kHousekeeping{1000};

// Ids carried in epoll events. Connections are numbered from 2 up, so they cannot collide with
// these two.
constexpr std::uint64_t kListenerId = 0, kStopperId = 1;

// A resource failure is told, but not a thousand times a second.
class Warnings {
public:
    // Prints at most one line a second for each kind and counts the rest. With 50 failures inside
    // one second the first is printed, and the next one after that second ends with "(and 49 more
    // like it)".
    void warn(const std::string& kind, const std::string& text) {
        const auto now = Clock::now();
        auto& w = _byKind[kind];
        // A zero count means this kind was never printed, so `last` holds no real time yet.
        if (w.count && now - w.last < std::chrono::seconds(1)) {
            ++w.suppressed;
            return;
        }
        std::string line = "vok-agent-sim: " + text;
        if (w.suppressed) line += " (and " + std::to_string(w.suppressed) + " more like it)";
        std::cerr << line + "\n" << std::flush;
        w.last = now;
        w.suppressed = 0;
        ++w.count;
    }

private:
    struct Seen {
        Clock::time_point last;
        std::uint64_t count = 0, suppressed = 0;
    };
    std::map<std::string, Seen> _byKind;
};

// What a connection is waiting for. Reading may lead to any of the others, Waiting holds a delayed
// reply until its deadline, and Stalled and Draining both discard input, differing in how long
// they last.
enum class Phase { Reading, Waiting, Stalled, Writing, Draining };

struct Conn {
    Conn(int f, std::uint64_t i, const RequestLimits& limits) : fd(f), id(i), reader(std::in_place, limits) {}
    int fd;
    std::uint64_t id;
    Phase phase = Phase::Reading;
    std::optional<RequestReader> reader;  // gone once the request is whole
    bool continueSent = false;
    // While Waiting this already holds the finished reply; it is sent when the deadline passes.
    Reply reply;
    // Position in the reply as one run of bytes: head, then fill, then tail.
    std::uint64_t sent = 0;
    bool linger = false;  // after the answer, read what the peer still sends
    // Also half of this connection's key in Loop::_deadlines, so it may change only together with
    // that set, as setPhase does.
    Clock::time_point deadline;
    // The mask epoll currently has for this descriptor. It starts at 0 to match how admit
    // registers it.
    std::uint32_t events = 0;
};

// Owns the connections and the descriptors except the stopper's. A call to close(c) destroys `c`,
// and so may start, writeSome and the other handlers that end in it, so callers must not touch `c`
// after them.
class Loop {
public:
    Loop(SimAgent& agent, const ServerOptions& options, Stopper& stop)
        : _agent(agent), _options(options), _stop(stop), _buf(65536) {}
    ~Loop();

    bool listen(std::string& error, unsigned short& port);
    void run();

private:
    void acceptAll();
    bool shedOne();
    void admit(int fd);
    void onEvent(Conn& c, std::uint32_t events);
    void readRequest(Conn& c);
    void respond(Conn& c);
    void start(Conn& c, Reply reply);
    void writeSome(Conn& c);
    void finishWriting(Conn& c);
    void readAndDrop(Conn& c);
    void expire(Conn& c);
    void stopAll();
    void close(Conn& c);
    void setPhase(Conn& c, Phase phase, Clock::time_point deadline, std::uint32_t events);
    void watch(Conn& c, std::uint32_t events);
    int nextTimeoutMs() const;
    Clock::time_point requestDeadline() const { return Clock::now() + milliseconds(_options.requestTimeoutMs); }
    void pauseAccepting();
    // Runs `step` on `c`; whatever it throws closes that connection only.
    template <typename F>
    void guarded(Conn& c, F&& step);

    SimAgent& _agent;
    // Held by reference, like the agent and the stopper: all three must outlive the loop.
    const ServerOptions& _options;
    Stopper& _stop;
    SoapResponder _responder;
    Warnings _warnings;
    // One receive buffer shared by all connections; nothing in it is kept from one read to the
    // next.
    std::vector<char> _buf;
    int _epoll = -1, _listener = -1, _spare = -1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> _conns;
    // Ordered by time, with the id to tell equal times apart, so the first entry is the next to
    // expire.
    std::set<std::pair<Clock::time_point, std::uint64_t>> _deadlines;
    std::set<std::uint64_t> _reading;  // oldest first
    // Ids only grow and are not reused, unlike descriptors, so a stale event cannot reach a newer
    // connection.
    std::uint64_t _nextId = 2;
    std::optional<Clock::time_point> _acceptAgainAt;
    Clock::time_point _housekeepAt = Clock::now() + kHousekeeping;
    bool _stopping = false;
};

Loop::~Loop() {
    for (auto& [id, c] : _conns) ::close(c->fd);
    if (_listener >= 0) ::close(_listener);
    if (_spare >= 0) ::close(_spare);
    if (_epoll >= 0) ::close(_epoll);
}

bool Loop::listen(std::string& error, unsigned short& port) {
    const std::string where = std::string(agtsvc::kAgentHost) + ":" + std::to_string(_options.port);
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Kept for the moment no descriptor is left: closing it lets one
    // connection in, to be closed at once, instead of leaving the peer waiting.
    _spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (_epoll < 0 || _listener < 0 || _stop.fd() < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(_options.port);
    ::inet_pton(AF_INET, agtsvc::kAgentHost, &addr.sin_addr);
    if (::bind(_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(_listener, SOMAXCONN) != 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return false;
    }
    // The bound port is read back because a configured port of 0 lets the kernel choose one.
    socklen_t len = sizeof addr;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerId;
    if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, _listener, &ev) != 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return false;
    }
    ev.data.u64 = kStopperId;
    if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, _stop.fd(), &ev) != 0) {
        error = "cannot wait for a stop: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

// Housekeeping is always scheduled, so the wait is bounded even with no connection open.
int Loop::nextTimeoutMs() const {
    Clock::time_point next = _housekeepAt;
    if (!_deadlines.empty()) next = std::min(next, _deadlines.begin()->first);
    if (_acceptAgainAt) next = std::min(next, *_acceptAgainAt);
    const auto left = next - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the loop would
    // spin until the deadline came.
    return static_cast<int>(std::chrono::ceil<milliseconds>(left).count());
}

// Each round handles ready events first, then expired deadlines, then the listener's rest and
// housekeeping. The stop flag is checked between steps, so a stop does not wait for the whole
// batch.
void Loop::run() {
    epoll_event events[128];
    while (!_stop.stopped()) {
        const int n = ::epoll_wait(_epoll, events, 128, nextTimeoutMs());
        // After a failed wait no events are handled, but the timers below still run.
        if (n < 0 && errno != EINTR) _warnings.warn("epoll", std::string("epoll_wait: ") + std::strerror(errno));
        for (int i = 0; i < n && !_stop.stopped(); ++i) {
            const std::uint64_t id = events[i].data.u64;
            if (id == kListenerId) {
                acceptAll();
                continue;
            }
            if (id == kStopperId) continue;
            // An earlier event of the same batch may have closed this connection, for instance
            // when admit made room for a newcomer.
            const auto it = _conns.find(id);
            if (it != _conns.end()) {
                Conn& c = *it->second;
                guarded(c, [&] { onEvent(c, events[i].events); });
            }
        }
        const auto now = Clock::now();
        // Every pass either closes the connection or gives it a later deadline, so the first entry
        // changes and the loop ends.
        while (!_deadlines.empty() && _deadlines.begin()->first <= now && !_stop.stopped()) {
            Conn& c = *_conns.at(_deadlines.begin()->second);
            guarded(c, [&] { expire(c); });
        }
        // Gives the listener back the EPOLLIN that pauseAccepting took away.
        if (_acceptAgainAt && *_acceptAgainAt <= now) {
            _acceptAgainAt.reset();
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = kListenerId;
            ::epoll_ctl(_epoll, EPOLL_CTL_MOD, _listener, &ev);
        }
        if (_housekeepAt <= now) {
            _agent.housekeep();
            _housekeepAt = Clock::now() + kHousekeeping;
        }
    }
    stopAll();
}

// `step` must not throw once it has closed `c`, because the handler here closes it again through
// the same reference.
template <typename F>
void Loop::guarded(Conn& c, F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        _warnings.warn("exception", std::string("dropped a connection: ") + e.what());
        close(c);
    }
}

// The listener stays registered with an empty mask. Left armed, a connection that cannot be
// accepted would keep it readable and wake every wait at once.
void Loop::pauseAccepting() {
    epoll_event ev{};
    ev.data.u64 = kListenerId;
    ::epoll_ctl(_epoll, EPOLL_CTL_MOD, _listener, &ev);
    _acceptAgainAt = Clock::now() + kAcceptRest;
}

void Loop::acceptAll() {
    // A bounded batch, so that a flood of connections cannot starve the others.
    for (int i = 0; i < 64; ++i) {
        const int fd = simSys.accept4(_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            admit(fd);
            continue;
        }
        const int err = errno;
        // The queue is empty, which is the normal way out.
        if (err == EAGAIN || err == EWOULDBLOCK) return;
        // These concern one connection or one call, not the listener, so the next is tried; each
        // still uses up a turn of the batch.
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        _warnings.warn("accept",
                       std::string("cannot accept a connection: ") + std::strerror(err) + "; serving the open ones");
        // Out of descriptors: as long as shedOne gets rid of a waiting peer the batch goes on,
        // otherwise the listener rests.
        if ((err == EMFILE || err == ENFILE) && shedOne()) continue;
        pauseAccepting();
        return;
    }
}

// True only if a waiting connection was taken and closed. If the spare cannot be reopened it
// becomes -1, and later calls return false, so acceptAll pauses instead.
bool Loop::shedOne() {
    if (_spare < 0) return false;
    ::close(_spare);
    const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    _spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

// Takes over `fd`: on every path it ends up owned by an entry in _conns or closed.
void Loop::admit(int fd) {
    if (_conns.size() >= _options.maxConnections) {
        if (_reading.empty()) {
            // Every connection is being answered: this one is refused.
            const Reply r = httpRefusal(503, "too many connections");
            [[maybe_unused]] const ssize_t n = ::send(fd, r.head.data(), r.head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            _warnings.warn("full", "connection refused: " + std::to_string(_conns.size()) + " open");
            return;
        }
        // The one that has waited longest for its request makes room.
        _warnings.warn("full", "dropped the slowest of " + std::to_string(_conns.size()) + " open connections");
        // Ids grow with arrival, so the first id in _reading is the oldest connection still
        // sending its request.
        close(*_conns.at(*_reading.begin()));
    }
    const std::uint64_t id = _nextId++;
    try {
        auto c = std::make_unique<Conn>(fd, id, _options.limits);
        Conn& conn = *c;
        _conns.emplace(id, std::move(c));
        _reading.insert(id);
        epoll_event ev{};
        ev.data.u64 = id;
        // Registered with an empty mask, as Conn::events says; the setPhase below then sees a
        // difference and arms EPOLLIN.
        if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) throw std::system_error(errno, std::generic_category());
        setPhase(conn, Phase::Reading, requestDeadline(), EPOLLIN);
    } catch (const std::exception& e) {
        _warnings.warn("admit", std::string("cannot take a connection: ") + e.what());
        // The failure may have come before or after the map took the connection. Once in the map,
        // it must go through close so that its other entries go too; before that only the bare
        // descriptor exists.
        const auto it = _conns.find(id);
        if (it != _conns.end())
            close(*it->second);
        else
            ::close(fd);
    }
}

// Skips the system call when the mask is unchanged. A failure throws, and the caller's guard
// closes the connection.
void Loop::watch(Conn& c, std::uint32_t events) {
    if (c.events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    if (::epoll_ctl(_epoll, EPOLL_CTL_MOD, c.fd, &ev) != 0) throw std::system_error(errno, std::generic_category());
    c.events = events;
}

void Loop::setPhase(Conn& c, Phase phase, Clock::time_point deadline, std::uint32_t events) {
    if (c.phase == Phase::Reading && phase != Phase::Reading) _reading.erase(c.id);
    c.phase = phase;
    // The old key must go before c.deadline is overwritten, or a stale entry would stay behind and
    // run() would look up an id that may be gone. On the first call there is nothing to erase.
    _deadlines.erase({c.deadline, c.id});
    c.deadline = deadline;
    _deadlines.insert({deadline, c.id});
    // Last because it may throw: by now the sets agree with `c`, so close can remove everything.
    watch(c, events);
}

void Loop::close(Conn& c) {
    // Both sets are cleaned while `c` still exists; the erase from _conns at the end destroys it.
    _deadlines.erase({c.deadline, c.id});
    _reading.erase(c.id);
    ::close(c.fd);  // also takes it out of the epoll set
    _conns.erase(c.id);
}

void Loop::onEvent(Conn& c, std::uint32_t events) {
    switch (c.phase) {
        // The mask is not consulted: a hang-up or error shows in the result of recv or send.
        case Phase::Reading: readRequest(c); break;
        case Phase::Waiting:
            // The peer is gone: there is nobody left to answer.
            if (events & (EPOLLHUP | EPOLLERR)) close(c);
            break;
        case Phase::Writing: writeSome(c); break;
        case Phase::Stalled:
        case Phase::Draining: readAndDrop(c); break;
    }
}

void Loop::readRequest(Conn& c) {
    RequestReader& r = *c.reader;
    while (r.state() == RequestReader::State::Incomplete) {
        // While no more than maxBytes are held, room() is at least 1, so a result of 0 means the
        // peer closed and not that the buffer had no space. The one byte beyond the limit lets the
        // reader notice an oversized request.
        const ssize_t n = ::recv(c.fd, _buf.data(), std::min(_buf.size(), r.room()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            close(c);  // gone before its request was whole
            return;
        }
        r.take(_buf.data(), static_cast<size_t>(n));
        // Sent at most once, and only while the body is still outstanding.
        if (r.state() == RequestReader::State::Incomplete && r.expectsContinue() && !c.continueSent) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t sent = ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
            c.continueSent = true;
        }
    }
    if (r.state() == RequestReader::State::Complete) {
        respond(c);
        return;
    }
    // Refused: the peer may still be sending what was refused.
    c.linger = true;
    // The reply is built before start runs, which matters because start destroys the reader that
    // `r` and its reason live in.
    start(c, r.status() ? httpRefusal(r.status(), r.reason()) : _responder.clientFault(r.reason()));
}

void Loop::respond(Conn& c) {
    Reply reply = _responder.answer(_agent, c.reader->request(), c.continueSent);
    // The answer is ready, so the request's memory is released before any delay or slow send.
    c.reader.reset();
    if (reply.delayMs) {
        c.reply = std::move(reply);
        // The mask of 0 keeps further input from waking the loop during the delay. The delay is
        // read from c.reply because `reply` has been moved from.
        setPhase(c, Phase::Waiting, Clock::now() + milliseconds(c.reply.delayMs), 0);
        return;
    }
    start(c, std::move(reply));
}

// Acts on the kind of reply and ignores its delay, so a reply coming back from Waiting is not
// delayed twice. The connection may be gone on return.
void Loop::start(Conn& c, Reply reply) {
    c.reader.reset();
    switch (reply.kind) {
        case Reply::Close:
            ::shutdown(c.fd, SHUT_RDWR);
            close(c);
            return;
        case Reply::Stall:
            // Read and never answered, until the peer gives up.
            if (_stopping) {
                close(c);
                return;
            }
            setPhase(c, Phase::Stalled, Clock::now() + kStallFor, EPOLLIN);
            return;
        case Reply::Send: break;
    }
    c.reply = std::move(reply);
    c.sent = 0;
    // The deadline covers sending the whole reply and is not renewed by progress. The mask is 0
    // because a write is tried right away; EPOLLOUT is asked for only once the socket is full.
    setPhase(c, Phase::Writing, requestDeadline(), 0);
    writeSome(c);
}

// Sends until the reply is done or the socket is full, picking the source from c.sent. With a head
// of 200 bytes and a fill of 1000000, offset 200 offers 262144 fill bytes, offset 786632 the last
// 213568, and offset 1000200 starts the tail at 0.
void Loop::writeSome(Conn& c) {
    // The padding of a big reply comes from here, not from memory of its size.
    static const std::string kFill(256 * 1024, 'x');
    const Reply& r = c.reply;
    while (c.sent < r.size()) {
        const char* p;
        size_t len;
        if (c.sent < r.head.size()) {
            p = r.head.data() + c.sent;
            len = r.head.size() - c.sent;
        } else if (c.sent < r.head.size() + r.fill) {
            p = kFill.data();
            len = static_cast<size_t>(std::min<std::uint64_t>(kFill.size(), r.head.size() + r.fill - c.sent));
        } else {
            const size_t at = static_cast<size_t>(c.sent - r.head.size() - r.fill);
            p = r.tail.data() + at;
            len = r.tail.size() - at;
        }
        const ssize_t n = ::send(c.fd, p, len, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // c.sent keeps the place, and the next writable event resumes from there.
            watch(c, EPOLLOUT);
            return;
        }
        close(c);
        return;
    }
    finishWriting(c);
}

void Loop::finishWriting(Conn& c) {
    // Frees the reply before the connection possibly lingers.
    c.reply = Reply();
    // Closing with unread bytes would reset the connection, and the peer
    // could lose the answer: those are read first.
    char b;
    // Looks without consuming: positive means unread input, 0 that the peer has closed, negative
    // that nothing is there now or the socket failed.
    const ssize_t pending = ::recv(c.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (_stopping || (!c.linger && pending <= 0)) {
        close(c);
        return;
    }
    ::shutdown(c.fd, SHUT_WR);
    // The write side is already shut, so the peer sees the end of the answer while its remaining
    // bytes are read.
    setPhase(c, Phase::Draining, Clock::now() + kLinger, EPOLLIN);
}

// Returns when nothing is left to read for now and closes on end of stream or error. Input does
// not extend the deadline, so expire still ends a peer that keeps sending at intervals.
void Loop::readAndDrop(Conn& c) {
    for (;;) {
        const ssize_t n = ::recv(c.fd, _buf.data(), _buf.size(), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close(c);
        return;
    }
}

void Loop::expire(Conn& c) {
    switch (c.phase) {
        case Phase::Reading: {
            // Too slow: told so, if the peer still listens, and dropped.
            const Reply r = httpRefusal(
                408, "the request did not arrive within " + std::to_string(_options.requestTimeoutMs) + " ms");
            // One attempt that does not block; whatever the socket does not take is lost with the
            // close.
            [[maybe_unused]] const ssize_t n = ::send(c.fd, r.head.data(), r.head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(c);
            return;
        }
        // For Waiting the deadline is the end of the intended delay, not a timeout.
        case Phase::Waiting: start(c, std::move(c.reply)); return;
        case Phase::Stalled:
        case Phase::Writing:
        case Phase::Draining: close(c); return;
    }
}

void Loop::stopAll() {
    // From here on start closes instead of stalling and finishWriting closes instead of draining,
    // so no connection enters a phase that outlasts the grace period.
    _stopping = true;
    // The stopper stays readable: watched during the grace period, it would
    // wake every wait at once.
    ::epoll_ctl(_epoll, EPOLL_CTL_DEL, _stop.fd(), nullptr);
    ::close(_listener);
    // Keeps the destructor from closing the same number a second time.
    _listener = -1;
    // Answers that are due go out at once; nothing else is waited for.
    std::vector<std::uint64_t> ids;
    // The ids are copied first because the loop below erases from _conns as it goes.
    for (const auto& [id, c] : _conns) ids.push_back(id);
    for (const std::uint64_t id : ids) {
        const auto it = _conns.find(id);
        if (it == _conns.end()) continue;
        Conn& c = *it->second;
        if (c.phase == Phase::Waiting)
            guarded(c, [&] { start(c, std::move(c.reply)); });
        else if (c.phase != Phase::Writing)
            close(c);
    }
    // Only connections in Writing are left at this point, which is why any event below can go
    // straight to writeSome.
    const auto until = Clock::now() + kStopGrace;
    epoll_event events[128];
    while (!_conns.empty() && Clock::now() < until) {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        const int n = ::epoll_wait(_epoll, events, 128, static_cast<int>(std::max<long long>(left, 0)));
        for (int i = 0; i < n; ++i) {
            const auto it = _conns.find(events[i].data.u64);
            if (it == _conns.end()) continue;
            Conn& c = *it->second;
            guarded(c, [&] { writeSome(c); });
        }
    }
    while (!_conns.empty()) close(*_conns.begin()->second);
}

}  // namespace

// Blocks the calling thread until the stop, then returns 0; a failed setup returns 1 with `error`
// filled in. onReady gets the real port once the socket is listening but before the loop runs, so
// peers connecting in between wait in the kernel's queue.
int serve(SimAgent& agent, const ServerOptions& options, Stopper& stop,
          const std::function<void(unsigned short)>& onReady, std::string& error) {
    try {
        Loop loop(agent, options, stop);
        unsigned short port = 0;
        if (!loop.listen(error, port)) return 1;
        onReady(port);
        loop.run();
        return 0;
    } catch (const std::exception& e) {
        // Only setting up can end here (the loop keeps its failures to the
        // connection they happen on).
        error = std::string("cannot serve: ") + e.what();
        return 1;
    }
}

}  // namespace sim
