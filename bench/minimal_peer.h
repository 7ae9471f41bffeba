// The shortest road a loopback HTTP peer can take, for floors: one thread
// blocked in accept, the request read to its Content-Length, the canned
// answer in one send, the connection closed by the peer first (as
// vok-agent-sim closes its side). Nothing is recorded, copied or polled for.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "raw_server.h"

namespace bench {

class MinimalPeer {
public:
    explicit MinimalPeer(std::string response) : _response(std::move(response)) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback::address(0);
        socklen_t len = sizeof a;
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 128) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        _port = ntohs(a.sin_port);
        _thread = std::thread([this] { run(); });
    }
    ~MinimalPeer() {
        // Wakes the blocked accept (it fails with EINVAL from now on).
        ::shutdown(_fd, SHUT_RDWR);
        _thread.join();
        ::close(_fd);
    }
    MinimalPeer(const MinimalPeer&) = delete;
    MinimalPeer& operator=(const MinimalPeer&) = delete;

    unsigned short port() const { return _port; }

private:
    void run() {
        std::string in;
        for (;;) {
            const int c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            if (loopback::readToLength(c, in)) ::send(c, _response.data(), _response.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    const std::string _response;
    int _fd = -1;
    unsigned short _port = 0;
    std::thread _thread;
};

}  // namespace bench
