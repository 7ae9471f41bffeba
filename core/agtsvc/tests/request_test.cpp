// Requests as they leave the client, byte for byte, recorded by a raw peer.
#include "client_fixture.h"
#include "raw_server.h"

#include <gtest/gtest.h>

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kEnvOpen =
    "<SOAP-ENV:Envelope"
    " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Body>";
const std::string kEnvClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string expectedBody(const std::string& wrapped)
{
    return kDecl + kEnvOpen + wrapped + kEnvClose;
}

std::string fscBody(const std::string& inner)
{
    return expectedBody("<agtsvc:fastservicecall>" + inner + "</agtsvc:fastservicecall>");
}

// Sends with no response expected and returns what the peer received.
template <class Send>
std::string capture(Send send)
{
    RawServer server;
    Ctx ctx;
    EXPECT_EQ(SOAP_OK, send(ctx, server.url().c_str()));
    return server.lastRequest();
}

std::string sendCommand(const char* text)
{
    return capture([&](struct soap* s, const char* url) {
        struct agtsvc__fscreq q;
        q.req = const_cast<char*>(text);
        return soap_call_agtsvc__fastservicecall(s, url, nullptr, &q, nullptr);
    });
}

TEST(Request, HeadAndBodyOfTheFastServiceCall)
{
    RawServer server(httpOk(envelope("<agtsvc:fscrep><rep>1.0</rep></agtsvc:fscrep>")));
    Ctx ctx;
    struct agtsvc__fscreq q;
    q.req = const_cast<char*>("getVers");
    struct agtsvc__fscrep rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall(ctx, server.url().c_str(), nullptr, &q, &rep));
    ASSERT_STREQ("1.0", rep.rep);

    const std::string body = fscBody("<q><req>getVers</req></q>");
    const std::string head = "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\n"
                             "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                             "User-Agent: gSOAP/2.7\r\n"
                             "Content-Type: text/xml; charset=utf-8\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n"
                             "Connection: close\r\n"
                             "SOAPAction: \"\"\r\n"
                             "\r\n";
    EXPECT_EQ(head + body, server.lastRequest());
}

TEST(Request, ActionIsQuoted)
{
    std::string got = capture([](struct soap* s, const char* url) {
        struct agtsvc__fscreq q;
        q.req = const_cast<char*>("x");
        return soap_call_agtsvc__fastservicecall(s, url, "urn:act", &q, nullptr);
    });
    EXPECT_NE(std::string::npos, got.find("\r\nConnection: close\r\nSOAPAction: \"urn:act\"\r\n\r\n")) << got;
    EXPECT_EQ(std::string::npos, got.find("SOAPAction: \"\""));
}

struct TextCase {
    const char* name;
    std::string text;
    std::string wire;
};

TEST(Request, CommandTextEscaping)
{
    const TextCase cases[] = {
        {"markup", "a&b<c>d", "a&amp;b&lt;c&gt;d"},
        {"line ends", "a\r\nb", "a&#xD;&#xA;b"},
        {"tab and quotes raw", "a\tb\"c'd", "a\tb\"c'd"},
        {"utf8 raw", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"other control bytes raw", "a\x01\x1F" "b", "a\x01\x1F" "b"},
        {"empty", "", ""},
        {"path with blanks", "chkpathprot /Users/a b/x&y.txt", "chkpathprot /Users/a b/x&amp;y.txt"},
    };
    for (const auto& c : cases) {
        std::string got = sendCommand(c.text.c_str());
        EXPECT_EQ(fscBody("<q><req>" + c.wire + "</req></q>"), RawServer::body(got)) << c.name;
        // Content-Length counts the bytes actually sent.
        EXPECT_NE(std::string::npos, got.find("Content-Length: " + std::to_string(RawServer::body(got).size()) + "\r\n"))
            << c.name;
    }
}

TEST(Request, NullTextAndNullRequestAreLeftOut)
{
    EXPECT_EQ(fscBody("<q></q>"), RawServer::body(sendCommand(nullptr)));
    std::string got = capture([](struct soap* s, const char* url) {
        return soap_call_agtsvc__fastservicecall(s, url, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(fscBody(""), RawServer::body(got));
}

}  // namespace
