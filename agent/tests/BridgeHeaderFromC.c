/* The bridge header as a C unit sees it, after <sys/mman.h>, whose
   PROT_NONE macro has the name of one of the states. */
#include <sys/mman.h>

#include "agent/wrapper.h"

const int bridgeStatesSeenFromC[7] = {
    PROT_NO_ANSWER,        PROT_NONE,           PROT_DIR_PROTECTED, PROT_DIR_UNPROTECTED,
    PROT_FILE_UNPROTECTED, PROT_FILE_PROTECTED, PROT_FILE_MODIFIED};
int (*const bridgeGetStateForFromC)(const char*) = getStateFor;
