// The generated gSOAP server skeleton on a loopback port chosen by the
// system, serving one request per connection on its own thread. The test
// program provides the agtsvc__<operation> functions it dispatches to.
#pragma once

#include "agtsvc_client.h"
#include "agtsvc_serving.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

// Runs the generated dispatcher on one background thread. The constructor binds before that thread
// starts, so port() and url() hold as soon as the object exists. From then on the thread alone
// uses the soap context, until the destructor sets the stop flag and joins it; only then may the
// context be torn down. What a request allocated is freed before the next accept.
class GenServer {
public:
    GenServer() {
        soap_init(&_soap);
        _soap.imode = _soap.omode = _soap.mode = SOAP_C_UTFSTRING;
        agtsvc::matchChildrenByLocalName(&_soap);
        _soap.bind_flags = SO_REUSEADDR;
        // A negative gSOAP time-out counts microseconds: accept gives up after 20 ms, so an idle
        // run() soon sees the stop flag.
        _soap.accept_timeout = -20000;
        _soap.recv_timeout = 3;
        _soap.send_timeout = 3;
        if (!soap_valid_socket(soap_bind(&_soap, "127.0.0.1", 0, 16))) std::abort();
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(_soap.master, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        _thread = std::thread([this] { run(); });
    }
    ~GenServer() {
        _stop = true;
        _thread.join();
        soap_destroy(&_soap);
        soap_end(&_soap);
        soap_done(&_soap);
    }
    GenServer(const GenServer&) = delete;
    GenServer& operator=(const GenServer&) = delete;

    unsigned short port() const { return _port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/VOKAGTSVC/req.cgi"; }

private:
    void run() {
        while (!_stop) {
            if (!soap_valid_socket(soap_accept(&_soap))) continue;
            soap_serve(&_soap);
            soap_destroy(&_soap);
            soap_end(&_soap);
        }
    }

    struct soap _soap;
    unsigned short _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};
