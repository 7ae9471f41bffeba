// Tunables: named process-wide settings with built-in defaults and ranges,
// overridden by KEY = VALUE text. A table of HNTunablesS (hnTunablesTable.h)
// describes where each value lives and how it is parsed.
#pragma once
#include "hnTunablesTable.h"

class HNTunables {
public:
    // Applies KEY = VALUE lines to the entries of table.
    static void tunablesUpdate(const unsigned char* text, HNTunablesS* table, unsigned int count);
};
