// Socket I/O of the host core.
#include "vokhost/ExtensionChannel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vokhost/HostCore.h"

namespace vokhost {

// Carries the byte stream between the host and the extension over one non-blocking socket, driven
// by the GLib main loop. Arriving bytes are split into lines and handed to the handler one by one,
// while outgoing lines gather in a string that a write watch drains as the socket takes them. A
// caller that cannot return to the loop gets one round of both from serve(). The loop's callbacks
// reach the channel through the anchor, whose pointer is nulled on destruction.
struct ExtensionChannel::Anchor {
    ExtensionChannel* self;
};

namespace {
// Read per turn of the loop at most, so a flood does not starve the window.
constexpr size_t kReadPerTurn = 64u << 10;
// Bytes already written are dropped from the front of the queue past this.
constexpr size_t kWrittenKept = 1u << 20;
}  // namespace

ExtensionChannel::ExtensionChannel(const HostOptions& options, std::function<void(const std::string&)> say,
                                   Handler handler)
    : _opt(options),
      _say(std::move(say)),
      _handler(std::move(handler)),
      _anchor(std::make_shared<Anchor>(Anchor{this})) {}

ExtensionChannel::~ExtensionChannel() {
    close();
    _anchor->self = nullptr;
}

// Takes ownership of `fd`, which close() later closes. The splitter is replaced so that half a
// line from the last connection cannot be joined to the first line of this one.
void ExtensionChannel::open(int fd) {
    close();
    _fd = fd;
    ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
    _lines = hostproto::LineBuffer();
    _linesRead = 0;
    _out.clear();
    _outSent = 0;
    _writeFailed = false;
    _readWatch = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, _fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer p) -> gboolean {
            // Removed by close() when that happens inside.
            if (auto* self = static_cast<Anchor*>(p)->self) self->readAvailable();
            return G_SOURCE_CONTINUE;
        },
        _anchor.get(), nullptr);
}

// Can be called repeatedly, and from inside a handler. The watches go before the descriptor, or
// the loop would poll a closed or reused number. Queued bytes are dropped unsent.
void ExtensionChannel::close() {
    for (guint* watch : {&_readWatch, &_writeWatch})
        if (*watch) {
            g_source_remove(*watch);
            *watch = 0;
        }
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    _out.clear();
    _outSent = 0;
}

bool ExtensionChannel::readAvailable() {
    char buf[65536];
    // The limit is checked between reads, so it can be overshot: two reads of 40000 bytes make
    // 80000 and then stop. What is left stays in the socket and wakes the watch again.
    for (size_t total = 0; _fd >= 0 && total < kReadPerTurn;) {
        const ssize_t n = ::recv(_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<size_t>(n);
            _lines.append(buf, static_cast<size_t>(n));
            std::string line;
            for (;;) {
                const auto r = _lines.next(line);
                if (r == hostproto::LineBuffer::Result::None) break;
                ++_linesRead;
                if (r == hostproto::LineBuffer::Result::TooLong)
                    _handler.tooLong();
                else
                    _handler.line(line);
                // A handler may have closed the connection.
                if (_fd < 0) return false;
            }
        } else if (n == 0) {
            // The handler has to call close() here and on a read error: only `_fd` turning
            // negative ends the loop, as `total` no longer grows.
            _handler.closed("the extension closed it");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            _handler.closed(std::string("read: ") + std::strerror(errno));
        }
    }
    return _fd >= 0;
}

// False means only that the backlog is over the limit: with a limit of 100 and 90 bytes unsent, a
// line of 20 gives false, though it is already queued. True does not promise delivery, since
// without a usable connection the line is dropped.
bool ExtensionChannel::send(const std::string& line) {
    if (_fd < 0 || _writeFailed) return true;
    _out += line;
    if (_out.size() - _outSent > _opt.maxQueuedBytes) return false;
    // Written once the loop turns, with all queued by then.
    if (!_writeWatch)
        _writeWatch = g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, _fd, G_IO_OUT,
            [](gint, GIOCondition, gpointer p) -> gboolean {
                ExtensionChannel* self = static_cast<Anchor*>(p)->self;
                if (!self->flush()) return G_SOURCE_CONTINUE;
                // Zeroed because the source removes itself by its return value, and close() must
                // not remove it a second time.
                self->_writeWatch = 0;
                return G_SOURCE_REMOVE;
            },
            _anchor.get(), nullptr);
    return true;
}

// True when nothing is left to wait for, which includes a failed write; false when the socket is
// full and the watch must stay.
bool ExtensionChannel::flush() {
    while (_outSent < _out.size()) {
        const ssize_t n = ::send(_fd, _out.data() + _outSent, _out.size() - _outSent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            _outSent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Erasing the front moves all the remaining bytes, so it waits until more than 1 MiB
            // has been sent; until then `_outSent` marks the place.
            if (_outSent > kWrittenKept) {
                _out.erase(0, _outSent);
                _outSent = 0;
            }
            return false;
        } else {
            // Not closed from here, in the middle of a caller's work: the
            // read side sees the end of the connection and closes it.
            _say(std::string("write: ") + std::strerror(errno));
            _writeFailed = true;
            break;
        }
    }
    _out.clear();
    _outSent = 0;
    return true;
}

void ExtensionChannel::serve(int ms) {
    if (_fd < 0) return;
    // POLLOUT is asked for only with bytes queued, as an idle socket is nearly always writable and
    // would end the wait at once.
    pollfd p{_fd, static_cast<short>(POLLIN | (hasQueued() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, ms) <= 0) return;
    if (p.revents & POLLOUT) flush();
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) readAvailable();
}

}  // namespace vokhost
