// The extension's end of the host protocol (the messages themselves are
// hostproto's): HostSink receives the extension's operations (the socket
// connection sends them, the test host records them), and
// deliverHostCall() performs one host call on the principal object.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostproto/Messages.h"
#include "platform/FIFinderSync.h"

namespace platform {

using hostproto::AlertDescription;
using hostproto::ExtensionMessage;
using hostproto::HostCall;
using hostproto::ImageDescription;
using hostproto::MenuDescription;
using hostproto::MenuItemDescription;
using hostproto::ToolbarDescription;

std::optional<ImageDescription> describeImage(const std::shared_ptr<NSImage>& image);
// A null menu is described as an empty, untitled one.
MenuDescription describeMenu(const std::shared_ptr<NSMenu>& menu);

// Receiver of the extension's operations, called on the main run loop.
class HostSink {
public:
    virtual ~HostSink() = default;
    virtual void badgeImageRegistered(const std::string& badgeIdentifier, const std::string& label,
                                      const std::optional<ImageDescription>& image) = 0;
    virtual void badgeSet(const std::string& path, const std::string& badgeIdentifier) = 0;
    // nullopt: observe nothing.
    virtual void directoriesSet(const std::optional<std::vector<std::string>>& paths) = 0;
    virtual void alertShown(const AlertDescription& alert) = 0;
};

// The answer to one host call.
struct HostReply {
    enum class Type { Done, Menu, Toolbar, Error };
    Type type = Type::Done;
    std::optional<long long> id;
    MenuDescription menu;        // Menu
    ToolbarDescription toolbar;  // Toolbar
    std::string error;           // Error
};

// Performs `call` on `principal` now (on the main run loop): sets the
// controller's selection for Menu and Action, then calls the principal.
// Sync is answered by the caller once the main queue has run what was queued
// before it (see HostConnection); here it is simply Done.
HostReply deliverHostCall(FIFinderSync& principal, const HostCall& call);
// The answer as the message that carries it.
ExtensionMessage replyMessage(const HostReply& reply);

}  // namespace platform
