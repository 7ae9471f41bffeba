// The extension process's socket to its host, and the process's main.
#include "platform/HostConnection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/HostWatch.h"
#include "platform/NSBundle.h"
#include "platform/System.h"

namespace platform {

namespace {
// A host that stops reading for this long is taken as gone.
constexpr int kSendTimeoutSeconds = 10;
// 64 << 10 is 65536 bytes for one read. It bounds the stack buffer in onReadable, not the message:
// a longer line is put together in _lines over several reads.
constexpr size_t kReadChunk = 64u << 10;
}  // namespace

// Carries messages between the extension process and its host over one descriptor, and runs the
// process around it. open() makes the connection the controller's host and adds it to the run
// loop; after that, input is cut into lines, decoded and answered, while changes from the
// controller leave through the same send(). When the host is lost, hostGone() closes the
// connection and stops the loop, which lets NSExtensionMain tear things down. The object owns the
// descriptor, and _alive tells queued blocks whether it is still open.
HostConnection::HostConnection(int fd) : _fd(fd), _alive(std::make_shared<bool>(true)) {}

HostConnection::~HostConnection() { close(); }

std::unique_ptr<HostConnection> HostConnection::connectUnixSocket(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte must stay free for the terminating NUL, which the zeroed addr supplies. On Linux
    // sun_path has 108 bytes, so 107 is the longest path accepted.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        if (error) *error = "bad socket path: " + path;
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // The text is made before close(), which may overwrite errno.
        if (error) *error = "cannot connect to " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::make_unique<HostConnection>(fd);
}

void HostConnection::open(RunLoop& loop) {
    // A second open() does nothing, and neither does one after close(), which leaves _fd at -1.
    if (_fd < 0 || _loop) return;
    _loop = &loop;
    timeval tv{kSendTimeoutSeconds, 0};
    // Not a socket (a pipe pair, in tests): no time-out, nothing else changes.
    ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    FIFinderSyncController::defaultController().setHost(this);
    _sourceId = loop.addReadSource(_fd, [this] { onReadable(); });
    ExtensionMessage hello;
    hello.type = ExtensionMessage::Type::Hello;
    // The path is read at this moment, so NSExtensionMain has to set the main bundle path before
    // it opens the connection.
    hello.bundlePath = NSBundle::mainBundle().bundlePath();
    send(hello);
}

// May run more than once: hostGone(), NSExtensionMain and the destructor all come here, and each
// step tests or resets its own field.
void HostConnection::close() {
    // The source goes before the descriptor is closed. Otherwise the loop would watch a number
    // that the system may give to another file.
    if (_loop && _sourceId >= 0) _loop->removeReadSource(_sourceId);
    _sourceId = -1;
    auto& controller = FIFinderSyncController::defaultController();
    // Another connection may have become the host since; its pointer is left in place.
    if (controller.host() == this) controller.setHost(nullptr);
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    if (_alive) *_alive = false;
}

// The common end for end of input, a read error and a failed send. It can happen in the middle of
// a call on the principal, because that call may send, so callers that go on afterwards must test
// isOpen().
void HostConnection::hostGone() {
    RunLoop* loop = _loop;
    close();
    if (loop) loop->stop();
}

void HostConnection::onReadable() {
    char buf[kReadChunk];
    const ssize_t n = ::read(_fd, buf, sizeof buf);
    // These errors mean no data just now; the source stays in the loop and the read is tried again
    // when it next reports.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A read of 0 bytes is the host closing its end.
    if (n <= 0) {
        hostGone();
        return;
    }
    _lines.append(buf, static_cast<size_t>(n));
    std::string line;
    for (;;) {
        // Tested before each line, since handling the previous one may have closed the connection
        // through a failed send. Lines still buffered are then dropped.
        if (!isOpen()) return;
        const hostproto::LineBuffer::Result r = _lines.next(line);
        if (r == hostproto::LineBuffer::Result::None) return;
        // The line was not decoded, so the error carries no id. Reading goes on with the next
        // line.
        if (r == hostproto::LineBuffer::Result::TooLong) {
            ExtensionMessage e;
            e.type = ExtensionMessage::Type::Error;
            e.error = "message too long (limit " + std::to_string(hostproto::kMaxMessageBytes) + " bytes)";
            send(e);
            continue;
        }
        handleLine(line);
    }
}

void HostConnection::handleLine(const std::string& line) {
    // Blank lines get no reply.
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    HostCall call;
    hostproto::DecodeError error;
    ExtensionMessage reply;
    reply.type = ExtensionMessage::Type::Error;
    if (!hostproto::decodeHostCall(line, call, error)) {
        // Passes on the id the decoder reports, so that the host can match the error to its call.
        reply.id = error.id;
        reply.error = error.message;
        send(reply);
        return;
    }
    // The principal is set only after makePrincipal() has returned. A call handled before that is
    // refused, not kept for later.
    if (!_principal) {
        reply.id = call.id;
        reply.error = "extension not ready";
        send(reply);
        return;
    }
    if (call.type == HostCall::Type::Sync) {
        // Answered behind what the main queue already holds (alerts, ...).
        std::weak_ptr<bool> alive = _alive;
        auto id = call.id;
        // The block may run after close() or after this object is destroyed. The weak pointer and
        // the flag are checked before any member is touched; the id is copied because call ends
        // with handleLine.
        _loop->dispatch([this, alive, id] {
            auto a = alive.lock();
            if (!a || !*a) return;
            ExtensionMessage done;
            done.type = ExtensionMessage::Type::Done;
            done.id = id;
            send(done);
        });
        return;
    }
    // What the principal sends during the call leaves before the reply. A badge set within a badge
    // request, for example, reaches the host ahead of that request's answer.
    send(replyMessage(deliverHostCall(*_principal, call)));
}

// Returns once the whole line is written or the host is given up. On a closed connection the
// message is dropped.
void HostConnection::send(const ExtensionMessage& message) {
    if (_fd < 0) return;
    const std::string line = hostproto::encodeExtensionMessage(message);
    size_t off = 0;
    while (off < line.size()) {
        // MSG_NOSIGNAL makes a vanished reader show up as an error instead of a SIGPIPE.
        ssize_t n = ::send(_fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        // For a pipe, send() fails with ENOTSOCK. write() has no flag against SIGPIPE, so this
        // path relies on the signal being ignored, as NSExtensionMain arranges.
        if (n < 0 && errno == ENOTSOCK) n = ::write(_fd, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // The send time-out set in open() also ends here, as EAGAIN. It is not retried: the host
        // is taken as gone, even if part of the line was already sent.
        if (n <= 0) {
            hostGone();
            return;
        }
        // A write may take only part of the line: if 60 of 100 bytes go out, the next round sends
        // the remaining 40 from offset 60.
        off += static_cast<size_t>(n);
    }
}

void HostConnection::badgeImageRegistered(const std::string& badgeIdentifier, const std::string& label,
                                          const std::optional<ImageDescription>& image) {
    ExtensionMessage m;
    m.type = ExtensionMessage::Type::BadgeImage;
    m.badgeIdentifier = badgeIdentifier;
    m.label = label;
    m.image = image;
    send(m);
}

void HostConnection::badgeSet(const std::string& path, const std::string& badgeIdentifier) {
    ExtensionMessage m;
    m.type = ExtensionMessage::Type::Badge;
    m.path = path;
    m.badgeIdentifier = badgeIdentifier;
    send(m);
}

// No value and an empty list stay distinct on their way to the encoder.
void HostConnection::directoriesSet(const std::optional<std::vector<std::string>>& paths) {
    ExtensionMessage m;
    m.type = ExtensionMessage::Type::Directories;
    m.paths = paths;
    send(m);
}

void HostConnection::alertShown(const AlertDescription& alert) {
    ExtensionMessage m;
    m.type = ExtensionMessage::Type::Alert;
    m.alert = alert;
    send(m);
}

namespace {

// Nine digits give at most 999999999, which fits an int, so atoi cannot overflow. Signs and spaces
// are refused, and fd is left untouched on failure.
bool parseFd(const std::string& s, int& fd) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    fd = std::atoi(s.c_str());
    return true;
}

}  // namespace

// Collects into a local copy and writes out only on success. Options on the command line win over
// the environment for the choice of host.
bool parseExtensionOptions(int argc, const char* const* argv, ExtensionOptions& out, std::string& error) {
    ExtensionOptions cli;
    bool cliFd = false, cliSocket = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        const size_t eq = arg.find('=');
        // "--host-fd=3" is split into "--host-fd" and "3". Only the first '=' counts, so a path
        // given as the value may contain others.
        const bool inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inlineValue) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        auto takeValue = [&]() -> bool {
            if (inlineValue) return true;
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            // Moves the loop's index past the value. The next argument is taken as it is, even if
            // it begins with "--".
            value = argv[++i];
            return true;
        };
        if (arg == "--host-fd") {
            if (!takeValue()) return false;
            if (!parseFd(value, cli.hostFd)) {
                error = "bad --host-fd: " + value;
                return false;
            }
            cliFd = true;
        } else if (arg == "--host-socket") {
            if (!takeValue()) return false;
            cli.hostSocket = value;
            cliSocket = true;
        } else if (arg == "--bundle") {
            if (!takeValue()) return false;
            cli.bundlePath = value;
        } else if (arg == "--log-stderr" && !inlineValue) {
            cli.logToStandardError = true;
        } else {
            // Quotes the argument as typed, because arg may have lost its "=value" part.
            // "--log-stderr=1" also ends here, as that option takes no value.
            error = "unknown option: " + std::string(argv[i]);
            return false;
        }
    }
    if (cliFd && cliSocket) {
        error = "give either --host-fd or --host-socket, not both";
        return false;
    }
    // The environment is asked only when no host option was given. The descriptor variable comes
    // before the socket one, and an empty variable counts as unset.
    if (!cliFd && !cliSocket) {
        if (const char* env = std::getenv("VOK_HOST_FD"); env && *env) {
            if (!parseFd(env, cli.hostFd)) {
                error = std::string("bad VOK_HOST_FD: ") + env;
                return false;
            }
        } else if (const char* sock = std::getenv("VOK_HOST_SOCKET"); sock && *sock) {
            cli.hostSocket = sock;
        } else {
            error = "no host: give --host-fd N or --host-socket PATH";
            return false;
        }
    }
    // Can switch logging on but not off: any value other than "1" leaves the command line's
    // choice.
    if (const char* env = std::getenv("VOK_LOG_STDERR"); env && std::strcmp(env, "1") == 0)
        cli.logToStandardError = true;
    out = cli;
    return true;
}

// Returns 2 for bad options, 1 when the host cannot be reached and 0 after the loop has ended.
int NSExtensionMain(int argc, char** argv, const std::function<std::unique_ptr<FIFinderSync>()>& makePrincipal) {
    const char* self = argc > 0 ? argv[0] : "extension";
    ExtensionOptions options;
    std::string error;
    if (!parseExtensionOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "%s: %s\n", self, error.c_str());
        std::fprintf(stderr, "usage: %s (--host-fd N | --host-socket PATH) [--bundle PATH] [--log-stderr]\n", self);
        return 2;
    }
    if (options.logToStandardError) setLogToStandardError(true);
    if (!options.bundlePath.empty()) NSBundle::setMainBundlePath(options.bundlePath);
    ::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<HostConnection> connection;
    if (options.hostFd >= 0) {
        // F_GETFD fails for a number that is not open, which tests the descriptor without reading
        // from it.
        if (::fcntl(options.hostFd, F_GETFD) < 0) {
            std::fprintf(stderr, "%s: host fd %d is not open\n", self, options.hostFd);
            return 1;
        }
        ::fcntl(options.hostFd, F_SETFD, FD_CLOEXEC);
        connection = std::make_unique<HostConnection>(options.hostFd);
    } else {
        connection = HostConnection::connectUnixSocket(options.hostSocket, &error);
        if (!connection) {
            std::fprintf(stderr, "%s: %s\n", self, error.c_str());
            return 1;
        }
    }
    RunLoop& loop = RunLoop::main();
    // From before the principal's start-up, whose agent probe may hold us.
    auto watch = std::make_unique<HostWatch>(connection->fd(), loop);
    // The hello leaves before the principal is made, so anything its construction sends through
    // the controller comes after it.
    connection->open(loop);
    std::unique_ptr<FIFinderSync> principal = makePrincipal();
    connection->setPrincipal(principal.get());
    loop.run();
    // The order matters: the principal's pointer is cleared before the object is destroyed, and
    // the connection is closed last, so that messages sent during that destruction can still go
    // out if the host is there.
    watch.reset();
    connection->setPrincipal(nullptr);
    principal.reset();
    connection->close();
    return 0;
}

}  // namespace platform
