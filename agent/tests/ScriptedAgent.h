// A scripted agent for tests: a loopback HTTP peer on a port chosen by the
// system that reads each fast service call, records its command text exactly
// as the agent would see it, and answers what the test's script says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs a small HTTP server on its own thread inside the test process and serves one connection at
// a time. For each connection, run() hands the socket to serve(), which reads one request, cuts
// out the text between the req tags, records it, asks the script for an answer and sends that
// back. The script therefore runs on the server thread, while port() and commands() can be called
// from the test's thread. The recorded commands are the state shared by both threads, and a mutex
// guards them.
class ScriptedAgent {
public:
    // The text matters only for Rep; response() ignores it for the other two kinds.
    struct Answer {
        enum Kind { Rep, NoRep, Fault } kind = Rep;
        std::string text;
    };
    static Answer rep(std::string text) { return {Answer::Rep, std::move(text)}; }
    static Answer noRep() { return {Answer::NoRep, {}}; }
    static Answer fault() { return {Answer::Fault, {}}; }

    using Script = std::function<Answer(const std::string& command)>;

    explicit ScriptedAgent(Script script) : _script(std::move(script))
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname
        // below writes the chosen port back into the same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 16) != 0)
            std::abort();
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        // Started last, because run() polls _fd at once and the port must be known before a test
        // can connect.
        _thread = std::thread([this] { run(); });
    }

    ~ScriptedAgent()
    {
        // An idle run() sees the flag after at most one 20 ms poll. The join comes before the
        // close, so the thread never polls a descriptor that is already closed.
        _stop = true;
        _thread.join();
        ::close(_fd);
    }

    ScriptedAgent(const ScriptedAgent&) = delete;
    ScriptedAgent& operator=(const ScriptedAgent&) = delete;

    unsigned short port() const { return _port; }

    // Every command received so far, in order, decoded from the request.
    std::vector<std::string> commands() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _commands;
    }

private:
    // Decodes in a single pass from left to right, so decoded text is not decoded again:
    // "&amp;lt;" becomes "&lt;", not "<". A reference that is not in the table is copied
    // unchanged.
    static std::string unescape(const std::string& s)
    {
        static const struct {
            const char* ref;
            char c;
        } refs[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#xD;", '\r'}, {"&#xA;", '\n'}};
        std::string out;
        for (size_t i = 0; i < s.size();) {
            bool hit = false;
            for (const auto& r : refs) {
                const size_t n = std::strlen(r.ref);
                if (s.compare(i, n, r.ref) == 0) {
                    out += r.c;
                    i += n;
                    hit = true;
                    break;
                }
            }
            if (!hit)
                out += s[i++];
        }
        return out;
    }

    // CR and LF go out as character references because an XML parser normalises a literal CR to
    // LF, which would change the scripted text on its way to the client.
    static std::string escape(const std::string& s)
    {
        std::string out;
        for (char c : s) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '\n')
                out += "&#xA;";
            else if (c == '\r')
                out += "&#xD;";
            else
                out += c;
        }
        return out;
    }

    static std::string response(const Answer& a)
    {
        static const std::string open =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
            " xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Body>";
        static const std::string close = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        std::string status = "200 OK", body;
        switch (a.kind) {
        case Answer::Rep:
            body = open + "<agtsvc:fscrep><rep>" + escape(a.text) + "</rep></agtsvc:fscrep>" + close;
            break;
        case Answer::NoRep:
            body = open + "<agtsvc:fscrep></agtsvc:fscrep>" + close;
            break;
        case Answer::Fault:
            status = "500 Internal Server Error";
            body = open + "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>scripted</faultstring>"
                          "</SOAP-ENV:Fault>" + close;
            break;
        }
        // The length is the byte count of the finished body, after escaping. Closing is announced
        // because serve() handles just one request per connection.
        return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    void run()
    {
        while (!_stop) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int c = ::accept(_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            serve(c);
            ::close(c);
        }
    }

    // Returns whatever has arrived when the request is complete, the peer closes, the agent is
    // stopped or 5 seconds have passed, so the result may be partial or empty.
    std::string readRequest(int c)
    {
        std::string in;
        char buf[65536];
        size_t need = std::string::npos;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!_stop && std::chrono::steady_clock::now() < deadline) {
            if (need != std::string::npos && in.size() >= need)
                break;
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
            const auto head = in.find("\r\n\r\n");
            if (need == std::string::npos && head != std::string::npos) {
                const auto cl = in.find("Content-Length: ");
                // The 4 skips the blank line and the 16 skips "Content-Length: ". With the header
                // end at 120 and a length of 300, need is 424. A length found only behind the
                // headers, or not at all, counts as 0.
                need = head + 4 + (cl < head ? std::strtoul(in.c_str() + cl + 16, nullptr, 10) : 0);
            }
        }
        return in;
    }

    void serve(int c)
    {
        const std::string request = readRequest(c);
        const auto b = request.find("<req>"), e = request.find("</req>");
        // A request without both tags in order is recorded as an empty command and still gets the
        // script's answer.
        const std::string command =
            b != std::string::npos && e != std::string::npos && e > b ? unescape(request.substr(b + 5, e - b - 5)) : "";
        {
            // Recorded before the answer is sent, so a client that holds its reply can rely on
            // finding its command in commands(). The lock is released before the script runs.
            std::lock_guard<std::mutex> lock(_mutex);
            _commands.push_back(command);
        }
        const std::string out = response(_script(command));
        for (size_t off = 0; off < out.size();) {
            // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
            // peer into an error instead of a SIGPIPE that would end the test process.
            ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
        // Closing a socket with unread input can reset the connection and cost the client its
        // reply, so input is drained until the peer closes or stays silent for a second.
        char drain[4096];
        pollfd p{c, POLLIN, 0};
        while (::poll(&p, 1, 1000) > 0 && ::recv(c, drain, sizeof drain, 0) > 0) {
        }
    }

    Script _script;
    int _fd = -1;
    unsigned short _port = 0;
    std::atomic<bool> _stop{false};
    // Mutable so that the const commands() can lock it.
    mutable std::mutex _mutex;
    std::vector<std::string> _commands;
    std::thread _thread;
};
