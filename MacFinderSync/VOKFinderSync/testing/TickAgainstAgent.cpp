#include "TickAgainstAgent.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "AgentCommunicatorTesting.h"
#include "ChannelRequest.h"
#include "agent/AgentCommandNames.h"
#include "raw_server.h"

namespace vokfindersync::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Files are never badged "Parprot": one that keeps it went unanswered.
const char* const kUnanswered = "Parprot";

// The channel's request for any command, from its bytes for one marker
// command: the marker replaced by the command, the length fixed, the Host
// header naming `port`. Commands holding a character the toolkit would
// escape get none: the tree's paths never do.
class RequestTemplate {
public:
    explicit RequestTemplate(unsigned short port) : _port(port), _bytes(forPort(channelRequestBytes(kMarker))) {}

    std::string forCommand(const std::string& command) const {
        if (command.find_first_of("&<>\r\n") != std::string::npos) return {};
        std::string r = _bytes;
        const size_t at = r.find(kMarker);
        const std::string key = "Content-Length: ";
        const size_t len = r.find(key);
        if (at == std::string::npos || len == std::string::npos) return {};
        r.replace(at, std::strlen(kMarker), command);
        const size_t end = r.find("\r\n", len);
        const long n = std::stol(r.substr(len + key.size(), end - len - key.size()));
        const long fixed = n - static_cast<long>(std::strlen(kMarker)) + static_cast<long>(command.size());
        r.replace(len + key.size(), end - len - key.size(), std::to_string(fixed));
        return r;
    }

    // What the channel itself sends for `command` to `port`.
    std::string captured(const std::string& command) const { return forPort(channelRequestBytes(command)); }

private:
    static constexpr const char* kMarker = "VOKREQUESTMARKER";

    std::string forPort(std::string r) const {
        const std::string key = "Host: 127.0.0.1:";
        const size_t at = r.find(key);
        if (at == std::string::npos) return r;
        const size_t end = r.find("\r\n", at);
        r.replace(at + key.size(), end - at - key.size(), std::to_string(_port));
        return r;
    }

    unsigned short _port;
    std::string _bytes;
};

// One exchange the shortest way: a new connection, the request, the reply
// read until its Content-Length is complete (as the channel reads it, not
// waiting for the agent's close), then closed. False when it failed or the
// reply carries no answer.
bool exchange(const sockaddr_in& to, const std::string& request, std::string& reply) {
    reply.clear();
    const int fd = loopback::clientSocket();
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                    loopback::readToLength(fd, reply);
    ::close(fd);
    return ok && reply.find("<rep>") != std::string::npos;
}

}  // namespace

TickOutcome timerTick(StateDisplayMgr& mgr, const std::vector<NSURL>& files) {
    auto& controller = FIFinderSyncController::defaultController();
    for (const auto& f : files) controller.setBadgeIdentifier(kUnanswered, f);
    TickOutcome out;
    const auto t0 = Clock::now();
    mgr.startRefreshTick();
    while (mgr.isRefreshing()) RunLoop::main().runPending();
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (const auto& f : files) out.unanswered += controller.badgeIdentifierForURL(f) == kUnanswered;
    return out;
}

TickFloor::TickFloor(const vok::testing::ItemTree& tree, int rule, unsigned short port) : _port(port) {
    using namespace agent_commands;
    const bool protects = rule == 1 || rule == 2;
    const RequestTemplate requests(port);
    auto add = [&](const std::string& path, bool file) {
        Item item{path, {requests.forCommand(withArgument(kChkPathProt, path))}};
        if (file && protects) item.requests.push_back(requests.forCommand(withArgument(kChkPathProtEx, path)));
        for (const auto& r : item.requests)
            if (r.empty() && _error.empty()) _error = "no request for the path " + path;
        _exchanges += item.requests.size();
        _items.push_back(std::move(item));
    };
    for (const auto& file : tree.items) add(file, true);
    for (const auto& folder : tree.folders) add(folder, false);

    if (_error.empty() && !_items.empty()) {
        const std::string command = withArgument(kChkPathProt, _items.front().path);
        if (requests.captured(command) != _items.front().requests.front())
            _error = "the floor's request differs from the channel's for: " + command;
    }
    // Capturing the channel's bytes pointed it elsewhere.
    agent_testing::setAgentPort(port);
}

double TickFloor::run(long& failures) const {
    const sockaddr_in to = loopback::address(_port);
    std::string reply;
    const auto t0 = Clock::now();
    for (const auto& item : _items) {
        struct stat st;
        ::stat(item.path.c_str(), &st);
        for (const auto& request : item.requests)
            if (!exchange(to, request, reply)) ++failures;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace vokfindersync::testing
