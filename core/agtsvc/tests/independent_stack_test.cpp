// Every operation against the agent service written on another SOAP stack
// (spyne_agent.py), which qualifies every child of its responses: the suite
// of every_operation.h.
#include "every_operation.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

extern char** environ;

namespace {

using every_operation::C;

// The spyne server as a child process, on the port it reports.
class SpyneAgent {
public:
    SpyneAgent() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {C(VOK_SYSTEM_PYTHON3), C(SPYNE_AGENT), nullptr};
        if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv, environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Its first line is the port; starting Python and spyne takes a while
        // on a busy machine, so wait for the line, not for a time.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (_pid > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[64];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;  // it ended before saying its port
            line.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        _port = static_cast<unsigned short>(std::atoi(line.c_str()));
    }
    ~SpyneAgent() {
        if (_pid <= 0) return;
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
    }
    SpyneAgent(const SpyneAgent&) = delete;
    SpyneAgent& operator=(const SpyneAgent&) = delete;

    unsigned short port() const { return _port; }

private:
    pid_t _pid = -1;
    unsigned short _port = 0;
};

// The server type of every_operation.h.
class SpyneServer : public SpyneAgent {
public:
    std::string url() const {
        return port() ? "http://127.0.0.1:" + std::to_string(port()) + "/VOKAGTSVC/req.cgi" : "";
    }
    std::string lastSeen() const {
        Ctx c;
        struct agtsvc__fscreq q;
        q.req = C("seen");
        struct agtsvc__fscrep rep;
        const int rc = soap_call_agtsvc__fastservicecall(c, url().c_str(), nullptr, &q, &rep);
        return rc ? "error " + std::to_string(rc) : rep.rep ? rep.rep : "null";
    }
};

TEST(IndependentStack, WritesQualifiedChildren) {
    SpyneAgent agent;
    ASSERT_NE(0, agent.port()) << "spyne_agent.py did not start (python3-spyne installed?)";
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Body>"
        "<agtsvc:fastservicecall><q><req>x</req></q></agtsvc:fastservicecall></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::string request =
        "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; "
        "charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\nSOAPAction: \"\"\r\n\r\n" + body;
    std::string reply;
    ASSERT_TRUE(loopback::exchange(loopback::address(agent.port()), request, reply));
    EXPECT_NE(std::string::npos, reply.find("<tns:fscrep><tns:rep>echo:x</tns:rep></tns:fscrep>")) << reply;
}

}  // namespace

namespace every_operation {
INSTANTIATE_TYPED_TEST_SUITE_P(Spyne, EveryOperation, SpyneServer);
}  // namespace every_operation
