// Reading the base library's tunables (tunablesBase, hnTunablesTable.h) from
// KEY = VALUE text or a file.
#pragma once
#include "hnTunables.h"

class HNTunablesBase {
public:
    // Applies KEY = VALUE text to tunablesBase.
    static void tunablesUpdate(const unsigned char* text);
    // Reads a tunables file and applies it; false when it cannot be read.
    static bool tunablesUpdateFromFile(const unsigned char* path);
};
