// A scripted agent for tests: a loopback HTTP peer on a port chosen by the
// system that reads each fast service call, records its command text exactly
// as the agent would see it, and answers what the test's script says.
#pragma once

#include "raw_server.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class ScriptedAgent {
public:
    // The text goes out for Rep alone; an empty one still sends a rep element, where NoRep sends
    // none.
    struct Answer {
        enum Kind { Rep, NoRep, Fault } kind = Rep;
        std::string text;
    };
    static Answer rep(std::string text) { return {Answer::Rep, std::move(text)}; }
    static Answer noRep() { return {Answer::NoRep, {}}; }
    static Answer fault() { return {Answer::Fault, {}}; }

    using Script = std::function<Answer(const std::string& command)>;

    explicit ScriptedAgent(Script script) : _script(std::move(script)), _listener([this](int c) { serve(c); }) {}

    // The listener's callback holds this object's address, so a copied or moved agent would have
    // its requests served by the old one.
    ScriptedAgent(const ScriptedAgent&) = delete;
    ScriptedAgent& operator=(const ScriptedAgent&) = delete;

    unsigned short port() const { return _listener.port(); }

    // Every command received so far, in order, decoded from the request.
    std::vector<std::string> commands() const {
        // The list is copied under the lock, so the caller can read its copy while serve adds
        // more.
        std::lock_guard<std::mutex> lock(_mutex);
        return _commands;
    }

private:
    // Takes one pass from the left, so decoded text is not decoded again: "&amp;lt;" gives "&lt;",
    // not "<". A reference outside the table stays as it came.
    static std::string unescape(const std::string& s) {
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
            if (!hit) out += s[i++];
        }
        return out;
    }

    // A bare carriage return would reach the reader as a line feed, since XML normalizes line
    // ends; written as a reference it survives.
    static std::string escape(const std::string& s) {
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

    static std::string response(const Answer& a) {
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
            case Answer::NoRep: body = open + "<agtsvc:fscrep></agtsvc:fscrep>" + close; break;
            case Answer::Fault:
                status = "500 Internal Server Error";
                body = open +
                       "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>scripted</faultstring>"
                       "</SOAP-ENV:Fault>" +
                       close;
                break;
        }
        // Content-Length counts the body's bytes after escaping: a text of "&" adds five, not one.
        return "HTTP/1.1 " + status +
               "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    // Records the command before asking the script, so a script that calls commands() finds the
    // current one there.
    void serve(int c) {
        const std::string request = loopback::readRequest(c, _listener.stopping());
        const auto b = request.find("<req>"), e = request.find("</req>");
        // With "<req>" at 10 and "</req>" at 18 the text is the 3 bytes from 15. A request lacking
        // either tag is recorded as an empty command.
        const std::string command =
            b != std::string::npos && e != std::string::npos && e > b ? unescape(request.substr(b + 5, e - b - 5)) : "";
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _commands.push_back(command);
        }
        // The lock is released by now; were it held here, a script calling commands() would lock
        // it twice.
        loopback::answer(c, response(_script(command)));
    }

    Script _script;
    mutable std::mutex _mutex;
    std::vector<std::string> _commands;
    // Declared last, so that it is built after the members serve uses and destroyed before them.
    loopback::Listener _listener;
};
