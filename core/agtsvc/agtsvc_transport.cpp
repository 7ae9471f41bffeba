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

// A socket opened and not yet connected: the connection is made as the
// first bytes go, so that the request is written before it exists. A peer
// that accepts and then waits for the request sleeps once more, and pays a
// wake-up, when the request comes even a few microseconds after the
// connection (measured on loopback: +20 us for a 5 us gap). Contexts are
// used by one thread at a time, and the runtime calls the transport on it.
struct Pending {
    struct soap* soap;
    int fd;
    sockaddr_in to;
};
thread_local std::vector<Pending> pending;

std::vector<Pending>::iterator pendingOf(struct soap* soap) {
    return std::find_if(pending.begin(), pending.end(),
                        [&](const Pending& p) { return p.soap == soap && p.fd == soap->socket; });
}

void forget(struct soap* soap) {
    pending.erase(std::remove_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.soap == soap; }),
                  pending.end());
}

SOAP_SOCKET openSocket(struct soap* soap, const char* endpoint, const char* host, int port) {
    soap->error = SOAP_OK;
    forget(soap);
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
    pending.push_back(Pending{soap, fd, to});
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

// Waits until `fd` is writable, at most `timeout` (the context's form) from
// now, signals or not. False when the time ran out.
bool writableWithin(int fd, int timeout) {
    using Clock = std::chrono::steady_clock;
    const int ms = milliseconds(timeout);
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (int wait = ms;;) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, wait);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
        if (ms < 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        wait = static_cast<int>(left);
    }
}

// A send may stall for send_timeout, counted from the moment it could not
// go on, as the runtime's own transport counts it: sends do not wait, and
// poll waits for room. (SO_SNDTIMEO restarted with every send() that had
// moved a few KB: against a peer that never read, a 30 MB request failed
// after 6 s instead of 2.) The room poll reports is the kernel's "writable",
// a third of the buffer, so a trickle of acknowledgements does not keep a
// stalled send going.
int sendAll(struct soap* soap, const char* s, size_t n) {
    const auto p = pendingOf(soap);
    if (p != pending.end()) {
        const sockaddr_in to = p->to;
        pending.erase(p);
        if (const int rc = connectNow(soap, to)) return rc;
    }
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
        if (!writableWithin(soap->socket, soap->send_timeout)) {
            soap->errnum = EAGAIN;
            return SOAP_EOF;
        }
    }
    return SOAP_OK;
}

// A receive that stalls past SO_RCVTIMEO fails with EAGAIN: the receive
// time-out, an end of input for the runtime like the peer's close.
size_t receiveSome(struct soap* soap, char* s, size_t n) {
    for (;;) {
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
