/*
 * Fills the live call table from a constant copy that tests restore afterwards.
 */
#include "SimSys.h"

#include <unistd.h>

namespace sim {

namespace {

const SimSys kSystem = {
    ::accept4, ::write, ::pwrite, ::fdatasync, ::ftruncate,
};

}  // namespace

SimSys simSys = kSystem;

const SimSys& simSysDefaults() { return kSystem; }

}  // namespace sim
