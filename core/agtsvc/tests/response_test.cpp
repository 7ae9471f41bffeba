// Responses as the client reads them, from canned bytes served on loopback.
#include "client_fixture.h"
#include "fastest_of.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

namespace {

// Marks a null reply text so that a std::string can carry it. Rows can then tell a missing rep,
// expected as null, from an empty one, expected as "".
const char* const kNull = "<null>";

char* C(const char* s) { return const_cast<char*>(s); }

struct Outcome {
    // A SOAP_ code, or the HTTP status itself when an error status comes without a body, such as
    // 404.
    int result;
    std::string rep;  // kNull when the reply text is null
};

// Serves one canned response to one fastservicecall. Server and Ctx are new for each call, so no
// case inherits state from the one before.
Outcome callFsc(const std::string& response) {
    RawServer server(response);
    Ctx ctx;
    struct agtsvc__fscreq q;
    q.req = const_cast<char*>("getVers");
    struct agtsvc__fscrep rep;
    // Starts from a leftover value, because the client has to reset the field itself: a reply
    // without rep is expected to give null and not "stale".
    rep.rep = const_cast<char*>("stale");
    int r = soap_call_agtsvc__fastservicecall(ctx, server.url().c_str(), nullptr, &q, &rep);
    // The text is copied into the Outcome while ctx is still alive, since ctx owns what was read
    // and goes away on return.
    return {r, rep.rep ? rep.rep : kNull};
}

std::string fscrep(const std::string& inner) { return envelope("<agtsvc:fscrep>" + inner + "</agtsvc:fscrep>"); }

// The status line comes without its line end. Content-Length is taken from body and so agrees with
// it; cases about wrong or missing lengths write their heads out by hand.
std::string http(const std::string& statusLine, const std::string& body) {
    return statusLine + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The envelope namespace is bound to s and not to SOAP-ENV, so the fault is recognised only by a
// client that resolves prefixes. envAttrs goes right behind the closing quote of an attribute and
// must begin with a space, as in the callers that bind a second prefix.
std::string fault11(const std::string& code, const std::string& envAttrs = "") {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"" + envAttrs +
           "><s:Body><s:Fault><faultcode>" + code +
           "</faultcode><faultstring>bad</faultstring><detail>x</detail></s:Fault></s:Body></s:Envelope>";
}

// SOAP 1.2 puts the code in the Value under Code. The Subcode carries a Value of its own, env:x,
// after the outer one; a reader that let the later one win would report each row as an unknown
// code.
std::string fault12(const std::string& code) {
    return "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault>"
           "<env:Code><env:Value>" +
           code +
           "</env:Value><env:Subcode><env:Value>env:x</env:Value></env:Subcode>"
           "</env:Code><env:Reason><env:Text xml:lang=\"en\">bad</env:Text></env:Reason></env:Fault></env:Body>"
           "</env:Envelope>";
}

// A gzip-compressed envelope whose rep is "f".
const std::string kGzippedReply(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x65\x8e\x4d\x0b\x82\x40\x10\x86\xef\xfd\x0a\x99\xbb\x4e\xdd\x62"
    "\xd9\x5d\x29\xb0\x63\x05\x7d\xdc\x65\x9d\x54\xd0\xdd\x65\xc7\xa4\xfe\x7d\x5a\x46\x60\x97\xe1\xe1\x7d\x79"
    "\x78\x47\xa6\x8f\xb6\x89\x7a\x0a\x5c\x3b\xab\x60\x95\x2c\x21\x22\x6b\x5c\x51\xdb\x52\xc1\xe5\xbc\x8b\xd7"
    "\x90\xea\x85\x3c\x1d\x36\xc7\x38\xdb\x5f\x45\x66\x7b\x6a\x9c\xa7\x68\xf0\x2c\x8b\x6f\xae\xa0\xea\x3a\x2f"
    "\x10\xd9\x54\xd4\xe6\x9c\x0c\x35\xbb\xdc\x27\x2e\x94\x38\x02\xd2\x24\x22\x4c\x6a\x5e\x76\xdc\x1b\x05\xf7"
    "\x60\x27\x06\xfd\xdb\xd9\xba\xe2\xa9\xe5\x27\x17\x37\x36\x81\xbc\x96\xe3\xb9\x49\x7c\x33\xce\x3a\x9c\xa9"
    "\xf8\xf7\xb2\x7e\x01\xcb\xcc\x2b\x71\xed\x00\x00\x00",
    169);

// Cuts through the first newline, which has to be the one after the declaration. Without any
// newline find returns npos, npos + 1 wraps to 0, and the text comes back whole.
std::string withoutDeclaration(const std::string& xml) { return xml.substr(xml.find('\n') + 1); }

struct Case {
    const char* name;
    std::string response;
    int result;
    // Compared only when result is SOAP_OK; the empty strings in failing rows are filler.
    std::string rep;
};

void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Outcome o = callFsc(c.response);
        EXPECT_EQ(c.result, o.result) << c.name;
        if (c.result == SOAP_OK) {
            EXPECT_EQ(c.rep, o.rep) << c.name;
        }
    }
}

// Shows how loosely a reply is matched: rep is found by local name even under a prefix bound to
// another namespace, the first one wins, unknown siblings are skipped, and xsi:type on it is
// ignored. A nil or missing rep gives null, an empty one "". The reference row decodes &#233; and
// &#xE9;, the same character, to C3 A9 and &#8364; to E2 82 AC.
TEST(Response, ReplyText) {
    const std::string ok = "HTTP/1.1 200 OK";
    runCases({
        {"plain", http(ok, fscrep("<rep>1.0</rep>")), SOAP_OK, "1.0"},
        {"no declaration, entities and references",
         http(ok, withoutDeclaration(fscrep("<rep>a&lt;b&amp;&#233;&#xE9;&#8364;</rep>"))), SOAP_OK,
         "a<b&\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
        {"white space and line breaks kept", http(ok, fscrep("<rep> a\n b\t</rep>")), SOAP_OK, " a\n b\t"},
        {"raw utf-8 kept", http(ok, fscrep("<rep>caf\xC3\xA9</rep>")), SOAP_OK, "caf\xC3\xA9"},
        {"empty rep", http(ok, fscrep("<rep></rep>")), SOAP_OK, ""},
        {"empty element form", http(ok, fscrep("<rep/>")), SOAP_OK, ""},
        {"missing rep", http(ok, fscrep("")), SOAP_OK, kNull},
        {"nil rep", http(ok, fscrep("<rep xsi:nil=\"true\"/>")), SOAP_OK, kNull},
        {"prefixed rep", http(ok, fscrep("<agtsvc:rep>p</agtsvc:rep>")), SOAP_OK, "p"},
        {"other prefix on rep",
         http(ok, envelope("<agtsvc:fscrep xmlns:z=\"urn:other\"><z:rep>z</z:rep></agtsvc:fscrep>")), SOAP_OK, "z"},
        {"first rep wins", http(ok, fscrep("<rep>one</rep><rep>two</rep>")), SOAP_OK, "one"},
        {"extra children passed over", http(ok, fscrep("<a>1</a><b><c/></b><rep>r</rep><d>4</d>")), SOAP_OK, "r"},
        {"xsi:type on rep not examined", http(ok, fscrep("<rep xsi:type=\"xsd:int\">t</rep>")), SOAP_OK, "t"},
        {"elements after the response",
         http(ok, envelope("<agtsvc:fscrep><rep>r</rep></agtsvc:fscrep><agtsvc:more>1</agtsvc:more>")), SOAP_OK, "r"},
        {"other prefixes bound to the namespaces",
         http(ok,
              "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:n=\"urn:agtsvc\">"
              "<e:Body><n:fscrep><rep>q</rep></n:fscrep></e:Body></e:Envelope>"),
         SOAP_OK, "q"},
        {"soap 1.2 envelope",
         http(ok,
              "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"urn:agtsvc\">"
              "<env:Body><a:fscrep><rep>12</rep></a:fscrep></env:Body></env:Envelope>"),
         SOAP_OK, "12"},
        {"header entries passed over",
         http(ok,
              "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Header><h xmlns=\"urn:h\">1</h></SOAP-ENV:Header>"
              "<SOAP-ENV:Body><agtsvc:fscrep><rep>h</rep></agtsvc:fscrep></SOAP-ENV:Body></SOAP-ENV:Envelope>"),
         SOAP_OK, "h"},
        {"long reply", http(ok, fscrep("<rep>" + std::string(300000, 'x') + "</rep>")), SOAP_OK,
         std::string(300000, 'x')},
    });
}

TEST(Response, TextDecoding) {
    const std::string ok = "HTTP/1.1 200 OK";
    // U+1F600, decimal 128512, as four UTF-8 bytes.
    const std::string grin = "\xF0\x9F\x98\x80";
    // A body that ends just after `mark`, the peer closing there.
    const auto cutAfter = [](const std::string& mark) {
        // Builds a complete envelope first and then cuts it behind the first occurrence of mark,
        // so mark must not occur earlier in the envelope. The head gives no Content-Length: the
        // closing of the connection is the only end of the body. With the mark &#1285 the last
        // bytes sent are <rep>&#1285.
        const std::string body = fscrep("<rep>" + mark);
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body.substr(0, body.find(mark) + mark.size());
    };
    // References straddling every buffer boundary the runtime reads across.
    std::string many, manyDecoded;
    // Each reference is 9 bytes long and is followed by 0 to 6 letters, so the starting points
    // keep shifting against a fixed buffer size. The two spellings alternate. In all, 239997 bytes
    // of text go out and 139997 are expected back: 4 for each of the 20000 references plus 59997
    // letters.
    for (int i = 0; i < 20000; ++i) {
        many += (i % 2 ? "&#128512;" : "&#x1F600;") + std::string(i % 7, 'x');
        manyDecoded += grin + std::string(i % 7, 'x');
    }
    // The accepted range ends at &#x10FFFF; and the next value, &#x110000;, is a syntax error, as
    // is the surrogate &#xD800;. The number of digits is no limit: &#000000000065; is 65, an A.
    // The codes tell causes apart: a reference cut by the end of the connection gives SOAP_EOF,
    // the same one cut by a tag SOAP_SYNTAX_ERROR, and a child element inside the text SOAP_TYPE.
    runCases({
        {"decimal reference of nine characters", http(ok, fscrep("<rep>&#128512;</rep>")), SOAP_OK, grin},
        {"hexadecimal reference of nine characters", http(ok, fscrep("<rep>&#x1F600;</rep>")), SOAP_OK, grin},
        {"first character past 16 bits", http(ok, fscrep("<rep>&#x10000;</rep>")), SOAP_OK, "\xF0\x90\x80\x80"},
        {"last character", http(ok, fscrep("<rep>&#x10FFFF;</rep>")), SOAP_OK, "\xF4\x8F\xBF\xBF"},
        {"leading zeros", http(ok, fscrep("<rep>&#000000000065;&#x0000000041;</rep>")), SOAP_OK, "AA"},
        {"text around, a real semicolon after", http(ok, fscrep("<rep>a&#128512;b&#x1F600;;c</rep>")), SOAP_OK,
         "a" + grin + "b" + grin + ";c"},
        {"capital X, control characters", http(ok, fscrep("<rep>&#X41;&#9;&#10;&#13;&#1;</rep>")), SOAP_OK,
         "A\t\n\r\x01"},
        {"the five entities", http(ok, fscrep("<rep>&lt;&gt;&amp;&quot;&apos;</rep>")), SOAP_OK, "<>&\"'"},
        {"CDATA kept as written", http(ok, fscrep("<rep>a<![CDATA[<&#65;>]]]]>b</rep>")), SOAP_OK, "a<&#65;>]]b"},
        {"comments and instructions left out", http(ok, fscrep("<rep>a<!-- <c> -->b<?pi x?>c</rep>")), SOAP_OK, "abc"},
        {"line ends as sent", http(ok, fscrep("<rep>a\r\nb\rc</rep>")), SOAP_OK, "a\r\nb\rc"},
        {"bytes from 0x80 up unchanged", http(ok, fscrep("<rep>\xFF\xFE\xC3</rep>")), SOAP_OK, "\xFF\xFE\xC3"},
        {"across buffers", http(ok, fscrep("<rep>" + many + "</rep>")), SOAP_OK, manyDecoded},
        {"surrogate", http(ok, fscrep("<rep>&#xD800;</rep>")), SOAP_SYNTAX_ERROR, ""},
        {"past the last character", http(ok, fscrep("<rep>&#x110000;</rep>")), SOAP_SYNTAX_ERROR, ""},
        {"far past it", http(ok, fscrep("<rep>&#99999999999999999999999;</rep>")), SOAP_SYNTAX_ERROR, ""},
        {"no digits", http(ok, fscrep("<rep>&#;</rep>")), SOAP_SYNTAX_ERROR, ""},
        {"not digits", http(ok, fscrep("<rep>&#xZZ;</rep>")), SOAP_SYNTAX_ERROR, ""},
        {"an entity XML does not define", http(ok, fscrep("<rep>&nbsp;</rep>")), SOAP_SYNTAX_ERROR, ""},
        {"an ampersand alone", http(ok, fscrep("<rep>a&b</rep>")), SOAP_SYNTAX_ERROR, ""},
        {"a declaration", http(ok, fscrep("<rep>a<!DOCTYPE x>b</rep>")), SOAP_SYNTAX_ERROR, ""},
        {"an element inside the text", http(ok, fscrep("<rep>a<b>x</b>c</rep>")), SOAP_TYPE, ""},
        {"cut inside a reference", cutAfter("&#1285"), SOAP_EOF, ""},
        {"cut inside a comment", cutAfter("<!-- a"), SOAP_EOF, ""},
        {"cut inside CDATA", cutAfter("<![CDATA[a]]"), SOAP_EOF, ""},
        {"a reference cut by markup", http(ok, fscrep("<rep>&#1285</rep>")), SOAP_SYNTAX_ERROR, ""},
    });

    // Text of any other operation is read the same way.
    RawServer server(
        httpOk(envelope("<agtsvc:StdFileTypeList><ft><extension>&#128512;</extension>"
                        "<description>&#x1F600;&#x1F600;</description></ft></agtsvc:StdFileTypeList>")));
    Ctx ctx;
    struct agtsvc__StdFileTypeList ft;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getFileTypes(ctx, server.url().c_str(), nullptr, nullptr, &ft));
    ASSERT_EQ(1, ft.__sizeft);
    EXPECT_EQ(grin, ft.ft[0].extension);
    EXPECT_EQ(grin + grin, ft.ft[0].description);
}

TEST(Response, Framing) {
    const std::string body = fscrep("<rep>f</rep>");
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunks of 50 bytes split the XML without regard to tags, so the reader has to join them
    // before parsing. The last one may be shorter, as substr stops at the end.
    for (size_t i = 0; i < body.size(); i += 50) {
        std::string part = body.substr(i, 50);
        char len[16];
        // Chunk sizes are hexadecimal: a full chunk of 50 bytes is announced as 32. The line end
        // after the data is not counted.
        std::snprintf(len, sizeof len, "%zx\r\n", part.size());
        chunked += len + part + "\r\n";
    }
    // A chunk of size 0 ends the body; without it the reader would still expect another chunk.
    chunked += "0\r\n\r\n";
    // An interim 100 is skipped in favour of the 200 behind it. Error statuses without a body come
    // back as the result. Compressed bodies are refused, with the same code for a gzip stream and
    // for the two bytes xx labelled deflate. Rows without a length that end too soon give
    // SOAP_EOF.
    runCases({
        {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + http("HTTP/1.1 200 OK", body), SOAP_OK, "f"},
        {"chunked", chunked, SOAP_OK, "f"},
        {"close delimited", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + body, SOAP_OK,
         "f"},
        {"404 without body", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, ""},
        {"503 without body", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", 503, ""},
        {"500 without body", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", 500, ""},
        {"gzip body",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(kGzippedReply.size()) + "\r\n\r\n" + kGzippedReply,
         SOAP_ZLIB_ERROR, ""},
        {"deflate body", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: deflate\r\n\r\nxx",
         SOAP_ZLIB_ERROR, ""},
        {"closed before the status line", "", SOAP_EOF, ""},
        {"closed before the envelope", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n", SOAP_EOF, ""},
        {"truncated envelope", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body.substr(0, body.size() / 2),
         SOAP_EOF, ""},
    });
}

// Client and Sender map to SOAP_CLI_FAULT, Server and Receiver to SOAP_SVR_FAULT, and codes with
// no mapping to SOAP_FAULT. The code is a qualified name: Server counts only if its prefix is
// bound to the envelope namespace, so SOAP-ENV:Server with SOAP-ENV bound to urn:other is just
// SOAP_FAULT.
TEST(Response, FaultsAndForeignBodies) {
    const std::string e500 = "HTTP/1.1 500 Internal Server Error";
    const std::string ok = "HTTP/1.1 200 OK";
    // The envelope decides, not the status: a fault is recognised under 200, and a 500 with some
    // other element is a SOAP_TAG_MISMATCH and not 500. Names in the envelope namespace are
    // refused inside the response, even a Fault, although other unknown children are skipped
    // there. The header entry is an error here because it is marked mustUnderstand.
    runCases({
        {"Client", http(e500, fault11("s:Client")), SOAP_CLI_FAULT, ""},
        {"Server", http(e500, fault11("s:Server")), SOAP_SVR_FAULT, ""},
        {"SOAP-ENV prefix",
         http(e500, envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                             "</SOAP-ENV:Fault>")),
         SOAP_SVR_FAULT, ""},
        {"MustUnderstand", http(e500, fault11("s:MustUnderstand")), SOAP_MUSTUNDERSTAND, ""},
        {"VersionMismatch", http(e500, fault11("s:VersionMismatch")), SOAP_VERSIONMISMATCH, ""},
        {"other code", http(e500, fault11("s:Busy")), SOAP_FAULT, ""},
        {"Server in another namespace", http(e500, fault11("o:Server", " xmlns:o=\"urn:other\"")), SOAP_FAULT, ""},
        {"SOAP-ENV prefix bound elsewhere", http(e500, fault11("SOAP-ENV:Server", " xmlns:SOAP-ENV=\"urn:other\"")),
         SOAP_FAULT, ""},
        {"fault with status 200", http(ok, fault11("s:Client")), SOAP_CLI_FAULT, ""},
        {"1.2 Sender", http(e500, fault12("env:Sender")), SOAP_CLI_FAULT, ""},
        {"1.2 Receiver", http(e500, fault12("env:Receiver")), SOAP_SVR_FAULT, ""},
        {"1.2 other", http(e500, fault12("env:DataEncodingUnknown")), SOAP_FAULT, ""},
        {"another element",
         http(ok, envelope("<agtsvc:fastservicecallResponse><rep>r</rep>"
                           "</agtsvc:fastservicecallResponse>")),
         SOAP_TAG_MISMATCH, ""},
        {"wrong namespace", http(ok, envelope("<x:fscrep xmlns:x=\"urn:agtsvc2\"><rep>r</rep></x:fscrep>")),
         SOAP_TAG_MISMATCH, ""},
        {"500 with a non-fault element", http(e500, envelope("<agtsvc:oops/>")), SOAP_TAG_MISMATCH, ""},
        {"empty body", http(ok, envelope("")), SOAP_TAG_MISMATCH, ""},
        {"envelope-namespace rep", http(ok, fscrep("<SOAP-ENV:rep>r</SOAP-ENV:rep>")), SOAP_TAG_MISMATCH, ""},
        {"envelope-namespace child", http(ok, fscrep("<rep>r</rep><SOAP-ENV:x>r</SOAP-ENV:x>")), SOAP_TAG_MISMATCH, ""},
        {"fault inside the response element",
         http(ok, fscrep("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode></SOAP-ENV:Fault>")), SOAP_TAG_MISMATCH,
         ""},
        {"not an envelope", http(ok, "<html><body>hi</body></html>"), SOAP_TAG_MISMATCH, ""},
        {"not xml", http(ok, "hello"), SOAP_TAG_MISMATCH, ""},
        {"must-understand header",
         http(ok,
              "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Header><h xmlns=\"urn:h\" SOAP-ENV:mustUnderstand=\"1\">1</h>"
              "</SOAP-ENV:Header><SOAP-ENV:Body><agtsvc:fscrep><rep>h</rep></agtsvc:fscrep></SOAP-ENV:Body>"
              "</SOAP-ENV:Envelope>"),
         SOAP_MUSTUNDERSTAND, ""},
    });
}

// Serves `inner` (inside an envelope, status 200) to one call of `call` on
// `ctx`, which owns what was read.
template <class Call>
int serve(Ctx& ctx, const std::string& inner, Call call) {
    // The server ends with this function, while the pointers the call stored stay valid through
    // the caller's ctx.
    RawServer server(httpOk(envelope(inner)));
    return call(static_cast<struct soap*>(ctx), server.url().c_str());
}

TEST(Response, NothingListeningIsATcpErrorAtOnce) {
    std::string url;
    {
        // Borrows a port and gives it up again at the end of the block, leaving an address where
        // nothing listens. url is declared outside so that it outlives the server.
        RawServer closed;
        url = closed.url();
    }
    const auto took = fastestOf(5, [&] {
        Ctx ctx;
        struct agtsvc__fscrep rep;
        EXPECT_EQ(SOAP_TCP_ERROR, soap_call_agtsvc__fastservicecall(ctx, url.c_str(), nullptr, nullptr, &rep));
    });
    // A refused connection is to be reported without waiting or retrying; a longer pause before
    // giving up would push the time past the limit.
    EXPECT_LT(took, std::chrono::milliseconds(150));
}

// The cases only have to end with some error; which one is left open. A crash, a hang or a false
// SOAP_OK is what would fail them.
TEST(Response, BadInputEndsWithACode) {
    const std::string ok = "HTTP/1.1 200 OK";
    std::string deep;
    // 150000 bytes of open tags, none closed. A reader that recursed once for each level could
    // exhaust the stack.
    for (int i = 0; i < 50000; ++i) deep += "<a>";
    struct Case {
        const char* name;
        std::string response;
    } cases[] = {
        {"10 MB of text", http(ok, std::string(10 << 20, 'x'))},
        {"10 MB of markup", http(ok, fscrep(std::string(10 << 19, '<') + std::string(10 << 19, '>')))},
        {"unterminated tag", http(ok, fscrep("<rep>a</rep").substr(0, 300))},
        {"deep nesting", http(ok, fscrep(deep))},
        {"status line only", "HTTP/1.1 200\r\n"},
        {"garbage head", "\x01\x02\r\n\r\n<x/>"},
        {"huge content length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n<x/>"},
    };
    for (const auto& c : cases) {
        Outcome o = callFsc(c.response);
        EXPECT_NE(SOAP_OK, o.result) << c.name;
    }
    // The counterpart to the first row: the same 10485760 bytes, now as well-formed rep text, must
    // succeed, so size alone is no ground for refusal.
    Outcome big = callFsc(http(ok, fscrep("<rep>" + std::string(10 << 20, 'y') + "</rep>")));
    EXPECT_EQ(SOAP_OK, big.result);
    EXPECT_EQ(size_t{10 << 20}, big.rep.size());
}

// Elements after the answer are passed over whatever they hold, each once:
// only the independent elements of multi-reference encoding are read.
TEST(Response, ElementsAfterTheAnswerArePassedOver) {
    // The skipped elements are not decoded: abc in a number field passes, and so does the
    // reference &#0;. Nesting is still followed, so a missing end tag gives SOAP_EOF.
    const struct {
        std::string after;
        int result;
    } cases[] = {
        {"<agtsvc:crossid><retcod>1</retcod></agtsvc:crossid>", SOAP_OK},
        {"<agtsvc:crossid><retcod>abc</retcod></agtsvc:crossid>", SOAP_OK},
        {"<agtsvc:RestoreStatusREP2><rststatus>x</rststatus><y/></agtsvc:RestoreStatusREP2><more>&#0;</more>", SOAP_OK},
        {"<agtsvc:crossid/><x>1</x><agtsvc:crossid>", SOAP_EOF},  // unterminated
    };
    for (const auto& c : cases) {
        Ctx ctx;
        struct agtsvc__RestoreStatusREP2 st;
        EXPECT_EQ(c.result,
                  serve(ctx, "<agtsvc:RestoreStatusREP2><rststatus>1</rststatus></agtsvc:RestoreStatusREP2>" + c.after,
                        [&](struct soap* s, const char* url) {
                            return soap_call_agtsvc__getRestoreStatus2(s, url, nullptr, 1, 2, &st);
                        }))
            << c.after;
        // Holds for the SOAP_EOF row as well, since the answer is stored before what follows it is
        // read. It also shows that a second RestoreStatusREP2 does not overwrite the first.
        EXPECT_EQ(1, st.rststatus) << c.after;
        const Outcome o =
            callFsc(http("HTTP/1.1 200 OK", envelope("<agtsvc:fscrep><rep>r</rep></agtsvc:fscrep>" + c.after)));
        EXPECT_EQ(c.result, o.result) << c.after;
        if (c.result == SOAP_OK) {
            EXPECT_EQ("r", o.rep) << c.after;
        }
    }
}

// st and bmr are reused between calls on one ctx, so counts and pointers from the earlier reply
// must be replaced, not added to.
TEST(Response, RepeatedFieldsGatherEveryElementInOrder) {
    Ctx ctx;
    struct agtsvc__RestoreStatusREP2 st;
    // The list entries are spread out between other fields, known and unknown, and still form one
    // array in document order. currentfile also holds a dstpath but is a separate struct and adds
    // nothing to the count.
    ASSERT_EQ(SOAP_OK, serve(ctx,
                             "<agtsvc:RestoreStatusREP2>"
                             "<tabFileRestoreStatus><dstpath>a</dstpath><zqtype>1</zqtype></tabFileRestoreStatus>"
                             "<fileprgstot>5</fileprgstot>"
                             "<tabFileRestoreStatus><dstpath>b</dstpath></tabFileRestoreStatus><other>x</other>"
                             "<currentfile><dstpath>cur</dstpath></currentfile>"
                             "<tabFileRestoreStatus><size>7</size><dstpath>c</dstpath></tabFileRestoreStatus>"
                             "<rststatus>2</rststatus></agtsvc:RestoreStatusREP2>",
                             [&](struct soap* s, const char* url) {
                                 return soap_call_agtsvc__getRestoreStatus2(s, url, nullptr, 1, 2, &st);
                             }));
    ASSERT_EQ(3, st.__sizetabFileRestoreStatus);
    EXPECT_STREQ("a", st.tabFileRestoreStatus[0].dstpath);
    EXPECT_EQ(1, st.tabFileRestoreStatus[0].zqtype);
    EXPECT_STREQ("b", st.tabFileRestoreStatus[1].dstpath);
    EXPECT_STREQ("c", st.tabFileRestoreStatus[2].dstpath);
    EXPECT_EQ(7, st.tabFileRestoreStatus[2].size);
    EXPECT_STREQ("cur", st.currentfile.dstpath);
    EXPECT_EQ(5, st.fileprgstot);
    EXPECT_EQ(2, st.rststatus);

    // Same st again, now without list entries: the 3 and the old pointers of the first reply must
    // be gone.
    ASSERT_EQ(SOAP_OK, serve(ctx, "<agtsvc:RestoreStatusREP2><rststatus>1</rststatus></agtsvc:RestoreStatusREP2>",
                             [&](struct soap* s, const char* url) {
                                 return soap_call_agtsvc__getRestoreStatus2(s, url, nullptr, 1, 2, &st);
                             }));
    EXPECT_EQ(0, st.__sizetabFileRestoreStatus);
    EXPECT_EQ(nullptr, st.tabFileRestoreStatus);
    EXPECT_EQ(nullptr, st.currentfile.dstpath);

    struct agtsvc__BMRRestoreREP bmr;
    // Here the repeated element is a plain number. The status between the first and second jobid
    // must not end the list.
    ASSERT_EQ(SOAP_OK, serve(ctx,
                             "<agtsvc:BMRRestoreREP><jobid>4</jobid><status>1</status><jobid>-5</jobid>"
                             "<jobid>6</jobid></agtsvc:BMRRestoreREP>",
                             [&](struct soap* s, const char* url) {
                                 return soap_call_agtsvc__BMRRestore(s, url, nullptr, nullptr, &bmr);
                             }));
    ASSERT_EQ(3, bmr.__sizejobid);
    EXPECT_EQ(4, bmr.jobid[0]);
    EXPECT_EQ(-5, bmr.jobid[1]);
    EXPECT_EQ(6, bmr.jobid[2]);
    EXPECT_EQ(1, bmr.status);

    std::string many;
    // The loop includes its upper limit, so 100001 entries are sent and the value at each index is
    // the index itself. The array has to grow far past a small first size without losing order.
    for (int i = 0; i <= 100000; ++i) many += "<jobid>" + std::to_string(i) + "</jobid>";
    ASSERT_EQ(SOAP_OK, serve(ctx, "<agtsvc:BMRRestoreREP>" + many + "</agtsvc:BMRRestoreREP>",
                             [&](struct soap* s, const char* url) {
                                 return soap_call_agtsvc__BMRRestore(s, url, nullptr, nullptr, &bmr);
                             }));
    ASSERT_EQ(100001, bmr.__sizejobid);
    EXPECT_EQ(100000, bmr.jobid[100000]);

    struct agtsvc__crossclientlist cl;
    ASSERT_EQ(SOAP_OK, serve(ctx, "<agtsvc:crossclientlist><retcod>0</retcod></agtsvc:crossclientlist>",
                             [&](struct soap* s, const char* url) {
                                 return soap_call_agtsvc__listcrossclients(s, url, nullptr, nullptr, nullptr, nullptr,
                                                                           nullptr, &cl);
                             }));
    EXPECT_EQ(0, cl.__sizecc);
}

// The done element is optional: absent or nil yields 0, not an error.
TEST(Response, OptionalDone) {
    Ctx ctx;
    struct Case {
        const char* name;
        std::string inner;
        short done;
    } cases[] = {
        {"absent", "<agtsvc:abortRestoreResponse></agtsvc:abortRestoreResponse>", 0},
        {"present", "<agtsvc:abortRestoreResponse><done>-12</done></agtsvc:abortRestoreResponse>", -12},
        {"nil", "<agtsvc:abortRestoreResponse><done xsi:nil=\"true\"/></agtsvc:abortRestoreResponse>", 0},
    };
    for (const auto& c : cases) {
        // 99 occurs in no reply, so a client that left the variable alone would be caught.
        short done = 99;
        EXPECT_EQ(SOAP_OK, serve(ctx, c.inner,
                                 [&](struct soap* s, const char* url) {
                                     return soap_call_agtsvc__abortRestore(s, url, nullptr, 1, &done);
                                 }))
            << c.name;
        EXPECT_EQ(c.done, done) << c.name;
    }
    short done = 99;
    EXPECT_EQ(SOAP_OK, serve(ctx, "<agtsvc:dumpAggregatorResponse/>", [&](struct soap* s, const char* url) {
                  return soap_call_agtsvc__dumpAggregator(s, url, nullptr, nullptr, &done);
              }));
    EXPECT_EQ(0, done);
    done = 99;
    // The response element must belong to the operation called; what done holds afterwards is not
    // checked.
    EXPECT_EQ(SOAP_TAG_MISMATCH, serve(ctx, "<agtsvc:abortRestoreResponse/>", [&](struct soap* s, const char* url) {
                  return soap_call_agtsvc__dumpAggregator(s, url, nullptr, nullptr, &done);
              }));
}

// Numbers are read more strictly than text. A missing one gives 0, but one that is present and
// empty or blank is SOAP_TYPE. An xsi:type is examined here: xsd:int and xsd:long fit the 64-bit
// status, while xsd:string fits neither field. 2147483648 is one past the int32 range and
// 9223372036854775808 one past int64, while the int64 minimum is accepted.
TEST(Response, NumberFields) {
    struct Case {
        const char* name;
        std::string children;
        int result;
        long long status;
        int hasmore;
    } cases[] = {
        {"plain", "<status>-7</status><hasmore>1</hasmore>", SOAP_OK, -7, 1},
        {"any prefix", "<agtsvc:status>-7</agtsvc:status><q:hasmore xmlns:q=\"urn:q\">2</q:hasmore>", SOAP_OK, -7, 2},
        {"any order, first wins", "<hasmore>2</hasmore><status>9</status><status>8</status>", SOAP_OK, 9, 2},
        {"missing numbers are 0", "", SOAP_OK, 0, 0},
        {"xsd:int on an int64", "<status xsi:type=\"xsd:int\">3</status>", SOAP_OK, 3, 0},
        {"xsd:long on an int64", "<status xsi:type=\"xsd:long\">3</status>", SOAP_OK, 3, 0},
        {"xsd:string on an int64", "<status xsi:type=\"xsd:string\">3</status>", SOAP_TYPE, 0, 0},
        {"xsd:string on an int32", "<hasmore xsi:type=\"xsd:string\">3</hasmore>", SOAP_TYPE, 0, 0},
        {"letters after digits", "<hasmore>12ab</hasmore>", SOAP_TYPE, 0, 0},
        {"int32 overflow", "<hasmore>2147483648</hasmore>", SOAP_TYPE, 0, 0},
        {"int64 extremes", "<status>-9223372036854775808</status>", SOAP_OK, LLONG_MIN, 0},
        {"int64 overflow", "<status>9223372036854775808</status>", SOAP_TYPE, 0, 0},
        {"empty number", "<status></status>", SOAP_TYPE, 0, 0},
        {"blank number", "<hasmore> </hasmore>", SOAP_TYPE, 0, 0},
        {"envelope-namespace child", "<SOAP-ENV:status>1</SOAP-ENV:status>", SOAP_TAG_MISMATCH, 0, 0},
    };
    for (const auto& c : cases) {
        Ctx ctx;
        // Declared inside the loop so that no row sees the numbers of the row before.
        struct agtsvc__browseAtPitREP2 rep;
        int r = serve(ctx, "<agtsvc:browseAtPitREP2>" + c.children + "</agtsvc:browseAtPitREP2>",
                      [&](struct soap* s, const char* url) {
                          return soap_call_agtsvc__browseAtPit2(s, url, nullptr, nullptr, &rep);
                      });
        EXPECT_EQ(c.result, r) << c.name;
        if (r == SOAP_OK) {
            EXPECT_EQ(c.status, rep.status) << c.name;
            EXPECT_EQ(c.hasmore, rep.hasmore) << c.name;
        }
    }
}

TEST(Response, PartialStructuresKeepTheirResetValues) {
    Ctx ctx;
    struct agtsvc__clientStatsEx st;
    // These two start with leftover values. The reply mentions neither, so they must come back as
    // 0 and null.
    st.clientState = 42;
    st.agentVersion = C("stale");
    // Known fields are taken with or without a prefix, and the unknown one is passed over.
    ASSERT_EQ(SOAP_OK, serve(ctx,
                             "<agtsvc:clientStatsEx><serverName>srv</serverName><agtsvc:QoS>3</agtsvc:QoS>"
                             "<unknown>u</unknown></agtsvc:clientStatsEx>",
                             [&](struct soap* s, const char* url) {
                                 return soap_call_agtsvc__getClientStatsEx(s, url, nullptr, 0, &st);
                             }));
    EXPECT_STREQ("srv", st.serverName);
    EXPECT_EQ(3, st.QoS);
    EXPECT_EQ(0, st.clientState);
    EXPECT_EQ(nullptr, st.agentVersion);
    EXPECT_EQ(nullptr, st.processlastfile);
    EXPECT_EQ(0, st.processcurprogp10000);

    struct agtsvc__fscREP2 f2;
    // A rep under a prefix bound to urn:x is still taken, and its &amp; arrives as a plain &. The
    // request is null, which does not affect how the reply is read.
    ASSERT_EQ(SOAP_OK, serve(ctx,
                             "<agtsvc:fscREP2><x:rep xmlns:x=\"urn:x\">a&amp;b</x:rep><status>1</status>"
                             "</agtsvc:fscREP2>",
                             [&](struct soap* s, const char* url) {
                                 return soap_call_agtsvc__fastservicecall2(s, url, nullptr, nullptr, &f2);
                             }));
    EXPECT_STREQ("a&b", f2.rep);
    EXPECT_EQ(1, f2.status);
}

}  // namespace
