// Requests as they leave the client, byte for byte, recorded by a raw peer.
#include "client_fixture.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The pieces below make up the one envelope the tests expect around each operation, compared as
// plain text. The newline after the declaration is part of it, and so is the order of the
// namespace declarations: XML that means the same but is spelled differently fails.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kEnvOpen =
    "<SOAP-ENV:Envelope"
    " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Body>";
const std::string kEnvClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string expectedBody(const std::string& wrapped) { return kDecl + kEnvOpen + wrapped + kEnvClose; }

// An empty inner leaves an open and a close tag side by side, which is the form expected for a
// null request; a self-closing element would not match.
std::string fscBody(const std::string& inner) {
    return expectedBody("<agtsvc:fastservicecall>" + inner + "</agtsvc:fastservicecall>");
}

// Sends with no response expected and returns what the peer received.
template <class Send>
std::string capture(Send send) {
    // A server built without a response is enough here, because the callers of capture pass null
    // for the result and the client has no reply to decode.
    RawServer server;
    Ctx ctx;
    // EXPECT and not ASSERT, since the ASSERT macros return without a value and do not compile in
    // a function that returns a string.
    EXPECT_EQ(SOAP_OK, send(ctx, server.url().c_str()));
    return server.lastRequest();
}

std::string sendCommand(const char* text) {
    return capture([&](struct soap* s, const char* url) {
        struct agtsvc__fscreq q;
        q.req = const_cast<char*>(text);
        return soap_call_agtsvc__fastservicecall(s, url, nullptr, &q, nullptr);
    });
}

// This test passes a result struct, so the server has to answer with an envelope. The reply is
// checked first, to show that the exchange went through before its request is compared.
TEST(Request, HeadAndBodyOfTheFastServiceCall) {
    RawServer server(httpOk(envelope("<agtsvc:fscrep><rep>1.0</rep></agtsvc:fscrep>")));
    Ctx ctx;
    struct agtsvc__fscreq q;
    q.req = const_cast<char*>("getVers");
    struct agtsvc__fscrep rep;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__fastservicecall(ctx, server.url().c_str(), nullptr, &q, &rep));
    ASSERT_STREQ("1.0", rep.rep);

    const std::string body = fscBody("<q><req>getVers</req></q>");
    // Header order, spacing and line ends all count, as the comparison is one string equality over
    // head and body. The body is built first because Content-Length needs its size in bytes.
    const std::string head =
        "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\n"
        "Host: 127.0.0.1:" +
        std::to_string(server.port()) +
        "\r\n"
        "User-Agent: gSOAP/2.7\r\n"
        "Content-Type: text/xml; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(body.size()) +
        "\r\n"
        "Connection: close\r\n"
        "SOAPAction: \"\"\r\n"
        "\r\n";
    EXPECT_EQ(head + body, server.lastRequest());
}

TEST(Request, TheAgentsEndpoint) {
    // What a null endpoint means, and the form tests and tools use for another port.
    EXPECT_STREQ("http://127.0.0.1:27261/VOKAGTSVC/req.cgi", agtsvc::agentUrl());
    EXPECT_EQ("http://127.0.0.1:8080/VOKAGTSVC/req.cgi", agtsvc::agentUrl(8080));
}

// The caller passes the action bare and the client adds the quotes. A null action, as in the other
// tests here, still yields the header with an empty pair of quotes.
TEST(Request, ActionIsQuoted) {
    std::string got = capture([](struct soap* s, const char* url) {
        struct agtsvc__fscreq q;
        q.req = const_cast<char*>("x");
        return soap_call_agtsvc__fastservicecall(s, url, "urn:act", &q, nullptr);
    });
    // The pattern starts at the preceding header and runs to the blank line, so it also pins the
    // action as the last header.
    EXPECT_NE(std::string::npos, got.find("\r\nConnection: close\r\nSOAPAction: \"urn:act\"\r\n\r\n")) << got;
    EXPECT_EQ(std::string::npos, got.find("SOAPAction: \"\""));
}

// The text goes in through c_str(), so a row cannot hold an embedded NUL. The wire member is what
// stands between the req tags.
struct TextCase {
    const char* name;
    std::string text;
    std::string wire;
};

// Markup characters become entities, and CR and LF become character references because an XML
// parser would otherwise fold the pair into a single LF. Tabs, quotes, UTF-8 and other control
// bytes pass unchanged. The first row grows from 7 bytes to 17: the & takes 5, the < and the >
// take 4 each.
TEST(Request, CommandTextEscaping) {
    // The control byte literal is split before its b, since a hex escape takes every hex digit
    // that follows and would swallow the letter.
    const TextCase cases[] = {
        {"markup", "a&b<c>d", "a&amp;b&lt;c&gt;d"},
        {"line ends", "a\r\nb", "a&#xD;&#xA;b"},
        {"tab and quotes raw", "a\tb\"c'd", "a\tb\"c'd"},
        {"utf8 raw", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"other control bytes raw",
         "a\x01\x1F"
         "b",
         "a\x01\x1F"
         "b"},
        {"empty", "", ""},
        {"path with blanks", "chkpathprot /Users/a b/x&y.txt", "chkpathprot /Users/a b/x&amp;y.txt"},
    };
    for (const auto& c : cases) {
        std::string got = sendCommand(c.text.c_str());
        EXPECT_EQ(fscBody("<q><req>" + c.wire + "</req></q>"), RawServer::body(got)) << c.name;
        // Content-Length counts the bytes actually sent.
        EXPECT_NE(std::string::npos,
                  got.find("Content-Length: " + std::to_string(RawServer::body(got).size()) + "\r\n"))
            << c.name;
    }
}

// Null and empty differ: a null text drops the req element but keeps q, while the empty row above
// keeps an empty req. A null request drops q as well, leaving only the operation element.
TEST(Request, NullTextAndNullRequestAreLeftOut) {
    EXPECT_EQ(fscBody("<q></q>"), RawServer::body(sendCommand(nullptr)));
    std::string got = capture([](struct soap* s, const char* url) {
        return soap_call_agtsvc__fastservicecall(s, url, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(fscBody(""), RawServer::body(got));
}

char* C(const char* s) { return const_cast<char*>(s); }

// std::function gives rows with different lambdas one type. Each send must pass a null result,
// since capture serves no reply.
struct OpCase {
    const char* name;
    std::function<int(struct soap*, const char*)> send;
    std::string wrapper;
};

TEST(Request, OperationBodies) {
    // Static so that the search2 lambda can name it without a capture.
    static agtsvc__stdstr two[2];
    two[0].str = C("/a");
    two[1].str = C("/b");

    const OpCase cases[] = {
        {"advrestore2 with three empty lists and a null text",
         [](struct soap* s, const char* url) {
             // Fields not assigned here rely on the struct's own defaults. Unset numbers are
             // expected as 0 and unset lists as empty elements, while a null text has no element
             // at all.
             struct agtsvc__restoreREQ2 q;
             q.serverspec = C("s");
             q.ctxid = C("c");
             q.login = C("u");
             q.pit = -9;
             q.restoreType = 2;
             q.recurse = 1;
             q.destpath = C("/d");
             return soap_call_agtsvc__advrestore2(s, url, nullptr, &q, nullptr);
         },
         "<agtsvc:advrestore2><q><serverspec>s</serverspec><ctxid>c</ctxid><login>u</login><pit>-9</pit>"
         "<restoreType>2</restoreType><recurse>1</recurse><includeDeleted>0</includeDeleted><destpath>/d</destpath>"
         "<rstopts>0</rstopts><inclpaths></inclpaths><exclpaths></exclpaths><patterns></patterns></q>"
         "</agtsvc:advrestore2>"},
        {"search2 with two paths",
         [](struct soap* s, const char* url) {
             struct agtsvc__searchREQ2 q;
             q.ctxid = C("c");
             q.maxrep = 10;
             // 2 to the 40th, 1099511627776, does not fit 32 bits, so a truncated field would
             // show.
             q.modifiedSince = 1LL << 40;
             // The count and the pointer together form the list; two entries give two tabstr
             // elements in array order.
             q.tabpaths.__sizetabstr = 2;
             q.tabpaths.tabstr = two;
             return soap_call_agtsvc__search2(s, url, nullptr, &q, nullptr);
         },
         "<agtsvc:search2><q><ctxid>c</ctxid><maxrep>10</maxrep><timeout>0</timeout><getFolders>0</getFolders>"
         "<getFiles>0</getFiles><includesubfolders>0</includesubfolders><modifiedSince>1099511627776</modifiedSince>"
         "<deltaModified>0</deltaModified><ordeletedsince>0</ordeletedsince><tabpaths><tabstr><str>/a</str></tabstr>"
         "<tabstr><str>/b</str></tabstr></tabpaths><tabpatts></tabpatts></q></agtsvc:search2>"},
        {"getProtectionStatus2 with a null ctxid",
         [](struct soap* s, const char* url) {
             struct agtsvc__protectionStatusREQ2 q;
             q.serverspec = C("srv");
             return soap_call_agtsvc__getProtectionStatus2(s, url, nullptr, &q, nullptr);
         },
         "<agtsvc:getProtectionStatus2><q><serverspec>srv</serverspec></q></agtsvc:getProtectionStatus2>"},
        {"BMRRestore with a null request",
         [](struct soap* s, const char* url) {
             return soap_call_agtsvc__BMRRestore(s, url, nullptr, nullptr, nullptr);
         },
         "<agtsvc:BMRRestore></agtsvc:BMRRestore>"},
        {"getRestoreStatus2 single values",
         [](struct soap* s, const char* url) {
             // No request struct here: the values go straight under the operation element. The
             // second is the largest signed 64-bit number.
             return soap_call_agtsvc__getRestoreStatus2(s, url, nullptr, -1, 9223372036854775807L, nullptr);
         },
         "<agtsvc:getRestoreStatus2><restjobid>-1</restjobid><stpctx>9223372036854775807</stpctx>"
         "</agtsvc:getRestoreStatus2>"},
        {"abortRestore",
         [](struct soap* s, const char* url) { return soap_call_agtsvc__abortRestore(s, url, nullptr, 5, nullptr); },
         "<agtsvc:abortRestore><restjobid>5</restjobid></agtsvc:abortRestore>"},
        {"getFileTypes with a null extension",
         [](struct soap* s, const char* url) {
             return soap_call_agtsvc__getFileTypes(s, url, nullptr, nullptr, nullptr);
         },
         "<agtsvc:getFileTypes></agtsvc:getFileTypes>"},
        {"chkconnvers always carries flags",
         [](struct soap* s, const char* url) {
             // A number has no null form, so a zero flags is still written.
             return soap_call_agtsvc__chkconnvers(s, url, nullptr, 0, C("s"), nullptr);
         },
         "<agtsvc:chkconnvers><flags>0</flags><serverspec>s</serverspec></agtsvc:chkconnvers>"},
        {"getcrossclient hyphenated names",
         [](struct soap* s, const char* url) {
             // A different letter for each argument reveals any swap between elements.
             return soap_call_agtsvc__getcrossclient(s, url, nullptr, C("s"), C("k"), C("l"), C("p"), C("a"), nullptr);
         },
         "<agtsvc:getcrossclient><serverspec>s</serverspec><client-pkey>k</client-pkey><srvenc-login>l</srvenc-login>"
         "<srvenc-passwd>p</srvenc-passwd><adminname>a</adminname></agtsvc:getcrossclient>"},
        {"listcrossclients writes srvenc-password",
         [](struct soap* s, const char* url) {
             // The password element is srvenc-password here but srvenc-passwd in getcrossclient
             // above; the two must not be unified.
             return soap_call_agtsvc__listcrossclients(s, url, nullptr, C("s"), C("k"), C("l"), C("p"), nullptr);
         },
         "<agtsvc:listcrossclients><serverspec>s</serverspec><client-pkey>k</client-pkey><srvenc-login>l</srvenc-login>"
         "<srvenc-password>p</srvenc-password></agtsvc:listcrossclients>"},
        {"fastservicecall2",
         [](struct soap* s, const char* url) {
             struct agtsvc__fscREQ2 q;
             // An empty ctxid is written as an empty element, unlike the null one of
             // getProtectionStatus2.
             q.ctxid = C("");
             q.req = C("a\nb");
             return soap_call_agtsvc__fastservicecall2(s, url, nullptr, &q, nullptr);
         },
         "<agtsvc:fastservicecall2><q><ctxid></ctxid><req>a&#xA;b</req></q></agtsvc:fastservicecall2>"},
        {"getClientStatsEx",
         [](struct soap* s, const char* url) {
             return soap_call_agtsvc__getClientStatsEx(s, url, nullptr, -2, nullptr);
         },
         "<agtsvc:getClientStatsEx><fullstats>-2</fullstats></agtsvc:getClientStatsEx>"},
        {"getRestoreModule",
         [](struct soap* s, const char* url) {
             return soap_call_agtsvc__getRestoreModule(s, url, nullptr, 3, nullptr);
         },
         "<agtsvc:getRestoreModule><v>3</v></agtsvc:getRestoreModule>"},
        {"dumpAggregator",
         [](struct soap* s, const char* url) {
             return soap_call_agtsvc__dumpAggregator(s, url, nullptr, C("/x"), nullptr);
         },
         "<agtsvc:dumpAggregator><path>/x</path></agtsvc:dumpAggregator>"},
        {"createRestoreCtxWAuth2 with all texts null",
         [](struct soap* s, const char* url) {
             struct agtsvc__createctxWAuthREQ2 q;
             return soap_call_agtsvc__createRestoreCtxWAuth2(s, url, nullptr, &q, nullptr);
         },
         "<agtsvc:createRestoreCtxWAuth2><q></q></agtsvc:createRestoreCtxWAuth2>"},
    };
    for (const auto& c : cases) {
        std::string got = capture(c.send);
        EXPECT_EQ(expectedBody(c.wrapper), RawServer::body(got)) << c.name;
        EXPECT_EQ(0u, got.find("POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1:")) << c.name;
        // Split from the check above because the port between them is the server's own. This part
        // runs unbroken from the end of the Host line to the XML declaration, so an extra header
        // in between would fail it.
        EXPECT_NE(std::string::npos, got.find("\r\nUser-Agent: gSOAP/2.7\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                              "Content-Length: " +
                                              std::to_string(RawServer::body(got).size()) +
                                              "\r\nConnection: close\r\nSOAPAction: \"\"\r\n\r\n<?xml"))
            << c.name;
    }
}

}  // namespace
