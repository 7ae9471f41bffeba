// Client view of the agent service: message structures, the namespace table
// (`namespaces`) and the call functions soap_call_agtsvc__<operation>.
#pragma once

#include "agtsvc_endpoint.h"
#include "agtsvc_limits.h"
#include "soapH.h"

namespace agtsvc {

// Says that `soap` was made by soap_init just now and has served nothing
// yet: while this lives, the first call function made on it on this thread
// leaves out the runtime's per-message reset (soap_begin), which would only
// clear again the tables soap_init has just cleared. The bytes sent and the
// reply read are the same either way.
class FreshContext {
public:
    explicit FreshContext(struct soap* soap);
    ~FreshContext();
    FreshContext(const FreshContext&) = delete;
    FreshContext& operator=(const FreshContext&) = delete;

private:
    const struct soap* _previous;
};

}  // namespace agtsvc
