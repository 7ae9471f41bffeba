// What a program that serves the agent service (the simulator, the tests'
// generated server) puts on the context it serves with.
#pragma once

struct soap;

namespace agtsvc {

// The children of a request are read by their local names, whatever their
// prefixes, as the call functions read those of a response: <a:q><a:req>
// like <q><req>. Sets the context's feltbegin hook.
void matchChildrenByLocalName(struct soap* soap);

}  // namespace agtsvc
