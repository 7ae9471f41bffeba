// The extension's side of the host connection over a socket pair.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/Dispatch.h"
#include "platform/HostConnection.h"
#include "platform/NSAlert.h"
#include "platform/NSTimer.h"

namespace {

using nlohmann::json;
using platform::HostConnection;

// A small extension with an action, a badge, a menu and a toolbar name. Its answers are fixed, so
// the tests can compare whole lines.
class Principal : public FIFinderSync {
public:
    Principal() {
        registerAction("checkProtection:", [](NSMenuItem*) {
            auto sel = FIFinderSyncController::defaultController().selectedItemURLs();
            std::string path = sel && !sel->empty() ? sel->front().path() : "";
            // The path is copied into the block because the block runs later, when another action
            // may have changed the selection. Deferring the alert also lets the action's own reply
            // go out first.
            dispatch_async(dispatch_get_main_queue(), [path] {
                NSAlert alert;
                alert.setMessageText("Vantrel Oskel");
                alert.setInformativeText(path + " is currently NOT PROTECTED");
                alert.addButtonWithTitle("OK");
                alert.setAlertStyle(NSAlertStyleInformational);
                alert.runModal();
            });
        });
    }
    void requestBadgeIdentifierForURL(const NSURL& url) override {
        // Set during the request itself, so the badge line leaves before the done line that
        // answers the request.
        FIFinderSyncController::defaultController().setBadgeIdentifier("Protout", url);
    }
    std::shared_ptr<NSMenu> menuForMenuKind(FIMenuKind kind) override {
        auto menu = NSMenu::menuWithTitle("Vantrel Oskel");
        // Other kinds get a menu without items rather than null.
        if (kind == 0) menu->addItemWithTitle("Check Protection...", "checkProtection:", "");
        return menu;
    }
    std::string toolbarItemName() override { return "Vantrel Oskel"; }
};

// The host's end: writes lines, reads the extension's lines.
struct HostEnd {
    // Not closed by this struct; the code that made the socket pair closes it.
    int fd;
    // Bytes received but not yet returned. One read may bring several lines or part of one, so the
    // rest waits here for the next call.
    std::string pending;
    // A stream socket may accept fewer bytes than offered, so the loop goes on from off. A failed
    // assertion ends this function, not the calling test.
    void sendRaw(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = write(fd, s.data() + off, s.size() - off);
            ASSERT_GT(n, 0);
            off += static_cast<size_t>(n);
        }
    }
    // Next line, or "" after 2 s without one.
    std::string readLine() {
        // Buffered lines are served before the socket is polled. The 2 s apply to each wait, and a
        // closed or failed socket also gives "", so callers cannot tell an empty line from the
        // end.
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) return "";
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return "";
            pending.append(buf, static_cast<size_t>(n));
        }
    }
    // A timeout becomes a null value, which fails the caller's comparison instead of making parse
    // throw.
    json readJson() {
        const std::string line = readLine();
        return line.empty() ? json() : json::parse(line);
    }
};

// Joins a real HostConnection to a HostEnd by a socket pair. Requests wait in the socket until
// run() is called, and replies wait there until the host end reads them, so a test can play both
// sides on one thread.
class HostConnectionTest : public ::testing::Test {
protected:
    // The run loop and the controller are process-wide, so both are cleared before the connection
    // uses them. The hello arrives without a turn of the loop, so it can be read right here, and
    // the tests start with the replies to their own calls.
    void SetUp() override {
        RunLoop::main().reset();
        RunLoop::main().setClock(std::make_shared<platform::VirtualClock>());
        FIFinderSyncController::defaultController().reset();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        host.fd = fds[0];
        connection = std::make_unique<HostConnection>(fds[1]);
        connection->open(RunLoop::main());
        connection->setPrincipal(&principal);
        hello = host.readJson();
    }
    void TearDown() override {
        // The connection goes first, as it was opened on the run loop that is reset below and was
        // given a pointer to principal.
        connection.reset();
        close(host.fd);
        FIFinderSyncController::defaultController().reset();
        RunLoop::main().reset();
        // Puts real time back, since the run loop outlives the fixture.
        RunLoop::main().setClock(std::make_shared<platform::MonotonicClock>());
    }
    void run() { RunLoop::main().runPending(); }

    Principal principal;
    HostEnd host;
    std::unique_ptr<HostConnection> connection;
    json hello;
};

TEST_F(HostConnectionTest, CallsAreAnsweredInOrderWithTheirOperationsFirst) {
    EXPECT_EQ(hello["type"], "hello");
    EXPECT_EQ(hello["version"], 1);
    // All four calls go out as one string, so the connection must split them itself and keep their
    // order.
    host.sendRaw(R"({"type":"requestBadge","id":1,"path":"/v/a"})"
                 "\n"
                 R"({"type":"requestBadge","id":2,"path":"/v/a"})"
                 "\n"
                 R"({"type":"menu","id":3,"kind":0,"selection":["/v/a"]})"
                 "\n"
                 R"({"type":"toolbar","id":4})"
                 "\n");
    run();
    EXPECT_EQ(host.readJson(), json::parse(R"({"type":"badge","path":"/v/a","identifier":"Protout"})"));
    EXPECT_EQ(host.readJson(), json::parse(R"({"type":"done","id":1})"));
    EXPECT_EQ(host.readJson(), json::parse(R"({"type":"done","id":2})"));  // same badge: not sent again
    json menu = host.readJson();
    EXPECT_EQ(menu["id"], 3);
    EXPECT_EQ(menu["menu"]["items"][0]["action"], "checkProtection:");
    EXPECT_EQ(host.readJson()["name"], "Vantrel Oskel");
}

// A bad line costs one error reply and nothing more: the toolbar call sent last is still answered.
// The id is echoed where the line had a readable one, and is null otherwise.
TEST_F(HostConnectionTest, BadMessagesGetAnErrorAndTheConnectionGoesOn) {
    // Written from a thread: the oversized line fills the socket while the
    // loop drains it.
    std::thread writer([this] {
        host.sendRaw("not json\n");
        host.sendRaw(R"({"type":"reboot","id":9})"
                     "\n");
        host.sendRaw(R"({"type":"action","id":10,"selector":"formatDisk:","selection":["/a"]})"
                     "\n");
        // The padding alone is as long as the limit, so the JSON around it takes the line over.
        host.sendRaw("{\"type\":\"sync\",\"pad\":\"" + std::string(hostproto::kMaxMessageBytes, 'x') + "\"}\n");
        host.sendRaw(R"({"type":"toolbar","id":11})"
                     "\n");
    });
    std::vector<json> lines;
    // run() has to alternate with the reads, or the writer would block on a full socket. The round
    // limit turns a lost reply into a failed count below instead of an endless loop.
    for (int i = 0; i < 2000 && lines.size() < 5; ++i) {
        run();
        pollfd p{host.fd, POLLIN, 0};
        // An earlier read may have fetched several lines at once; poll would not report those, so
        // pending is checked first.
        if (host.pending.find('\n') != std::string::npos || poll(&p, 1, 1) > 0)
            lines.push_back(json::parse(host.readLine()));
    }
    // Joined before the first assertion that can leave the test, as destroying a joinable
    // std::thread terminates the program.
    writer.join();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], json::parse(R"({"type":"error","id":null,"error":"malformed JSON"})"));
    EXPECT_EQ(lines[1], json::parse(R"({"type":"error","id":9,"error":"unknown type: reboot"})"));
    EXPECT_EQ(lines[2], json::parse(R"({"type":"error","id":10,"error":"unknown action: formatDisk:"})"));
    EXPECT_EQ(lines[3],
              json::parse(R"j({"type":"error","id":null,"error":"message too long (limit 1048576 bytes)"})j"));
    EXPECT_EQ(lines[4]["type"], "toolbar");
    EXPECT_TRUE(connection->isOpen());
}

// The actions put their alerts on the main queue, so both done lines come first. The sync reply
// waits behind that queue, which tells the host that the alerts of its earlier calls have been
// sent.
TEST_F(HostConnectionTest, SyncIsAnsweredAfterQueuedAlerts) {
    host.sendRaw(R"({"type":"action","id":1,"selector":"checkProtection:","selection":["/a"]})"
                 "\n"
                 R"({"type":"action","id":2,"selector":"checkProtection:","selection":["/b"]})"
                 "\n"
                 R"({"type":"sync","id":3})"
                 "\n");
    run();
    EXPECT_EQ(host.readJson(), json::parse(R"({"type":"done","id":1})"));
    EXPECT_EQ(host.readJson(), json::parse(R"({"type":"done","id":2})"));
    json alert = host.readJson();
    EXPECT_EQ(alert, json::parse(R"({"type":"alert","messageText":"Vantrel Oskel",
        "informativeText":"/a is currently NOT PROTECTED","icon":null,"buttons":["OK"],"style":"informational"})"));
    // The second alert has its own path, /b, because each block carries a copy.
    EXPECT_EQ(host.readJson()["informativeText"], "/b is currently NOT PROTECTED");
    EXPECT_EQ(host.readJson(), json::parse(R"({"type":"done","id":3})"));
}

TEST_F(HostConnectionTest, HostClosingStopsTheRunLoop) {
    int ticks = 0;
    // Would fire at 10 s of virtual time. A count of zero shows that the closed connection ended
    // the loop before the clock moved that far.
    auto t = NSTimer::scheduledTimerWithTimeInterval(10.0, true, [&](NSTimer&) { ++ticks; });
    host.sendRaw(R"({"type":"toolbar","id":1})"
                 "\n");
    // Closes one direction only: the extension reads end of file, while its reply can still be
    // read at the end of the test.
    shutdown(host.fd, SHUT_WR);
    EXPECT_FALSE(RunLoop::main().runFor(1000.0));
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(connection->isOpen());
    // The controller must let go of the connection, or it would keep a pointer to a closed host.
    EXPECT_EQ(FIFinderSyncController::defaultController().host(), nullptr);
    EXPECT_EQ(host.readJson()["type"], "toolbar");
}

TEST(ExtensionOptionsTest, CommandLineAndEnvironment) {
    // The parser also reads the environment, so values inherited from the shell would change the
    // results.
    unsetenv("VOK_HOST_FD");
    unsetenv("VOK_HOST_SOCKET");
    unsetenv("VOK_LOG_STDERR");
    // A host option on the command line beats VOK_HOST_FD: with --host-socket /s and 5 in the
    // variable, the descriptor stays -1. Two host options on the command line are a conflict
    // instead. For a refused command line just the result and the message are checked.
    const struct {
        std::vector<const char*> args;
        // Null means the variable is unset.
        const char* envFd;
        bool ok;
        int fd;
        std::string socket, bundle, error;
        bool logStderr;
    } cases[] = {
        {{"--host-fd", "3"}, nullptr, true, 3, "", "", "", false},
        {{"--host-socket=/run/h.sock", "--bundle", "/b", "--log-stderr"},
         nullptr,
         true,
         -1,
         "/run/h.sock",
         "/b",
         "",
         true},
        {{}, "5", true, 5, "", "", "", false},
        {{"--host-socket", "/s"}, "5", true, -1, "/s", "", "", false},
        {{}, nullptr, false, -1, "", "", "no host: give --host-fd N or --host-socket PATH", false},
        {{"--host-fd", "x3"}, nullptr, false, -1, "", "", "bad --host-fd: x3", false},
        {{}, "-1", false, -1, "", "", "bad VOK_HOST_FD: -1", false},
        {{"--host-fd"}, nullptr, false, -1, "", "", "option --host-fd needs a value", false},
        {{"--host-fd", "3", "--host-socket", "/s"},
         nullptr,
         false,
         -1,
         "",
         "",
         "give either --host-fd or --host-socket, not both",
         false},
        {{"--verbose"}, nullptr, false, -1, "", "", "unknown option: --verbose", false},
    };
    for (const auto& c : cases) {
        // Stands for the program name, which the parser passes over.
        std::vector<const char*> argv{"ext"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        if (c.envFd)
            setenv("VOK_HOST_FD", c.envFd, 1);
        else
            unsetenv("VOK_HOST_FD");
        platform::ExtensionOptions o;
        std::string error;
        EXPECT_EQ(platform::parseExtensionOptions(static_cast<int>(argv.size()), argv.data(), o, error), c.ok);
        EXPECT_EQ(error, c.error);
        if (c.ok) {
            EXPECT_EQ(o.hostFd, c.fd);
            EXPECT_EQ(o.hostSocket, c.socket);
            EXPECT_EQ(o.bundlePath, c.bundle);
            EXPECT_EQ(o.logToStandardError, c.logStderr);
        }
    }
    unsetenv("VOK_HOST_FD");
}

TEST(ExtensionMainTest, RunsThePrincipalUntilTheHostLeaves) {
    RunLoop::main().reset();
    FIFinderSyncController::defaultController().reset();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Named so that the pointer in argv stays valid for the whole run.
    std::string fdArg = std::to_string(fds[1]);
    const char* argv[] = {"ext", "--host-fd", fdArg.c_str(), "--bundle", "/nonexistent/bundle", nullptr};
    json first, reply;
    // NSExtensionMain does not return until the host leaves, so the host has to act from its own
    // thread. Closing fds[0] at the end is what lets the main thread go on.
    std::thread hostThread([&] {
        HostEnd h{fds[0], {}};
        first = h.readJson();
        h.sendRaw(R"({"type":"requestBadge","id":1,"path":"/x"})"
                  "\n");
        // Skips the badge line that comes before the done line.
        h.readJson();
        reply = h.readJson();
        close(fds[0]);
    });
    bool destroyed = false;
    // Reports its destruction through a pointer to a local of the test, as the object itself is
    // owned and destroyed inside NSExtensionMain.
    struct Tracked : Principal {
        bool* flag;
        explicit Tracked(bool* f) : flag(f) {}
        ~Tracked() override { *flag = true; }
    };
    // The count of 5 leaves out the closing null in argv.
    const int status =
        platform::NSExtensionMain(5, const_cast<char**>(argv), [&] { return std::make_unique<Tracked>(&destroyed); });
    // The thread writes first and reply, so they are read after the join.
    hostThread.join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(first["bundle"], "/nonexistent/bundle");
    EXPECT_EQ(reply, json::parse(R"({"type":"done","id":1})"));
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);  // closed on the way out
    FIFinderSyncController::defaultController().reset();
}

}  // namespace
