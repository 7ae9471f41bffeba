// VOKFinderSync, the extension program. The platform starts it for its host
// and creates the principal object; here the host hands over its connection
// on the command line (--host-fd N or --host-socket PATH). The process serves
// that one host until it goes away. SIGTERM ends it the same orderly way, so
// the principal object is destroyed and says "Unloaded.".
#include <signal.h>

#include <memory>

#include "FinderSync.h"
#include "platform/HostConnection.h"
#include "platform/RunLoop.h"

namespace {

// Set before the handler is installed: the handler must not be the first to
// construct the run loop.
RunLoop* g_mainLoop = nullptr;

void onTerminate(int) {
    // Only an atomic store and a write to the loop's wake-up pipe.
    if (g_mainLoop) g_mainLoop->stop();
}

}  // namespace

int main(int argc, char** argv) {
    g_mainLoop = &RunLoop::main();
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A host that vanished while we write is noticed on the connection; it
    // must not kill the process before the principal object is destroyed.
    ::signal(SIGPIPE, SIG_IGN);

    return platform::NSExtensionMain(argc, argv, [] { return std::make_unique<FinderSync>(); });
}
