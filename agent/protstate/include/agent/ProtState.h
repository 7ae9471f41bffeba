// The protection state of a path, as getStateFor returns it and as
// AgentCommunicator::getProtState decides it. C, so that the bridge's
// header can carry it.
#pragma once

// <sys/mman.h> has a PROT_NONE macro of its own (also 0): without it here the
// enumerator below would read "0x0 = 0". Units that include that header keep
// its macro for the name, with the same value.
#pragma push_macro("PROT_NONE")
#undef PROT_NONE

// (As an int across the bridge: the functions keep a C ABI whatever a
// compiler makes of an enum.)
typedef enum ProtState {
    PROT_NO_ANSWER = -1,  // the agent gave no usable answer
    PROT_NONE = 0,        // no protection information
    PROT_DIR_PROTECTED = 1,
    PROT_DIR_UNPROTECTED = 2,
    PROT_FILE_UNPROTECTED = 3,  // anything but a folder, excluded by a rule
    PROT_FILE_PROTECTED = 4,    // not changed since the agent's last commit of it
    PROT_FILE_MODIFIED = 5,     // changed after it
} ProtState;

#pragma pop_macro("PROT_NONE")
