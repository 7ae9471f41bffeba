// Placeholder bodies of the host connection, replaced next.
#include "platform/HostConnection.h"
#include "platform/HostProtocol.h"

namespace platform {
// Ignores the call and yields an empty JSON object; the newline ends the line.
std::string encodeHostCall(const HostCall&) { return "{}\n"; }
std::string encodeExtensionMessage(const ExtensionMessage&) { return "{}\n"; }
ExtensionMessage replyMessage(const HostReply&) { return {}; }
// Reports failure for any input and leaves both output arguments as the caller passed them.
bool decodeHostCall(std::string_view, HostCall&, DecodeError&) { return false; }
bool decodeExtensionMessage(std::string_view, ExtensionMessage&, DecodeError&) { return false; }
void LineBuffer::append(const char*, size_t) {}
// Gives None whatever was appended, since append keeps nothing; the output string is not touched.
LineBuffer::Result LineBuffer::next(std::string&) { return Result::None; }
HostConnection::HostConnection(int fd) : _fd(fd) {}
HostConnection::~HostConnection() {}
// Makes no connection attempt and returns null, so callers must test the pointer before use; the
// error string is not written.
std::unique_ptr<HostConnection> HostConnection::connectUnixSocket(const std::string&, std::string*) { return nullptr; }
void HostConnection::open(RunLoop&) {}
void HostConnection::close() {}
void HostConnection::badgeImageRegistered(const std::string&, const std::string&, const std::optional<ImageDescription>&) {}
void HostConnection::badgeSet(const std::string&, const std::string&) {}
void HostConnection::directoriesSet(const std::optional<std::vector<std::string>>&) {}
void HostConnection::alertShown(const AlertDescription&) {}
bool parseExtensionOptions(int, const char* const*, ExtensionOptions&, std::string&) { return false; }
// Returns 1, a failure status, without calling the factory, so no FIFinderSync object is created.
int NSExtensionMain(int, char**, const std::function<std::unique_ptr<FIFinderSync>()>&) { return 1; }
}
