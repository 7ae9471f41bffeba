#include "agtsvc_transport.h"

#include "agtsvc_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace agtsvc {

namespace {

// A time-out of the context as the socket options take it: seconds when
// positive, microseconds when negative, none when 0.
timeval interval(int t) {
    timeval tv{};
    if (t > 0) {
        tv.tv_sec = t;
    } else if (t < 0) {
        tv.tv_sec = -(t / 1000000);
        tv.tv_usec = -(t % 1000000);
    }
    return tv;
}

// The same for poll: milliseconds, rounded up; -1 (no limit) for 0.
int milliseconds(int t) {
    if (t > 0) return t * 1000;
    if (t < 0) return static_cast<int>((-static_cast<long long>(t) + 999) / 1000);
    return -1;
}

bool setTimeout(int fd, int option, int t) {
    const timeval tv = interval(t);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool resolve(const char* host, int port, sockaddr_in& to) {
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host, &to.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    to.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

int connectFailed(struct soap* soap, int fd, int err) {
    if (fd >= 0) ::close(fd);
    soap->errnum = err;
    soap->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
}

using Clock = std::chrono::steady_clock;

// A connection of a context, from the socket's opening to its close. It is
// made as the first bytes go, so that the request is written before it
// exists: a peer that accepts and then waits for the request sleeps once
// more, and pays a wake-up, when the request comes even a few microseconds
// after the connection (measured on loopback: +20 us for a 5 us gap).
// Contexts are used by one thread at a time, and the runtime calls the
// transport on it.
struct Connection {
    struct soap* soap;
    int fd;
    sockaddr_in to;
    bool connected;
    Clock::time_point deadline;  // of the whole exchange; max() for none
};
thread_local std::vector<Connection> connections;

Connection* connectionOf(struct soap* soap) {
    for (auto& c : connections)
        if (c.soap == soap && c.fd == soap->socket) return &c;
    return nullptr;
}

void forget(struct soap* soap) {
    connections.erase(
        std::remove_if(connections.begin(), connections.end(), [&](const Connection& c) { return c.soap == soap; }),
        connections.end());
}

// The end of the whole exchange by transfer_timeout, counted from now.
Clock::time_point exchangeDeadline(int t) {
    if (t > 0) return Clock::now() + std::chrono::seconds(t);
    if (t < 0) return Clock::now() + std::chrono::microseconds(-static_cast<long long>(t));
    return Clock::time_point::max();
}

SOAP_SOCKET openSocket(struct soap* soap, const char* endpoint, const char* host, int port) {
    soap->error = SOAP_OK;
    forget(soap);
    const Clock::time_point deadline = exchangeDeadline(soap->transfer_timeout);
    sockaddr_in to;
    if (std::strncmp(endpoint, "http:", 5) != 0 || !resolve(host, port, to)) return connectFailed(soap, -1, EINVAL);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return connectFailed(soap, fd, errno);
    // The socket buffers as the runtime's transport sets them (sndbuf and
    // rcvbuf when positive, before connecting so that the window scale
    // follows), and a failure to set one fails the connection as there.
    int one = 1;
    if ((soap->sndbuf > 0 && ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &soap->sndbuf, sizeof soap->sndbuf) != 0) ||
        (soap->rcvbuf > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &soap->rcvbuf, sizeof soap->rcvbuf) != 0) ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        !setTimeout(fd, SO_SNDTIMEO, soap->connect_timeout))
        return connectFailed(soap, fd, errno);
    connections.push_back(Connection{soap, fd, to, false, deadline});
    return fd;
}

// connect() waits no longer than SO_SNDTIMEO, set to the connect time-out.
// A signal during the wait leaves the connection going on; it is then
// awaited for the same bound. A failure is the runtime's connect failure
// (SOAP_TCP_ERROR), as if the connection had been made when the socket was
// opened; the runtime closes the socket.
int connectNow(struct soap* soap, const sockaddr_in& to) {
    const int fd = soap->socket;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINTR) {
            soap->errnum = errno;
            return SOAP_TCP_ERROR;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, milliseconds(soap->connect_timeout)) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
            soap->errnum = err ? err : ETIMEDOUT;
            return SOAP_TCP_ERROR;
        }
    }
    if (!setTimeout(fd, SO_RCVTIMEO, soap->recv_timeout)) {
        soap->errnum = errno;
        return SOAP_TCP_ERROR;
    }
    return SOAP_OK;
}

// Waits until `fd` is writable, until `until` at most, signals or not.
// False when the time ran out.
bool writableUntil(int fd, Clock::time_point until) {
    for (;;) {
        int wait = -1;
        if (until != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            wait = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, wait);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// A send may stall for send_timeout, counted from the moment it could not
// go on, as the runtime's own transport counts it: sends do not wait, and
// poll waits for room, no longer than the exchange's deadline either.
// (SO_SNDTIMEO restarted with every send() that had moved a few KB: against
// a peer that never read, a 30 MB request failed after 6 s instead of 2.)
// The room poll reports is the kernel's "writable", a third of the buffer,
// so a trickle of acknowledgements does not keep a stalled send going.
int sendAll(struct soap* soap, const char* s, size_t n) {
    Connection* c = connectionOf(soap);
    if (c && !c->connected) {
        c->connected = true;
        if (const int rc = connectNow(soap, c->to)) return rc;
    }
    const Clock::time_point deadline = c ? c->deadline : Clock::time_point::max();
    while (n) {
        const ssize_t sent = ::send(soap->socket, s, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            s += sent;
            n -= static_cast<size_t>(sent);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            soap->errnum = errno;
            return SOAP_EOF;
        }
        const int ms = milliseconds(soap->send_timeout);
        const Clock::time_point stall =
            ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
        if (!writableUntil(soap->socket, std::min(stall, deadline))) {
            soap->errnum = EAGAIN;
            return SOAP_EOF;
        }
    }
    return SOAP_OK;
}

// A receive that stalls past SO_RCVTIMEO fails with EAGAIN: the receive
// time-out, an end of input for the runtime like the peer's close. The
// exchange's deadline ends it the same way: within the last receive
// time-out before it, SO_RCVTIMEO is what is left (a system call more per
// receive, and only there), and past it nothing more is read.
size_t receiveSome(struct soap* soap, char* s, size_t n) {
    const Connection* c = connectionOf(soap);
    for (;;) {
        if (c && c->deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::microseconds>(c->deadline - Clock::now()).count();
            const int ms = milliseconds(soap->recv_timeout);
            if (left <= 0) {
                soap->errnum = ETIMEDOUT;
                return 0;
            }
            if ((ms < 0 || left < 1000LL * ms) && left <= INT_MAX &&
                !setTimeout(soap->socket, SO_RCVTIMEO, -static_cast<int>(left))) {
                soap->errnum = errno;
                return 0;
            }
        }
        const ssize_t got = ::recv(soap->socket, s, n, 0);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) {
            soap->errnum = errno;
            return 0;
        }
    }
}

int closeSocket(struct soap* soap) {
    forget(soap);
    if (soap_valid_socket(soap->socket)) ::close(soap->socket);
    soap->socket = SOAP_INVALID_SOCKET;
    return SOAP_OK;
}

}  // namespace

void useSocketTimeouts(struct soap* soap) {
    soap->fopen = openSocket;
    soap->fsend = sendAll;
    soap->frecv = receiveSome;
    soap->fclose = closeSocket;
}

}  // namespace agtsvc
