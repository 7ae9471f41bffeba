// The connection of a context on a socket that keeps the context's time-outs
// itself: the connect bounded by connect_timeout (SO_SNDTIMEO), every
// receive by recv_timeout (SO_RCVTIMEO), a send that cannot go on by
// send_timeout from then (poll for room, as the runtime does), and the
// whole exchange, from the connection to the reply's last byte, by
// transfer_timeout (the runtime's own transport bounds the request and the
// reply each by it instead): past it the exchange ends as a stalled receive
// or send does, with -1. The socket buffers are the context's sndbuf and
// rcvbuf. The runtime's own transport makes the socket non-blocking to
// connect and waits in select before every send and receive; this one does
// the same exchange, with the same bytes and the same results, in 10 system
// calls instead of 17. The connection is made as the request's first bytes
// go, so that the request is ready the moment it exists; a connect failure
// is still the runtime's SOAP_TCP_ERROR.
#pragma once

struct soap;

namespace agtsvc {

// Puts the transport on `soap` (its fopen, fsend, frecv and fclose). For
// plain HTTP to an IPv4 address or a name that resolves to one; anything
// else fails to connect (SOAP_TCP_ERROR).
void useSocketTimeouts(struct soap* soap);

}  // namespace agtsvc
