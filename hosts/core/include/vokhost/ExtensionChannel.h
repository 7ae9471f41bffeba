// The host's end of the extension's socket, read and written without
// blocking from fd watches of the file manager's main loop: lines out are
// queued and written as the socket takes them (thousands of requests in a
// few writes), lines in are split with the protocol's framing and handed
// over one at a time. A bounded wait (a menu asked as it opens) serves the
// socket directly.
#pragma once
#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include "hostproto/LineBuffer.h"

namespace vokhost {

struct HostOptions;

class ExtensionChannel {
public:
    struct Handler {
        std::function<void(const std::string& line)> line;
        std::function<void()> tooLong;  // a line past the size bound, dropped
        std::function<void(const std::string& why)> closed;
    };
    ExtensionChannel(const HostOptions& options, std::function<void(const std::string&)> say, Handler handler);
    ~ExtensionChannel();
    ExtensionChannel(const ExtensionChannel&) = delete;
    ExtensionChannel& operator=(const ExtensionChannel&) = delete;

    // Takes the host's end of a new connection.
    void open(int fd);
    void close();
    bool isOpen() const { return _fd >= 0; }
    // Queues a line; false when the extension does not read what was queued
    // (past HostOptions::maxQueuedBytes): nothing more is queued.
    bool send(const std::string& line);
    bool hasQueued() const { return _out.size() > _outSent; }
    // Waits up to `ms` for the socket and serves it once.
    void serve(int ms);
    // Lines read on this connection, good or bad.
    long long linesRead() const { return _linesRead; }

    struct Anchor;

private:
    bool readAvailable();
    bool flush();

    const HostOptions& _opt;
    std::function<void(const std::string&)> _say;
    Handler _handler;
    std::shared_ptr<Anchor> _anchor;
    int _fd = -1;
    guint _readWatch = 0;
    guint _writeWatch = 0;
    bool _writeFailed = false;
    hostproto::LineBuffer _lines;
    long long _linesRead = 0;
    std::string _out;  // bytes for the extension; those before _outSent went
    size_t _outSent = 0;
};

}  // namespace vokhost
