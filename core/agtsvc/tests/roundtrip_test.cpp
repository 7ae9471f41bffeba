// Every operation through the generated server: the suite of
// every_operation.h against the scripted service.
#include "every_operation.h"
#include "gen_server.h"
#include "scripted_service.h"

#include <gtest/gtest.h>

namespace {

struct GeneratedServer {
    GenServer gen;
    std::string url() const { return gen.url(); }
    std::string lastSeen() const { return scripted_service::lastSeen(); }
};

}  // namespace

namespace every_operation {
INSTANTIATE_TYPED_TEST_SUITE_P(Generated, EveryOperation, GeneratedServer);
}  // namespace every_operation
