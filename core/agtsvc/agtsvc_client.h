// Client view of the agent service: message structures, the namespace table
// (`namespaces`) and the call functions soap_call_agtsvc__<operation>.
#pragma once

#include "soapH.h"

// Where the agent listens; a null endpoint in a call function means this.
#define AGTSVC_DEFAULT_ENDPOINT "http://127.0.0.1:27261/VOKAGTSVC/req.cgi"
