// The extension process's connection to its host: JSON lines over a socket
// inherited from the host (a file descriptor number) or a UNIX socket path,
// never standard output (the base library logs there). The run loop polls
// the socket, so host calls run on the main run loop like timers and the
// main queue, and the extension's code needs no locks. The host closing the
// connection stops the run loop.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "hostproto/Codec.h"
#include "hostproto/LineBuffer.h"
#include "platform/Host.h"
#include "platform/RunLoop.h"

namespace platform {

class HostConnection : public HostSink {
public:
    // Takes ownership of `fd`.
    explicit HostConnection(int fd);
    ~HostConnection() override;
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Null, with `error` set, when the socket cannot be reached.
    static std::unique_ptr<HostConnection> connectUnixSocket(const std::string& path, std::string* error);

    // Becomes the controller's host, sends the hello line and starts
    // watching the socket on `loop`. Host calls are delivered to the
    // principal set by setPrincipal (refused with an error until then).
    void open(RunLoop& loop = RunLoop::main());
    void setPrincipal(FIFinderSync* principal) { _principal = principal; }
    // Stops watching, leaves the controller, closes the socket.
    void close();
    bool isOpen() const { return _fd >= 0; }
    int fd() const { return _fd; }

    // HostSink: each operation becomes one line.
    void badgeImageRegistered(const std::string& badgeIdentifier, const std::string& label,
                              const std::optional<ImageDescription>& image) override;
    void badgeSet(const std::string& path, const std::string& badgeIdentifier) override;
    void directoriesSet(const std::optional<std::vector<std::string>>& paths) override;
    void alertShown(const AlertDescription& alert) override;

private:
    void onReadable();
    void handleLine(const std::string& line);
    void send(const ExtensionMessage& message);
    void hostGone();

    int _fd;
    RunLoop* _loop = nullptr;
    int _sourceId = -1;
    FIFinderSync* _principal = nullptr;
    hostproto::LineBuffer _lines;
    std::shared_ptr<bool> _alive;  // lets queued sync replies notice a closed connection
};

// How the extension process was started.
struct ExtensionOptions {
    int hostFd = -1;                  // --host-fd N, $VOK_HOST_FD
    std::string hostSocket;           // --host-socket PATH, $VOK_HOST_SOCKET
    std::string bundlePath;           // --bundle PATH (else NSBundle's own rule)
    bool logToStandardError = false;  // --log-stderr, $VOK_LOG_STDERR=1
};
// Options on the command line win over the environment. False, with
// `error` set, on an unknown option or a bad value, or when no host is given.
bool parseExtensionOptions(int argc, const char* const* argv, ExtensionOptions& out, std::string& error);

// The extension process's main: parses the options, connects to the host,
// creates the principal object, runs the main run loop until the host goes
// away, then destroys the principal. Returns the process exit status (2 for
// bad options, 1 when the host cannot be reached).
int NSExtensionMain(int argc, char** argv, const std::function<std::unique_ptr<FIFinderSync>()>& makePrincipal);

}  // namespace platform
