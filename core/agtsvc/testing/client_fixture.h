// A context set up the way the agent client sets it up, released at scope end.
#pragma once

#include "agtsvc_client.h"

struct Ctx {
    Ctx() {
        soap_init(&s);
        s.imode = s.omode = s.mode = SOAP_C_UTFSTRING;
        s.recv_timeout = 3;
        s.send_timeout = 2;
        s.connect_timeout = -200000;
    }
    ~Ctx() {
        soap_destroy(&s);
        soap_end(&s);
        soap_done(&s);
    }
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
    struct soap* operator->() {
        return &s;
    }
    operator struct soap *() { return &s; }

    struct soap s;
};
