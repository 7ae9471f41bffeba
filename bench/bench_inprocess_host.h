// The extension's host connection in one process: a socket pair whose one
// end is the extension's HostConnection on the main run loop, serving a
// FinderSync, and whose other end a thread of the benchmark drives as the
// host. The main thread runs the run loop meanwhile, as the extension's
// main does.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FinderSync.h"
#include "platform/HostConnection.h"
#include "hostproto/Codec.h"
#include "hostproto/LineBuffer.h"
#include "vok/testing/ItemTree.h"

namespace bench {

class InProcessHost {
public:
    // A new extension with no badge sent yet, its log lines dropped.
    InProcessHost() {
        platform::setLogCapture([](const std::string&) {});
        FIFinderSyncController::defaultController().reset();
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        _host = fds[1];
        _connection = std::make_unique<platform::HostConnection>(fds[0]);
        _connection->open(RunLoop::main());
        extension = std::make_unique<FinderSync>();
        _connection->setPrincipal(extension.get());
    }
    ~InProcessHost() {
        _connection->setPrincipal(nullptr);
        extension.reset();
        _connection->close();
        ::close(_host);
        RunLoop::main().reset();
        platform::setLogCapture(nullptr);
    }
    InProcessHost(const InProcessHost&) = delete;
    InProcessHost& operator=(const InProcessHost&) = delete;

    // Runs `hostWork` on a thread of its own while the main run loop serves
    // the extension, until the work is over; `eachPass` runs on the main
    // thread between two passes of the loop. Returns the work's seconds.
    template <typename F, typename G>
    double serve(F hostWork, G eachPass) {
        std::atomic<bool> over{false};
        double seconds = 0;
        std::thread host([&] {
            const auto t0 = std::chrono::steady_clock::now();
            hostWork();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            over = true;
            dispatch_async(dispatch_get_main_queue(), [] {});  // wakes the loop
        });
        while (!over) {
            RunLoop::main().runOnce(0.05);
            eachPass();
        }
        host.join();
        return seconds;
    }
    template <typename F>
    double serve(F hostWork) {
        return serve(hostWork, [] {});
    }

    // Host side. Sends all of `lines` while reading, until `answers` calls
    // have been answered.
    void pipeline(const std::string& lines, size_t answers) {
        std::thread writer([&] {
            for (size_t off = 0; off < lines.size();) {
                const ssize_t n = ::send(_host, lines.data() + off, lines.size() - off, MSG_NOSIGNAL);
                if (n <= 0) return;
                off += static_cast<size_t>(n);
            }
        });
        for (size_t got = 0; got < answers;) {
            const auto message = next();
            if (!message) break;
            got += isAnswer(*message);
        }
        writer.join();
    }

    // Host side. One call, answered; its seconds.
    double roundTrip(platform::HostCall call) {
        call.id = ++_lastId;
        const std::string line = hostproto::encodeHostCall(call);
        const auto t0 = std::chrono::steady_clock::now();
        if (::send(_host, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("host: send");
        for (;;) {
            const auto message = next();
            if (!message) throw std::runtime_error("host: the extension went away");
            if (isAnswer(*message) && message->id == call.id) break;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    std::unique_ptr<FinderSync> extension;

private:
    static bool isAnswer(const platform::ExtensionMessage& m) {
        using Type = platform::ExtensionMessage::Type;
        return m.type == Type::Done || m.type == Type::Error || m.type == Type::Menu || m.type == Type::Toolbar;
    }

    // The extension's next line, or none when it went away (or stayed
    // silent for a minute).
    std::optional<platform::ExtensionMessage> next() {
        std::string line;
        for (;;) {
            const auto r = _lines.next(line);
            if (r == hostproto::LineBuffer::Result::Line) {
                platform::ExtensionMessage m;
                hostproto::DecodeError error;
                if (hostproto::decodeExtensionMessage(line, m, error)) return m;
                continue;
            }
            pollfd p{_host, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) return std::nullopt;
            char buf[65536];
            const ssize_t n = ::read(_host, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            _lines.append(buf, static_cast<size_t>(n));
        }
    }

    int _host = -1;
    long long _lastId = 0;
    hostproto::LineBuffer _lines;
    std::unique_ptr<platform::HostConnection> _connection;
};

// A new extension shown the first `files` items of `tree` by its host, as
// Finder shows a folder: each folder observed, then a badge request per
// file, all sent at once. Returns the seconds until every call was answered;
// `remembered` gets the files the extension remembers then (one per answer
// of the agent's). `after`, if given, runs with the same extension next.
inline double showTree(const vok::testing::ItemTree& tree, size_t files, size_t& remembered,
                       const std::function<void(InProcessHost&)>& after = nullptr) {
    const size_t folders =
        (files + vok::testing::ItemTree::kItemsPerFolder - 1) / vok::testing::ItemTree::kItemsPerFolder;
    std::string lines;
    platform::HostCall call;
    call.type = platform::HostCall::Type::BeginObserving;
    for (size_t i = 0; i < folders; ++i) {
        call.id = static_cast<long long>(i);
        call.path = tree.folders.at(i);
        lines += hostproto::encodeHostCall(call);
    }
    call.type = platform::HostCall::Type::RequestBadge;
    for (size_t i = 0; i < files; ++i) {
        call.id = static_cast<long long>(folders + i);
        call.path = tree.items.at(i);
        lines += hostproto::encodeHostCall(call);
    }
    InProcessHost host;
    const double seconds = host.serve([&] { host.pipeline(lines, folders + files); });
    // The host's requests are sent: what `after` measures is the extension's.
    std::string().swap(lines);
    remembered = 0;
    for (const auto& [folder, entries] : host.extension->refreshMgr->observedFilesByFolder)
        remembered += entries.size();
    if (after) after(host);
    return seconds;
}

// Value at the given fraction (0..1) of the sorted values.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace bench
