// An in-process host for the extension's tests. It puts the main run loop on
// a virtual clock, becomes the controller's host, records what the
// extension sends (badges, badge images, observed directories, alerts, log
// lines; the current badges and directories in a host record that forgets
// nothing) and delivers host calls directly, without a socket. One at a time;
// its destructor puts the process state back (run loop, controller, mount
// table, log capture).
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostproto/HostRecord.h"
#include "platform/FIFinderSync.h"
#include "platform/Host.h"
#include "platform/NSFileManager.h"
#include "platform/RunLoop.h"

namespace platform::testing {

class TestHost : public HostSink {
public:
    TestHost();
    ~TestHost() override;
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // --- time ---
    VirtualClock& clock() { return *_clock; }
    NSTimeInterval now() const { return _clock->now(); }
    // Runs the main run loop over `seconds` of virtual time.
    void advance(NSTimeInterval seconds);
    // Runs what is due now (e.g. alerts queued on the main queue).
    void runPending();

    // --- the principal object and host calls ---
    void setPrincipal(FIFinderSync* principal) { _principal = principal; }
    void beginObserving(const std::string& path);
    void endObserving(const std::string& path);
    void requestBadge(const std::string& path);
    // Sets the selection, asks for the menu and describes it.
    MenuDescription menu(FIMenuKind kind, const std::optional<std::vector<std::string>>& selection);
    ToolbarDescription toolbar();
    // Sets the selection and sends the action; false when not understood.
    bool action(const std::string& selector, const std::optional<std::vector<std::string>>& selection);
    // Performs an arbitrary call (the same path the socket connection uses).
    HostReply call(const HostCall& call);

    // --- environment ---
    // The mount table the file manager reads: mount points of real volumes
    // (ext4), or nullopt for a table that cannot be read.
    void setMountedVolumes(const std::optional<std::vector<std::string>>& mountPoints);
    void setMountTable(const std::optional<std::vector<MountEntry>>& table);

    // --- what the extension sent ---
    struct BadgeImage {
        std::string label;
        std::optional<ImageDescription> image;
    };
    struct BadgeEvent {
        std::string path;
        std::string identifier;
    };
    // Current badge per path (no entry: no badge).
    const std::map<std::string, std::string>& badges() const { return _record.badges(); }
    std::string badge(const std::string& path) const;
    // Every badge change received, in order.
    const std::vector<BadgeEvent>& badgeEvents() const { return _badgeEvents; }
    // Registrations in the order received (identifier, registration).
    const std::vector<std::pair<std::string, BadgeImage>>& badgeImages() const { return _badgeImages; }
    // Current observed directories (nullopt: none, as sent by the extension).
    const std::optional<std::vector<std::string>>& directories() const { return _record.directories(); }
    // Every directory set received, in order.
    const std::vector<std::optional<std::vector<std::string>>>& directoryEvents() const { return _directoryEvents; }
    const std::vector<AlertDescription>& alerts() const { return _alerts; }
    const std::vector<std::string>& logLines() const { return _logLines; }
    void clearRecords();

    // HostSink
    void badgeImageRegistered(const std::string& badgeIdentifier, const std::string& label,
                              const std::optional<ImageDescription>& image) override;
    void badgeSet(const std::string& path, const std::string& badgeIdentifier) override;
    void directoriesSet(const std::optional<std::vector<std::string>>& paths) override;
    void alertShown(const AlertDescription& alert) override;

private:
    std::shared_ptr<VirtualClock> _clock;
    FIFinderSync* _principal = nullptr;
    hostproto::HostRecord _record;
    std::vector<BadgeEvent> _badgeEvents;
    std::vector<std::pair<std::string, BadgeImage>> _badgeImages;
    std::vector<std::optional<std::vector<std::string>>> _directoryEvents;
    std::vector<AlertDescription> _alerts;
    std::vector<std::string> _logLines;
};

}  // namespace platform::testing
