// Responses as the client reads them, from canned bytes served on loopback.
#include "client_fixture.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

const char* const kNull = "<null>";

struct Outcome {
    int result;
    std::string rep;  // kNull when the reply text is null
};

Outcome callFsc(const std::string& response)
{
    RawServer server(response);
    Ctx ctx;
    struct agtsvc__fscreq q;
    q.req = const_cast<char*>("getVers");
    struct agtsvc__fscrep rep;
    rep.rep = const_cast<char*>("stale");
    int r = soap_call_agtsvc__fastservicecall(ctx, server.url().c_str(), nullptr, &q, &rep);
    return {r, rep.rep ? rep.rep : kNull};
}

std::string fscrep(const std::string& inner)
{
    return envelope("<agtsvc:fscrep>" + inner + "</agtsvc:fscrep>");
}

std::string http(const std::string& statusLine, const std::string& body)
{
    return statusLine + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string fault11(const std::string& code, const std::string& envAttrs = "")
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"" + envAttrs +
           "><s:Body><s:Fault><faultcode>" + code +
           "</faultcode><faultstring>bad</faultstring><detail>x</detail></s:Fault></s:Body></s:Envelope>";
}

std::string fault12(const std::string& code)
{
    return "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault>"
           "<env:Code><env:Value>" + code + "</env:Value><env:Subcode><env:Value>env:x</env:Value></env:Subcode>"
           "</env:Code><env:Reason><env:Text xml:lang=\"en\">bad</env:Text></env:Reason></env:Fault></env:Body>"
           "</env:Envelope>";
}

std::string gzipped(const std::string& in)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(in.size() + 128, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string withoutDeclaration(const std::string& xml)
{
    return xml.substr(xml.find('\n') + 1);
}

struct Case {
    const char* name;
    std::string response;
    int result;
    std::string rep;
};

void runCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        Outcome o = callFsc(c.response);
        EXPECT_EQ(c.result, o.result) << c.name;
        if (c.result == SOAP_OK) {
            EXPECT_EQ(c.rep, o.rep) << c.name;
        }
    }
}

TEST(Response, ReplyText)
{
    const std::string ok = "HTTP/1.1 200 OK";
    runCases({
        {"plain", http(ok, fscrep("<rep>1.0</rep>")), SOAP_OK, "1.0"},
        {"no declaration, entities and references",
         http(ok, withoutDeclaration(fscrep("<rep>a&lt;b&amp;&#233;&#xE9;&#8364;</rep>"))),
         SOAP_OK, "a<b&\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
        {"white space and line breaks kept", http(ok, fscrep("<rep> a\n b\t</rep>")), SOAP_OK, " a\n b\t"},
        {"raw utf-8 kept", http(ok, fscrep("<rep>caf\xC3\xA9</rep>")), SOAP_OK, "caf\xC3\xA9"},
        {"empty rep", http(ok, fscrep("<rep></rep>")), SOAP_OK, ""},
        {"empty element form", http(ok, fscrep("<rep/>")), SOAP_OK, ""},
        {"missing rep", http(ok, fscrep("")), SOAP_OK, kNull},
        {"nil rep", http(ok, fscrep("<rep xsi:nil=\"true\"/>")), SOAP_OK, kNull},
        {"prefixed rep", http(ok, fscrep("<agtsvc:rep>p</agtsvc:rep>")), SOAP_OK, "p"},
        {"other prefix on rep", http(ok, envelope("<agtsvc:fscrep xmlns:z=\"urn:other\"><z:rep>z</z:rep></agtsvc:fscrep>")),
         SOAP_OK, "z"},
        {"first rep wins", http(ok, fscrep("<rep>one</rep><rep>two</rep>")), SOAP_OK, "one"},
        {"extra children passed over", http(ok, fscrep("<a>1</a><b><c/></b><rep>r</rep><d>4</d>")), SOAP_OK, "r"},
        {"xsi:type on rep not examined", http(ok, fscrep("<rep xsi:type=\"xsd:int\">t</rep>")), SOAP_OK, "t"},
        {"elements after the response",
         http(ok, envelope("<agtsvc:fscrep><rep>r</rep></agtsvc:fscrep><agtsvc:more>1</agtsvc:more>")), SOAP_OK, "r"},
        {"other prefixes bound to the namespaces",
         http(ok, "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:n=\"urn:agtsvc\">"
                  "<e:Body><n:fscrep><rep>q</rep></n:fscrep></e:Body></e:Envelope>"),
         SOAP_OK, "q"},
        {"soap 1.2 envelope",
         http(ok, "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"urn:agtsvc\">"
                  "<env:Body><a:fscrep><rep>12</rep></a:fscrep></env:Body></env:Envelope>"),
         SOAP_OK, "12"},
        {"header entries passed over",
         http(ok, "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Header><h xmlns=\"urn:h\">1</h></SOAP-ENV:Header>"
                  "<SOAP-ENV:Body><agtsvc:fscrep><rep>h</rep></agtsvc:fscrep></SOAP-ENV:Body></SOAP-ENV:Envelope>"),
         SOAP_OK, "h"},
        {"long reply", http(ok, fscrep("<rep>" + std::string(300000, 'x') + "</rep>")), SOAP_OK,
         std::string(300000, 'x')},
    });
}

TEST(Response, Framing)
{
    const std::string body = fscrep("<rep>f</rep>");
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t i = 0; i < body.size(); i += 50) {
        std::string part = body.substr(i, 50);
        char len[16];
        std::snprintf(len, sizeof len, "%zx\r\n", part.size());
        chunked += len + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    runCases({
        {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + http("HTTP/1.1 200 OK", body), SOAP_OK, "f"},
        {"chunked", chunked, SOAP_OK, "f"},
        {"close delimited", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + body, SOAP_OK,
         "f"},
        {"404 without body", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, ""},
        {"503 without body", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", 503, ""},
        {"500 without body", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", 500, ""},
        {"gzip body", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          std::to_string(gzipped(body).size()) + "\r\n\r\n" + gzipped(body),
         SOAP_ZLIB_ERROR, ""},
        {"deflate body", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: deflate\r\n\r\nxx",
         SOAP_ZLIB_ERROR, ""},
        {"closed before the status line", "", SOAP_EOF, ""},
        {"closed before the envelope", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n", SOAP_EOF, ""},
        {"truncated envelope", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body.substr(0, body.size() / 2),
         SOAP_EOF, ""},
    });
}

TEST(Response, FaultsAndForeignBodies)
{
    const std::string e500 = "HTTP/1.1 500 Internal Server Error";
    const std::string ok = "HTTP/1.1 200 OK";
    runCases({
        {"Client", http(e500, fault11("s:Client")), SOAP_CLI_FAULT, ""},
        {"Server", http(e500, fault11("s:Server")), SOAP_SVR_FAULT, ""},
        {"SOAP-ENV prefix", http(e500, envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                                                "</SOAP-ENV:Fault>")),
         SOAP_SVR_FAULT, ""},
        {"MustUnderstand", http(e500, fault11("s:MustUnderstand")), SOAP_MUSTUNDERSTAND, ""},
        {"VersionMismatch", http(e500, fault11("s:VersionMismatch")), SOAP_VERSIONMISMATCH, ""},
        {"other code", http(e500, fault11("s:Busy")), SOAP_FAULT, ""},
        {"Server in another namespace", http(e500, fault11("o:Server", " xmlns:o=\"urn:other\"")), SOAP_FAULT, ""},
        {"fault with status 200", http(ok, fault11("s:Client")), SOAP_CLI_FAULT, ""},
        {"1.2 Sender", http(e500, fault12("env:Sender")), SOAP_CLI_FAULT, ""},
        {"1.2 Receiver", http(e500, fault12("env:Receiver")), SOAP_SVR_FAULT, ""},
        {"1.2 other", http(e500, fault12("env:DataEncodingUnknown")), SOAP_FAULT, ""},
        {"another element", http(ok, envelope("<agtsvc:fastservicecallResponse><rep>r</rep>"
                                              "</agtsvc:fastservicecallResponse>")),
         SOAP_TAG_MISMATCH, ""},
        {"wrong namespace", http(ok, envelope("<x:fscrep xmlns:x=\"urn:agtsvc2\"><rep>r</rep></x:fscrep>")),
         SOAP_TAG_MISMATCH, ""},
        {"500 with a non-fault element", http(e500, envelope("<agtsvc:oops/>")), SOAP_TAG_MISMATCH, ""},
        {"empty body", http(ok, envelope("")), SOAP_TAG_MISMATCH, ""},
        {"envelope-namespace rep", http(ok, fscrep("<SOAP-ENV:rep>r</SOAP-ENV:rep>")), SOAP_TAG_MISMATCH, ""},
        {"envelope-namespace child", http(ok, fscrep("<rep>r</rep><SOAP-ENV:x>r</SOAP-ENV:x>")), SOAP_TAG_MISMATCH, ""},
        {"fault inside the response element",
         http(ok, fscrep("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode></SOAP-ENV:Fault>")),
         SOAP_TAG_MISMATCH, ""},
        {"not an envelope", http(ok, "<html><body>hi</body></html>"), SOAP_TAG_MISMATCH, ""},
        {"not xml", http(ok, "hello"), SOAP_TAG_MISMATCH, ""},
        {"must-understand header",
         http(ok, "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Header><h xmlns=\"urn:h\" SOAP-ENV:mustUnderstand=\"1\">1</h>"
                  "</SOAP-ENV:Header><SOAP-ENV:Body><agtsvc:fscrep><rep>h</rep></agtsvc:fscrep></SOAP-ENV:Body>"
                  "</SOAP-ENV:Envelope>"),
         SOAP_MUSTUNDERSTAND, ""},
    });
}

}  // namespace
