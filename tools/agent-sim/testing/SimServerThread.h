// The simulated agent's server in-process, on a loopback port chosen by the
// system and a thread of its own: for tests that reach a SimAgent through
// the real agent client.
#pragma once

#include "SimServer.h"
#include "agtsvc_client.h"

#include <future>
#include <string>
#include <thread>

class SimServerThread {
public:
    // Returns once the server listens, or has given up: port() is 0 then.
    explicit SimServerThread(sim::SimAgent& agent, sim::ServerOptions options = withAnyPort()) : _options(options) {
        // The runtime's one-time set-up must happen before threads race for it.
        struct soap s;
        soap_init(&s);
        soap_done(&s);
        auto bound = _ready.get_future();
        _thread = std::thread([this, &agent] {
            bool listening = false;
            _status = sim::serve(
                agent, _options, _stopper,
                [&](unsigned short port) {
                    listening = true;
                    _ready.set_value(port);
                },
                _error);
            if (!listening) _ready.set_value(0);
        });
        _port = bound.get();
    }
    ~SimServerThread() { stop(); }
    SimServerThread(const SimServerThread&) = delete;
    SimServerThread& operator=(const SimServerThread&) = delete;

    // The defaults, on a port of the system's choosing.
    static sim::ServerOptions withAnyPort() {
        sim::ServerOptions o;
        o.port = 0;
        return o;
    }

    unsigned short port() const { return _port; }

    // Stops the server; then serve's status (0: it listened and stopped
    // cleanly) whenever asked again.
    int stop() {
        _stopper.stop();
        if (_thread.joinable()) _thread.join();
        return _status;
    }
    const std::string& error() const { return _error; }

private:
    sim::ServerOptions _options;
    sim::Stopper _stopper;
    int _status = -1;
    std::string _error;
    unsigned short _port = 0;
    std::promise<unsigned short> _ready;
    std::thread _thread;
};
