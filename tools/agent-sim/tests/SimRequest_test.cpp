// A request as the event loop takes it, a few bytes at a time: where it
// ends however it is cut up, and what is refused before the runtime reads it.
#include "SimRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::RequestLimits;
using sim::RequestReader;
using sim::xmlProblem;
using State = RequestReader::State;
using namespace std::string_literals;

// Puts `inner` in as the text of <req> without escaping it. The cases below depend on that: a
// reference such as &#0;, or a raw NUL byte, has to reach the reader exactly as written.
std::string envelope(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:agtsvc=\"urn:agtsvc\"><SOAP-ENV:Body>"
           "<agtsvc:fastservicecall><q><req>" +
           inner + "</req></q></agtsvc:fastservicecall></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Content-Length is counted from `body`, so the framing is right even when the content is to be
// refused. Each line in `headers` must bring its own \r\n, because the length header follows
// directly.
std::string post(const std::string& body, const std::string& headers = "") {
    return "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Cuts `body` into chunks of `piece` bytes, which must not be 0 or the loop would never advance.
// With 10 bytes and a piece of 4 the chunks are 4, 4 and 2, then the closing 0.
std::string chunked(const std::string& body, size_t piece) {
    std::string out = "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t i = 0; i < body.size(); i += piece) {
        const std::string part = body.substr(i, piece);
        char size[16];
        // Chunk sizes are hexadecimal: a piece of 100 bytes is announced as 64.
        std::snprintf(size, sizeof size, "%zx", part.size());
        // Only the first chunk, where `i` is 0, carries an extension, so one body exercises size
        // lines both with and without one.
        out += std::string(size) + (i ? "\r\n" : ";ext=1\r\n") + part + "\r\n";
    }
    // The trailer after the last chunk means that the 0 line is not yet the end of the request;
    // the empty line is.
    return out + "0\r\nX-Trailer: t\r\n\r\n";
}

// Feeds `bytes` in pieces of `step`, as long as the reader takes them.
RequestReader feed(const std::string& bytes, size_t step, const RequestLimits& limits = {}) {
    RequestReader r(limits);
    // Stops at the first state other than Incomplete, so callers see the reader as it was when it
    // decided, with the later pieces never offered.
    for (size_t i = 0; i < bytes.size() && r.state() == State::Incomplete; i += step) {
        // Offers no more than the reader has room for and never runs past the end: 10 bytes in
        // steps of 7 go in as 7 and 3.
        const size_t n = std::min({step, bytes.size() - i, r.room()});
        r.take(bytes.data() + i, n);
    }
    return r;
}

// Each case is fed byte by byte, in twos, in sevens and whole, so that line ends, size lines and
// the empty line after the head are split at different places. The outcome must be the same each
// time.
TEST(RequestReader, FindsTheEndHoweverItIsCutUp) {
    const std::string body = envelope("ping");
    const std::string plain = post(body);
    // `request` is what the reader hands on, which may differ from what came in. A chunked request
    // comes back with a Content-Length in place of the Transfer-Encoding header, and without the
    // chunk extension and the trailer.
    struct Case {
        const char* what;
        std::string bytes, request;
    } cases[] = {
        {"Content-Length", plain, plain},
        {"bytes after the body are not part of it", plain + "POST / HTTP/1.1\r\n", plain},
        {"a head of bare line feeds", "POST / HTTP/1.1\nContent-Length: 3\n\nabc",
         "POST / HTTP/1.1\nContent-Length: 3\n\nabc"},
        {"chunked, given back plain", chunked(body, 7),
         "POST /VOKAGTSVC/req.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body},
        {"no body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const auto& c : cases) {
        for (size_t step : {size_t{1}, size_t{2}, size_t{7}, c.bytes.size()}) {
            const RequestReader r = feed(c.bytes, step);
            ASSERT_EQ(State::Complete, r.state()) << c.what << ", step " << step << ": " << r.reason();
            EXPECT_EQ(c.request, r.request()) << c.what << ", step " << step;
        }
    }
    // Not a byte early.
    EXPECT_EQ(State::Incomplete, feed(plain.substr(0, plain.size() - 1), 1).state());
    // Leaves off the last two bytes, the empty line that closes the trailer. The 0 chunk and the
    // whole trailer line are in, and that must not be enough.
    EXPECT_EQ(State::Incomplete, feed(chunked(body, 7).substr(0, chunked(body, 7).size() - 2), 3).state());

    // The head is 96 bytes long here, so 120 bytes hold all of it and the first 24 of the body:
    // the wish for a 100 Continue must be known while the request is still incomplete.
    const RequestReader asks = feed(post(body, "Expect: 100-continue\r\n").substr(0, 120), 1000);
    EXPECT_TRUE(asks.expectsContinue());
    EXPECT_EQ(State::Incomplete, asks.state());
}

TEST(RequestReader, RefusesWhatIsTooLargeOrCannotBeRead) {
    RequestLimits small;
    // Small enough that 5000 bytes of filler pass it. The chunk size 100000 is hexadecimal,
    // 1048576 bytes, and is refused from its size line alone; the body in chunks of 100 is refused
    // for their sum.
    small.maxBytes = 4096;
    // A `status` of 0 goes with a request whose HTTP is in order and whose XML is refused; the
    // others carry the HTTP status to answer with.
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        std::string reason;
    } cases[] = {
        // Refused on its head, before any of the body is taken.
        {"a body announced larger than the bound", "POST / HTTP/1.1\r\nContent-Length: 134217728\r\n\r\n", 413,
         "request larger than 4096 bytes"},
        {"a head that never ends", "POST / HTTP/1.1\r\nX: " + std::string(5000, 'h'), 413,
         "request head larger than 4096 bytes"},
        {"a chunked body that never ends", chunked(std::string(5000, 'c'), 100), 413, "request larger than 4096 bytes"},
        {"one chunk larger than the bound", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n", 413,
         "request larger than 4096 bytes"},
        {"a body without a length", "POST / HTTP/1.1\r\nHost: x\r\n\r\n<x/>", 411,
         "a request body needs a Content-Length"},
        {"a compressed body", post("x", "Content-Encoding: gzip\r\n"), 415, "content coding not supported: gzip"},
        {"another transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501,
         "transfer coding not supported: gzip"},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400,
         "bad Content-Length: 12x"},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400,
         "two different Content-Length headers"},
        {"a length and chunks", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
         "both Content-Length and chunked transfer"},
        {"a bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, "bad chunk size line"},
        // Whole, but its XML is not handed to the runtime: a SOAP client fault.
        {"XML out of bounds", post(envelope("addOnDemandBackup /a&#0;b")), 0, "character reference to NUL: &#0;"},
    };
    for (const auto& c : cases) {
        // One byte at a time and in large pieces: the status and reason must not depend on how
        // much arrived together.
        for (size_t step : {size_t{1}, size_t{1000}}) {
            const RequestReader r = feed(c.bytes, step, small);
            ASSERT_EQ(State::Refused, r.state()) << c.what;
            EXPECT_EQ(c.status, r.status()) << c.what;
            EXPECT_EQ(c.reason, r.reason()) << c.what;
            // What a refused peer can make the reader hold is bounded too: at most one byte beyond
            // the limit, 4097 here.
            EXPECT_LE(r.request().size(), small.maxBytes + 1) << c.what;
        }
    }
}

TEST(XmlBounds, WhatTheRuntimeIsNotGiven) {
    const RequestLimits limits;
    std::string attrs32, deep32 = "<a>";
    // The value holds an equals sign of its own. Counting those signs instead of attributes would
    // give 64 for these 32 and refuse an element that is just within the limit.
    for (int i = 0; i < 32; ++i) attrs32 += " a" + std::to_string(i) + "='x=y'";
    // One <a> and 31 wraps around it make 32 levels, the deepest accepted; the <b> put around it
    // below is the 33rd.
    for (int i = 1; i < 32; ++i) deep32 = "<a>" + deep32 + "</a>";
    struct Case {
        // An empty `problem` means accepted. For references the length counts, not only the value:
        // &#00065; passes and &#000065; does not, though both mean A. A reference without digits
        // is reported like one to NUL.
        std::string xml, problem;
    } cases[] = {
        {envelope("ping"), ""},
        {envelope("/a &amp;&lt;&#65;&#x41;&#65535;&#xFFFF;&#X41;&#00065; b"), ""},
        {"<r><![CDATA[&#0;]]><!-- &#0; <!DOCTYPE --><?pi &#0; ?></r>", ""},
        {"<r" + attrs32 + "/>", ""},
        {"<r" + attrs32 + " b=''/>", "an element with more than 32 attributes"},
        {deep32, ""},
        {"<b>" + deep32 + "</b>", "elements nested deeper than 32 levels"},
        {"<r>" +
             [] {
                 std::string s;
                 // 200 children side by side, yet never deeper than two levels. If an empty
                 // element or a closing tag did not lower the depth again, this would pass 32.
                 for (int i = 0; i < 100; ++i) s += "<x/><y></y>";
                 return s;
             }() +
             "</r>",
         ""},
        // A NUL would end the text there: "/a&#0;b" read as "/a".
        {envelope("/a&#0;b"), "character reference to NUL: &#0;"},
        {envelope("/a&#x0;b"), "character reference to NUL: &#x0;"},
        {envelope("/a&#0000;b"), "character reference to NUL: &#0000;"},
        {envelope("/a&#;b"), "character reference to NUL: &#;"},
        {envelope("/a&#x;b"), "character reference to NUL: &#x;"},
        {"<r a='&#0;'/>", "character reference to NUL: &#0;"},
        {envelope("/a"s + '\0' + "b"), "NUL byte in the request"},
        // Longer than the runtime reads whole: it would come out as another character.
        {envelope("/&#000065;"), "character reference too long to be read faithfully: &#000065;"},
        {envelope("/&#x10000;"), "character reference too long to be read faithfully: &#x10000;"},
        {envelope("/&#128512;"), "character reference too long to be read faithfully: &#128512;"},
        {envelope("/&#65 x"), "malformed character reference: &#65 "},
        {"<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>", "document type declarations are not accepted"},
    };
    // The start of the XML is enough to tell the cases apart in a failure message.
    for (const auto& c : cases) EXPECT_EQ(c.problem, xmlProblem(c.xml, limits)) << c.xml.substr(0, 200);
}

}  // namespace
