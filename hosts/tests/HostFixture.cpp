/*
 * Runs a HostCore against a scripted child process, steering that child over a Unix control
 * socket. Commands go out as JSON lines, and reports come back through pump() into `received`,
 * which the waits search. Nothing runs in the background here: the main loop and the control
 * socket advance only while runUntil() turns them, so each wait is a predicate passed to it.
 * SetUp() must have the socket listening before start() launches the child, and greet() or tell()
 * need the connection that start() waits for.
 */
#include "HostFixture.h"

#include <fcntl.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>

namespace vokhost::testing {

void HostFixture::SetUp() {
    char tmpl[] = "/tmp/vok-host-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    _dir = tmpl;
    _socketPath = _dir + "/control";
    _listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is 33 characters long, well within sun_path, so it is not truncated.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", _socketPath.c_str());
    ASSERT_EQ(::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(_listen, 4), 0);
    // The command in options() carries no socket path, so it is published here before any host
    // starts; TRUE replaces the value left by the previous test.
    g_setenv("VOK_FAKE_CONTROL", _socketPath.c_str(), TRUE);
}

void HostFixture::TearDown() {
    // The core goes first, while `fm` and `log`, which it was given access to, still exist.
    host.reset();
    // Whatever the core left queued for the main loop runs against nothing.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    if (_control >= 0) ::close(_control);
    ::close(_listen);
    ::unlink(_socketPath.c_str());
    ::rmdir(_dir.c_str());
}

HostOptions HostFixture::options() {
    HostOptions o;
    o.command = {"python3", VOK_FAKE_EXTENSION};
    o.restartMin = std::chrono::milliseconds(20);
    o.restartMax = std::chrono::milliseconds(80);
    o.stableRun = std::chrono::milliseconds(60000);
    o.sweepInterval = std::chrono::milliseconds(3600000);  // tests that sweep set their own
    o.log = [this](const std::string& line) { log.push_back(line); };
    return o;
}

void HostFixture::start() {
    // A host the test has already built, for instance with altered options, is kept.
    if (!host) host = std::make_unique<HostCore>(fm, options());
    host->start();
    awaitRestart();
}

void HostFixture::awaitRestart() {
    // `received` accumulates over the whole test, so the third start waits for three "started"
    // reports in total. Clearing `received` would make this wait time out.
    const int want = ++_fakes;
    int seen = 0;
    ASSERT_TRUE(runUntil([&] {
        seen = static_cast<int>(
            std::count_if(received.begin(), received.end(), [](const json& j) { return j.contains("started"); }));
        return seen >= want;
    })) << "no fake extension started";
}

void HostFixture::greet(const json& directories) {
    send({{"type", "hello"}, {"version", 1}, {"bundle", "/b"}});
    for (const char* name : {"parprot", "protupd", "protout"}) {
        std::string id = name;
        // Identifier and label are capitalised while image name and path are not: "parprot" gives
        // "Parprot" and "/b/parprot.png".
        id[0] = static_cast<char>(std::toupper(id[0]));
        send({{"type", "badgeImage"},
              {"identifier", id},
              {"label", id},
              {"image", {{"name", name}, {"path", std::string("/b/") + name + ".png"}}}});
    }
    send({{"type", "directories"}, {"paths", directories}});
    ASSERT_TRUE(runUntil([&] { return host->connected() && host->toolbar(); }));
}

void HostFixture::post(const json& command) {
    const std::string line = command.dump() + "\n";
    ASSERT_GE(_control, 0);
    ASSERT_EQ(::write(_control, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

void HostFixture::tell(const json& command) {
    post(command);
    if (command.contains("exit")) return;
    // post() only writes and pump() alone appends, so the acknowledgement cannot land before this
    // index. An equal command acknowledged earlier is not mistaken for this one.
    const size_t before = received.size();
    long long wrote = -1;
    ASSERT_TRUE(runUntil([&] {
        for (size_t i = before; i < received.size() && wrote < 0; ++i)
            if (received[i].contains("did") && received[i]["did"] == command) wrote = received[i]["wrote"];
        // The acknowledgement travels on a different channel from the fake's output, so it can
        // arrive first. With `wrote` at 5, the wait lasts until the core has read five lines and
        // is idle.
        return wrote >= 0 && host->linesRead() >= wrote && !host->busy();
    })) << "the fake did not do "
        << command.dump();
}

void HostFixture::pump(int ms) {
    // A new fake connects: it replaces the one before.
    pollfd p[2] = {{_listen, POLLIN, 0}, {_control, POLLIN, 0}};
    if (::poll(p, _control >= 0 ? 2 : 1, ms) <= 0) return;
    if (p[0].revents & POLLIN) {
        const int fd = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (_control >= 0) ::close(_control);
            _control = fd;
            // Half a line from the old connection would otherwise be joined to the new one's first
            // report.
            _buf.clear();
        }
        return;
    }
    if (_control >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
        char buf[65536];
        const ssize_t n = ::read(_control, buf, sizeof buf);
        if (n <= 0) {
            ::close(_control);
            _control = -1;
            return;
        }
        _buf.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One read may hold several reports or end inside one; the unfinished tail stays in `_buf`
        // for the next read.
        while ((nl = _buf.find('\n')) != std::string::npos) {
            received.push_back(json::parse(_buf.substr(0, nl)));
            _buf.erase(0, nl + 1);
        }
    }
}

bool HostFixture::runUntil(const std::function<bool()>& done, double seconds) {
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    // The condition is tested before the deadline, so one that already holds succeeds even with
    // zero seconds.
    while (!done()) {
        if (g_get_monotonic_time() >= deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {}
        // Waiting up to 2 ms for the socket keeps this loop from spinning.
        pump(2);
    }
    return true;
}

void HostFixture::settle() {
    // The fake reports calls in order: once the last one sent is in, every
    // earlier one is, and its answers were written before that report.
    ASSERT_TRUE(runUntil([&] {
        if (host->busy()) return false;
        const long long last = host->lastCallId();
        // Zero means there is no call to wait for.
        if (last == 0) return true;
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->contains("got") && (*it)["got"].value("id", 0LL) == last) return true;
        return false;
    }));
    // And everything it wrote before reporting is read and handled.
    long long wrote = 0;
    for (auto it = received.rbegin(); it != received.rend(); ++it)
        if (it->contains("wrote")) {
            wrote = (*it)["wrote"];
            break;
        }
    ASSERT_TRUE(runUntil([&] { return host->linesRead() >= wrote && !host->busy(); }));
}

std::vector<json> HostFixture::calls(const std::string& type) const {
    std::vector<json> out;
    // An empty type selects every call.
    for (const auto& r : received)
        if (r.contains("got") && (type.empty() || r["got"]["type"] == type)) out.push_back(r["got"]);
    return out;
}

bool HostFixture::logged(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

bool HostFixture::invalidated(const std::string& path) const {
    return std::find(fm.invalidated.begin(), fm.invalidated.end(), path) != fm.invalidated.end();
}

}  // namespace vokhost::testing
