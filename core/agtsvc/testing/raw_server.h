// A loopback HTTP peer for tests: listens on 127.0.0.1 with a port chosen by
// the system, records every request byte for byte and answers each with the
// canned bytes it was given (or stalls, or trickles them, for time-out
// tests). Also the client
// side of such an exchange by the shortest road, the floor of benchmarks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

// Where an HTTP message begun in `in` ends: its head, then Content-Length
// bytes (none without one); npos while the head is incomplete.
inline size_t messageEnd(const std::string& in) {
    const auto head = in.find("\r\n\r\n");
    if (head == std::string::npos) return std::string::npos;
    const auto cl = in.find("Content-Length: ");
    return head + 4 + (cl != std::string::npos && cl < head ? std::strtoul(in.c_str() + cl + 16, nullptr, 10) : 0);
}

// Reads one request: the head, then Content-Length bytes (or until the peer
// closes, `stop` is set or five seconds pass).
inline std::string readRequest(int c, const std::atomic<bool>& stop) {
    std::string in;
    char buf[65536];
    size_t need = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        if (need != std::string::npos && in.size() >= need) break;
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        if (need == std::string::npos) need = messageEnd(in);
    }
    return in;
}

// Reads a reply into `in` up to the end its head announces, as the agent
// channel does, not to the peer's close. False when the peer closed or the
// receive failed first.
inline bool readToLength(int fd, std::string& in) {
    char buf[65536];
    in.clear();
    size_t need = std::string::npos;
    while (need == std::string::npos || in.size() < need) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        if (need == std::string::npos) need = messageEnd(in);
    }
    return true;
}

// Sends all of `out`, then lets the client read to the end before the socket goes away.
inline void answer(int c, const std::string& out) {
    for (size_t off = 0; off < out.size();) {
        ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    char b[4096];
    pollfd p{c, POLLIN, 0};
    while (::poll(&p, 1, 1000) > 0 && ::recv(c, b, sizeof b, 0) > 0) {}
}

// 127.0.0.1:`port`.
inline sockaddr_in address(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A client socket whose segments go out at once, as on the agent channel's own.
inline int clientSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One exchange the shortest way a client can make it: a new connection, the
// request, then everything up to the peer's close into `reply`. False when
// the connection or the sending failed.
inline bool exchange(const sockaddr_in& to, const std::string& request, std::string& reply) {
    reply.clear();
    const int fd = clientSocket();
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    char buf[65536];
    if (sent)
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return sent;
}

// Listens on 127.0.0.1 with a port chosen by the system and hands each
// accepted connection to `serve` on one of `workers` threads. Declare it as
// the owner's last member, so its threads stop before the owner's state goes.
class Listener {
public:
    using Serve = std::function<void(int connection)>;

    explicit Listener(Serve serve, int workers = 1) : _serve(std::move(serve)) {
        // Non-blocking: with several workers polling one socket, the ones
        // that lose the race for a connection must not block in accept.
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = address(0);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 128) != 0) std::abort();
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        for (int i = 0; i < workers; ++i) _threads.emplace_back([this] { run(); });
    }

    ~Listener() {
        _stop = true;
        for (auto& t : _threads) t.join();
        ::close(_fd);
    }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    unsigned short port() const { return _port; }
    const std::atomic<bool>& stopping() const { return _stop; }

private:
    void run() {
        while (!_stop) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(_fd, nullptr, nullptr);
            if (c < 0) continue;  // another worker took it
            _serve(c);
            ::close(c);
        }
    }

    Serve _serve;
    int _fd = -1;
    unsigned short _port = 0;
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

// Listens on 127.0.0.1 with a port chosen by the system and a queue of
// connections that is full: a connection to it never completes, as when a
// peer has stopped accepting.
class FullListener {
public:
    FullListener() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = address(0);
        // A backlog of 0 holds one connection: full once that one is made.
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 0) != 0) std::abort();
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        _filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(_filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{_filler, POLLOUT, 0};
        if (::poll(&p, 1, 5000) != 1) std::abort();
    }
    ~FullListener() {
        ::close(_filler);
        ::close(_fd);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    unsigned short port() const { return _port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/VOKAGTSVC/req.cgi"; }

private:
    int _fd = -1;
    int _filler = -1;
    unsigned short _port = 0;
};

}  // namespace loopback

class RawServer {
public:
    // Trickle: the answer a few bytes at a time (setTrickle), until it is
    // out or the client goes.
    enum class Mode { Answer, Stall, Trickle };

    explicit RawServer(std::string response = {}, Mode mode = Mode::Answer)
        : _response(std::move(response)), _mode(mode), _listener([this](int c) { serve(c); }) {}

    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    unsigned short port() const { return _listener.port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/VOKAGTSVC/req.cgi"; }

    void setResponse(std::string response) {
        std::lock_guard<std::mutex> lock(_mutex);
        _response = std::move(response);
    }

    // In Trickle mode, `bytes` every `every` (one byte a second unless set).
    void setTrickle(size_t bytes, std::chrono::milliseconds every) {
        std::lock_guard<std::mutex> lock(_mutex);
        _trickleBytes = bytes;
        _trickleEvery = every;
    }

    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _requests;
    }

    // The last request, after waiting briefly for it to be recorded.
    std::string lastRequest() const {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (!_requests.empty()) return _requests.back();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }

    // Bytes of `request` after the head's empty line.
    static std::string body(const std::string& request) {
        auto p = request.find("\r\n\r\n");
        return p == std::string::npos ? std::string() : request.substr(p + 4);
    }

private:
    void serve(int c) {
        const auto& stop = _listener.stopping();
        std::string request = loopback::readRequest(c, stop);
        std::string response;
        size_t trickleBytes;
        std::chrono::milliseconds trickleEvery;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _requests.push_back(request);
            response = _response;
            trickleBytes = _trickleBytes;
            trickleEvery = _trickleEvery;
        }
        if (_mode == Mode::Trickle) {
            for (size_t off = 0; off < response.size() && !stop; off += trickleBytes) {
                const auto next = std::chrono::steady_clock::now() + trickleEvery;
                for (auto now = std::chrono::steady_clock::now(); now < next && !stop;
                     now = std::chrono::steady_clock::now()) {
                    pollfd p{c, POLLIN, 0};
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
                    char b;
                    // The client gave up: nothing more to trickle.
                    if (::poll(&p, 1, static_cast<int>(std::min<long long>(ms + 1, 20))) > 0 &&
                        ::recv(c, &b, 1, 0) <= 0)
                        return;
                }
                const std::string piece = response.substr(off, trickleBytes);
                if (::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) return;
            }
            loopback::answer(c, {});
            return;
        }
        if (_mode == Mode::Stall) {
            while (!stop) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    char b;
                    if (::recv(c, &b, 1, 0) <= 0) return;  // the client gave up
                }
            }
            return;
        }
        loopback::answer(c, response);
    }

    std::string _response;
    Mode _mode;
    size_t _trickleBytes = 1;
    std::chrono::milliseconds _trickleEvery{1000};
    mutable std::mutex _mutex;
    std::vector<std::string> _requests;
    loopback::Listener _listener;
};

// An HTTP 200 response carrying `body` with a correct Content-Length.
inline std::string httpOk(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A SOAP 1.1 envelope around `inner`, declaring SOAP-ENV, xsi and agtsvc.
inline std::string envelope(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:agtsvc=\"urn:agtsvc\">"
           "<SOAP-ENV:Body>" +
           inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}
