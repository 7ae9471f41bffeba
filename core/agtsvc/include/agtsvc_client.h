// Client view of the agent service: message structures, the namespace table
// (`namespaces`) and the call functions soap_call_agtsvc__<operation>.
#pragma once

#include "agtsvc_endpoint.h"
#include "agtsvc_limits.h"
#include "soapH.h"
