// What a reply may cost: its bytes, and the markup the runtime's parser is
// given (agtsvc_limits.h).
#include "agtsvc_markup.h"
#include "client_fixture.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The text is copied out of the reply, because the context and the server of a call are gone by
// the time its caller looks at the result.
struct Outcome {
    int result;
    std::string rep;
};

// Answers one call with the given bytes. Server and context are new each time, so a refused reply
// cannot affect the next case. A maxLevel of 0 leaves the context's own depth limit in place.
Outcome callFsc(const std::string& response, unsigned maxLevel = 0) {
    RawServer server(response);
    Ctx ctx;
    if (maxLevel) ctx->maxlevel = maxLevel;
    struct agtsvc__fscreq q;
    q.req = const_cast<char*>("x");
    struct agtsvc__fscrep rep;
    const int r = soap_call_agtsvc__fastservicecall(ctx, server.url().c_str(), nullptr, &q, &rep);
    return {r, rep.rep ? rep.rep : "<null>"};
}

std::string fscrep(const std::string& inner) { return envelope("<agtsvc:fscrep>" + inner + "</agtsvc:fscrep>"); }

// Passes the index to part, so the pieces can be alike or each have a name of its own.
std::string repeat(int n, const std::function<std::string(int)>& part) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part(i);
    return out;
}

// The process-wide limit for one test, restored after it.
class ReplyLimit {
public:
    // The destructor puts back the default and not the value found here, so one guard must not be
    // nested in another.
    explicit ReplyLimit(size_t bytes) { agtsvc::setReplyLimit(bytes); }
    ~ReplyLimit() { agtsvc::setReplyLimit(agtsvc::kDefaultReplyLimit); }
    ReplyLimit(const ReplyLimit&) = delete;
    ReplyLimit& operator=(const ReplyLimit&) = delete;
};

TEST(Limits, ReplyBytes) {
    // Has to come before the guard. It also notices a limit left behind by an earlier test.
    EXPECT_EQ(agtsvc::kDefaultReplyLimit, agtsvc::replyLimit());
    const size_t limit = 4096;
    ReplyLimit guard(limit);
    // A 200 reply of exactly `size` bytes, head included, its rep padded.
    const auto sized = [](size_t size) {
        // Works in two steps, since the padding changes the head as well. The first try pads by
        // the bytes missing from the empty reply; what it then has too many is taken off again. If
        // Content-Length grows from three digits to four, the try for 4096 gives 4097 bytes and
        // one x is removed. The size must exceed that of the empty reply, or the subtraction wraps
        // around.
        const std::string empty = httpOk(fscrep("<rep></rep>"));
        std::string r = httpOk(fscrep("<rep>" + std::string(size - empty.size(), 'x') + "</rep>"));
        // The padding lengthens Content-Length's digits too.
        return httpOk(fscrep("<rep>" + std::string(size - empty.size() - (r.size() - size), 'x') + "</rep>"));
    };
    // Checks the helper itself: a reply one byte off would make the two cases at the limit prove
    // nothing.
    ASSERT_EQ(limit, sized(limit).size());
    // The padding alone fills the limit, so with the markup around it this body is past it under
    // any head.
    const std::string big = fscrep("<rep>" + std::string(limit, 'x') + "</rep>");
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t i = 0; i < big.size(); i += 1000) {
        char len[16];
        // A chunk's length is written in hexadecimal, so 1000 bytes are announced as 3e8. The last
        // chunk is shorter and must announce what is left, as substr stops at the end too.
        std::snprintf(len, sizeof len, "%zx\r\n", std::min<size_t>(1000, big.size() - i));
        chunked += len + big.substr(i, 1000) + "\r\n";
    }
    // The chunk of length zero ends the body; without it the reply would count as cut short.
    chunked += "0\r\n\r\n";
    // The limit has to hold however the length becomes known: announced in the head, chunk by
    // chunk, or only when the connection closes. It also covers replies with an error status and a
    // head that is too long before any body starts.
    const struct {
        const char* name;
        std::string response;
        int result;
    } cases[] = {
        {"at the limit", sized(limit), SOAP_OK},
        {"one byte past it", sized(limit + 1), SOAP_LENGTH},
        {"chunked past it", chunked, SOAP_LENGTH},
        {"close-delimited past it", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + big, SOAP_LENGTH},
        {"a fault past it",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\n\r\n" +
             envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>" + std::string(limit, 'x') +
                      "</faultstring></SOAP-ENV:Fault>"),
         SOAP_LENGTH},
        {"a head past it", "HTTP/1.1 200 OK\r\nX: " + std::string(limit, 'x') + "\r\n\r\n" + fscrep("<rep>r</rep>"),
         SOAP_LENGTH},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, callFsc(c.response).result) << c.name;
}

// The markup's work: what lawful peers write reads, the shapes whose cost
// grows with the square of their size end the call.
TEST(Limits, MarkupWork) {
    // The names are numbered because XML forbids the same attribute twice on an element: attrs(3)
    // gives a0, a1 and a2.
    const auto attrs = [](int n) { return repeat(n, [](int i) { return " a" + std::to_string(i) + "=\"1\""; }); };
    const auto xmlns = [](int n) {
        return repeat(n, [](int i) { return " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\""; });
    };
    // The cases come in pairs around the cost. If each attribute is compared with those before it,
    // 1,000 take about half a million comparisons and pass, while 80,000 would take 3.2 billion.
    // Likewise 20,000 elements looked up among 1,000 declarations could take 20 million steps and
    // are refused, though the same number of elements with one declaration each is fine. A prefix
    // inside an attribute's value counts as well.
    const struct {
        const char* name;
        std::string inner;
        int result;
    } cases[] = {
        {"40 attributes on one element", "<x" + attrs(40) + "/><rep>r</rep>", SOAP_OK},
        {"1,000 attributes on one element", "<x" + attrs(1000) + "/><rep>r</rep>", SOAP_OK},
        {"80,000 on one element", "<rep" + attrs(80000) + ">r</rep>", SOAP_OCCURS},
        {"one new name on each of 20,000 elements",
         repeat(20000, [](int i) { return "<x a" + std::to_string(i) + "=\"\"/>"; }) + "<rep>r</rep>", SOAP_OK},
        {"the same names on 20,000 elements",
         repeat(20000, [](int) { return std::string("<x xsi:nil=\"true\" a='1'/>"); }) + "<rep>r</rep>", SOAP_OK},
        {"a prefix of its own on each of 20,000 elements",
         repeat(20000,
                [](int i) {
                    // Element 7 declares p7 and uses it for its own name. The declaration ends
                    // with the element, so 20,000 of them never add up to a long list in scope.
                    const std::string p = "p" + std::to_string(i);
                    return "<" + p + ":x xmlns:" + p + "=\"urn:p\"/>";
                }) +
             "<rep>r</rep>",
         SOAP_OK},
        {"1,000 declarations in scope", "<x" + xmlns(1000) + "><y/></x><rep>r</rep>", SOAP_OK},
        {"20,000 elements under 1,000 declarations",
         "<x" + xmlns(1000) + ">" + repeat(20000, [](int) { return std::string("<p0:y/>"); }) + "</x><rep>r</rep>",
         SOAP_OCCURS},
        {"2,000 prefixed attributes under 1,000 declarations",
         "<x" + xmlns(1000) + ">" + repeat(2000, [](int) { return std::string("<y xsi:type='p0:t'/>"); }) +
             "</x><rep>r</rep>",
         SOAP_OCCURS},
        {"1,000 nested declarations over 20,000 elements",
         repeat(1000, [](int i) { return "<x xmlns:p" + std::to_string(i) + "=\"urn:p\">"; }) +
             repeat(20000, [](int) { return std::string("<p0:y/>"); }) +
             repeat(1000, [](int) { return std::string("</x>"); }) + "<rep>r</rep>",
         SOAP_OCCURS},
        {"many, each gone with its element",
         repeat(1000, [](int) { return std::string("<x xmlns:p=\"urn:p\"><p:y/></x>"); }) + "<rep>r</rep>", SOAP_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, callFsc(httpOk(fscrep(c.inner))).result) << c.name;

    // A getClientStatsEx answer whose every child declares a prefix of its own.
    std::string stats;
    // All the prefixes stand for the same namespace, so the fields must be recognised by namespace
    // and local name and not by the prefix text. This is a lawful reply and must not be refused
    // for its many declarations.
    for (const char* field : {"agentVersion",       "osInformation",
                              "serverVersion",      "clientName",
                              "serverName",         "clientState",
                              "serverStatus",       "lastconsistencypoint",
                              "lastcommitedpoint",  "QoS",
                              "compression",        "lastclientconfig",
                              "lastserverconfig",   "cachemode",
                              "cachelocation",      "cachecurconf",
                              "cachemaxsize",       "cachecurvers",
                              "cachecursize",       "networklastconnection",
                              "networkinterf",      "networkgateway",
                              "networkprotocol",    "networkencryption",
                              "networkclibwlimit",  "networksrvbwlimit",
                              "serverthroughputin", "serverthroughputout",
                              "servercurfile",      "servercurprogp10000",
                              "serverlastfile",     "processthroughput",
                              "processcurfile",     "processcurprogp10000",
                              "processlastfile"}) {
        // The length of the text so far serves as a number that grows with each field, so no
        // prefix repeats: the first is n0, the second n58.
        const std::string p = "n" + std::to_string(stats.size());
        // 7 is valid both as text and as a number, so one value suits fields of either kind.
        stats += "<" + p + ":" + field + " xmlns:" + p + "=\"urn:agtsvc\">7</" + p + ":" + field + ">";
    }
    RawServer server(httpOk(envelope("<agtsvc:clientStatsEx>" + stats + "</agtsvc:clientStatsEx>")));
    Ctx ctx;
    struct agtsvc__clientStatsEx st;
    ASSERT_EQ(SOAP_OK, soap_call_agtsvc__getClientStatsEx(ctx, server.url().c_str(), nullptr, 1, &st));
    // The first field, a numeric one and the last show that the reply was read through to its end.
    EXPECT_STREQ("7", st.agentVersion);
    EXPECT_EQ(7, st.QoS);
    EXPECT_STREQ("7", st.processlastfile);
}

TEST(Limits, Depth) {
    // The elements are opened one inside another and closed again before rep, which is itself only
    // on the fourth level.
    const auto nested = [](int n) {
        return repeat(n, [](int) { return std::string("<a>"); }) + repeat(n, [](int) { return std::string("</a>"); });
    };
    // Envelope, Body and fscrep are three levels.
    EXPECT_EQ(SOAP_OK, callFsc(httpOk(fscrep(nested(13) + "<rep>r</rep>")), 16).result);
    // One level more than the case above: 3 + 13 makes 16 and is allowed, 3 + 14 makes 17 and is
    // not.
    EXPECT_EQ(SOAP_LEVEL, callFsc(httpOk(fscrep(nested(14) + "<rep>r</rep>")), 16).result);
    // No depth is given here, so this shows that a context has a limit without being told one.
    EXPECT_EQ(SOAP_LEVEL, callFsc(httpOk(fscrep(nested(20000) + "<rep>r</rep>"))).result);
}

TEST(Limits, MarkupXmlWouldReadOtherwise) {
    // The first two cases must pass: a > inside quotes does not end a tag, and what looks like
    // markup in a comment, an instruction or CDATA is not markup. The others must be refused, even
    // where a well-formed rep follows. Taking the < in a value for the start of a comment, for
    // instance, would skip everything up to the --> in the next attribute.
    const struct {
        const char* name;
        std::string inner;
        int result;
    } cases[] = {
        {"single quotes, blanks around =, > in a value", "<x a = '1' b=\">\"/><rep c\t=\n\"2\">r</rep>", SOAP_OK},
        {"comment, instruction and CDATA holding markup",
         "<!-- <x a=b> --><?pi <y c=d>?><rep><![CDATA[<z e=f>]]></rep>", SOAP_OK},
        {"an unquoted value", "<x a=b/><rep>r</rep>", SOAP_SYNTAX_ERROR},
        {"an unquoted value taking the element's text", "<rep a=b>r</rep>", SOAP_SYNTAX_ERROR},
        {"an attribute without a value", "<x a b c/><rep>r</rep>", SOAP_SYNTAX_ERROR},
        {"< in a value", "<x a=\"<!--\" b=\"-->\"/><rep>r</rep>", SOAP_SYNTAX_ERROR},
        {"a quote in a name", "<x a\"b=\"1\"/><rep>r</rep>", SOAP_SYNTAX_ERROR},
        {"values not apart", "<x a=\"1\"b=\"2\"/><rep>r</rep>", SOAP_SYNTAX_ERROR},
        {"a document type", "<!DOCTYPE x [<!ENTITY e \"v\">]><rep>r</rep>", SOAP_SYNTAX_ERROR},
        {"< with no name", "< x/><rep>r</rep>", SOAP_SYNTAX_ERROR},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, callFsc(httpOk(fscrep(c.inner))).result) << c.name;
}

// The verdict does not depend on where the reply was cut into pieces.
TEST(Limits, MarkupSplitAnywhere) {
    // Lawful and refused documents both, with constructs whose delimiters take several characters
    // and can be cut in the middle. The CDATA ends in three brackets, so its end must be found
    // although a bracket of the text comes right before it.
    const std::string docs[] = {
        fscrep("<x a = '1' b=\">\"/><!-- <c d=e> --><?p <q>?><rep><![CDATA[<z e=f>]]]></rep>"),
        fscrep("<x" + repeat(40, [](int i) { return " a" + std::to_string(i) + "=\"\""; }) + "/>"),
        fscrep("<x a=b/>"),
        fscrep("<x" + repeat(40, [](int i) { return " xmlns:n" + std::to_string(i) + "='u'"; }) + "/>"),
        fscrep("<x" + repeat(2000, [](int i) { return " a" + std::to_string(i) + "=''"; }) + "/>"),
        fscrep("<!DOCTYPE x>"),
    };
    for (const auto& doc : docs) {
        // Both objects get the same argument and start afresh, so that the cut is the only
        // difference between them.
        agtsvc::MarkupBounds whole(100);
        const int verdict = whole.feed(doc.data(), doc.size());
        // Runs from 1 to one less than the size, so neither piece is empty. A document is fed once
        // for each of its bytes, so the work grows with the square of its length: the one with
        // 2,000 attributes has some 17,000 bytes and is fed about as many times.
        for (size_t cut = 1; cut < doc.size(); ++cut) {
            agtsvc::MarkupBounds split(100);
            int v = split.feed(doc.data(), cut);
            // Zero means that the feed may go on. Once the first piece is refused, that verdict
            // stands and the rest is not fed, as it must then equal the verdict on the whole.
            if (!v) v = split.feed(doc.data() + cut, doc.size() - cut);
            ASSERT_EQ(verdict, v) << doc << " cut at " << cut;
        }
    }
}

}  // namespace
