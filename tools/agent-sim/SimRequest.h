// One HTTP request as the simulator's event loop receives it, a few bytes at
// a time: where it ends (Content-Length or chunked; a peer that closes first
// is dropped), and
// the bounds that keep the work of reading and parsing it small whatever the
// peer sends. The gSOAP runtime only ever sees a request that is whole and
// within the bounds: its parser slows down with the square of the attributes
// of one element, and trusts a character reference it cannot read whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

struct RequestLimits {
    size_t maxBytes = 1024 * 1024;  // head and body together
    size_t maxDepth = 32;           // nested elements
    size_t maxAttributes = 32;      // on one element, namespace declarations included
};

// Why the XML of a request body is not handed to the runtime, or empty when
// it may be: a document type declaration, a NUL byte or a character
// reference to NUL, a character reference the runtime would misread, an
// element nested deeper or carrying more attributes than `limits` allow.
std::string xmlProblem(std::string_view body, const RequestLimits& limits);

class RequestReader {
public:
    enum class State { Incomplete, Complete, Refused };

    explicit RequestReader(const RequestLimits& limits) : _limits(limits) {}

    // How many more bytes the request may take before it is refused.
    size_t room() const { return _raw.size() > _limits.maxBytes ? 0 : _limits.maxBytes + 1 - _raw.size(); }
    // Takes the next bytes of the connection. Each byte is looked at a
    // bounded number of times, however the request is cut up.
    State take(const char* data, size_t n);
    State state() const { return _state; }

    // True once the head asked for "100 Continue" before sending its body.
    bool expectsContinue() const { return _expectContinue; }

    // Complete: the request, exactly (a chunked body is given back as a plain
    // one with its length); Refused: what was read.
    const std::string& request() const { return _raw; }
    // Refused: the HTTP status to answer with, or 0 for a SOAP client fault
    // (the request was whole, its XML out of bounds); and why.
    int status() const { return _status; }
    const std::string& reason() const { return _reason; }

private:
    State refuse(int status, std::string reason);
    State parseHead();
    State readChunks();
    State plainBody();
    State complete(size_t bodyStart, size_t bodyLen);

    RequestLimits _limits;
    std::string _raw;
    State _state = State::Incomplete;
    int _status = 0;
    std::string _reason;
    size_t _headEnd = 0;  // 0 until the head is whole; then where the body starts
    size_t _scanned = 0;  // where the next search for a line end starts
    bool _chunked = false;
    size_t _length = 0;
    bool _expectContinue = false;
    // A chunked body: what is being read, from where in _raw, and the body so far.
    enum class Chunk { SizeLine, Data, Trailer } _chunk = Chunk::SizeLine;
    size_t _chunkAt = 0, _chunkSize = 0;
    std::string _body;
};

}  // namespace sim
