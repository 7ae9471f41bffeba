// The host side of one connection to the extension process: vok-finder plays
// Finder. It starts VOKFinderSync on one end of a socket pair (or waits for a
// running one on a UNIX socket), sends host calls, and keeps what the
// extension told it: badge registrations, badges, observed directories and
// alerts. Every wait has a deadline, so a silent or stuck extension never
// hangs the caller.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hostproto/Codec.h"
#include "hostproto/HostRecord.h"
#include "hostproto/LineBuffer.h"
#include "platform/Host.h"

namespace vokfinder {

using Registration = hostproto::HostRecord::Registration;

class ExtensionSession {
public:
    ExtensionSession() = default;
    ~ExtensionSession();
    ExtensionSession(const ExtensionSession&) = delete;
    ExtensionSession& operator=(const ExtensionSession&) = delete;

    // Starts `program` with the other end of a socket pair as its host
    // connection. Its standard output and error go to `logFile` (appended)
    // when given, else to this process's standard error when `showLog`,
    // else nowhere.
    bool start(const std::string& program, const std::string& logFile, bool showLog, std::string& error);
    // Waits, until `timeout` runs out, for an extension started elsewhere
    // with --host-socket `path`.
    bool listen(const std::string& path, double timeout, std::string& error);
    // Waits for the hello line, then for the extension to have finished its
    // start-up (a sync answered after it).
    bool handshake(double timeout, std::string& error);

    // Sends one call and waits for its reply; none when it did not come in
    // time or the extension went away. A late reply is dropped on arrival.
    std::optional<platform::ExtensionMessage> call(platform::HostCall call, double timeout);
    // Sends one call without waiting for its reply.
    long long send(platform::HostCall call);
    // Reads what arrives until `seconds` have passed, the extension goes
    // away or stopRequested() turns true. False when the extension went away.
    bool pump(double seconds);

    // Closes the connection (which ends the extension) and reaps a process
    // we started, stopping it if it lingers.
    void finish();
    bool connected() const { return _fd >= 0; }
    std::string lostReason() const { return _lostReason; }

    // What the extension told us, in the host record. The extension sends
    // each change once, so this is kept for the connection's life; badges of
    // any path, only while it is observed (the extension forgets them when
    // it is not).
    const hostproto::HostRecord& record() const { return _record; }
    // Oldest registered first.
    const std::vector<std::pair<std::string, Registration>>& registrations() const { return _record.registrations(); }
    const std::map<std::string, std::string>& badges() const { return _record.badges(); }
    const std::optional<std::vector<std::string>>& directories() const { return _record.directories(); }
    std::string bundlePath() const { return _bundlePath; }
    // The label registered for an identifier; the identifier itself when
    // none was; "" for no badge.
    std::string labelFor(const std::string& identifier) const { return _record.labelFor(identifier); }
    // Whether `path` is one of the observed directories or below one.
    bool isObserved(const std::string& path) const { return _record.isObserved(path); }

    // Notifications as messages arrive (watch prints them).
    std::function<void(const std::string& path, const std::string& oldId, const std::string& newId)> onBadge;
    std::function<void()> onDirectories;
    std::function<void(const platform::AlertDescription&)> onAlert;
    std::function<void(const std::string&)> onError;  // error lines not tied to a call of ours
    // Polled between reads; true stops pump() and call() early.
    std::function<bool()> stopRequested;

private:
    bool waitReadable(double seconds);
    bool readSome();
    void handle(const platform::ExtensionMessage& m);
    bool flush(double seconds);
    void lost(const std::string& why);

    int _fd = -1;
    pid_t _pid = -1;
    long long _nextId = 1;
    std::string _out;
    hostproto::LineBuffer _lines;
    std::map<long long, platform::ExtensionMessage> _replies;
    bool _hello = false;
    std::string _bundlePath;
    std::string _lostReason;
    hostproto::HostRecord _record{recordOptions()};
    static hostproto::HostRecord::Options recordOptions();
};

// Monotonic seconds.
double now();

}  // namespace vokfinder
