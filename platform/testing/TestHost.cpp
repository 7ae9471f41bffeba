// The in-process test host.
#include "platform/testing/TestHost.h"

#include "platform/System.h"

namespace platform::testing {

namespace {
// The tests look at what the extension sent, also what a file manager would
// no longer draw.
hostproto::HostRecord::Options recorder() {
    hostproto::HostRecord::Options o;
    o.onlyShown = false;
    o.forgetOutsideObserved = false;
    o.maxRegistrations = 0;
    return o;
}
}  // namespace

// Both singletons are reset before this host is attached, and the clock is shared with the run
// loop, so now() follows what advance() does.
TestHost::TestHost() : _clock(std::make_shared<VirtualClock>()), _record(recorder()) {
    RunLoop::main().reset();
    RunLoop::main().setClock(_clock);
    auto& controller = FIFinderSyncController::defaultController();
    controller.reset();
    controller.setHost(this);
    // The lambda keeps a raw `this`, which is why the destructor has to remove it. It gets the
    // lines before any stamping.
    setLogCapture([this](const std::string& line) { _logLines.push_back(line); });
}

TestHost::~TestHost() {
    RunLoop::main().reset();
    RunLoop::main().setClock(std::make_shared<MonotonicClock>());
    auto& controller = FIFinderSyncController::defaultController();
    controller.reset();
    // A host that someone else has set since then stays attached. The other settings are put back
    // regardless, so the lifetimes of two hosts must not overlap.
    if (controller.host() == this) controller.setHost(nullptr);
    setLogCapture(nullptr);
    setMountTableProvider(nullptr);
}

void TestHost::advance(NSTimeInterval seconds) { RunLoop::main().runFor(seconds); }

void TestHost::runPending() { RunLoop::main().runPending(); }

// Without a principal the Error reply is built here, since deliverHostCall needs an object to
// refer to. Its menu and toolbar fields keep their defaults.
HostReply TestHost::call(const HostCall& c) {
    if (!_principal) {
        HostReply r;
        r.type = HostReply::Type::Error;
        r.error = "no principal object";
        return r;
    }
    return deliverHostCall(*_principal, c);
}

// The reply is dropped, so a refused call shows only in a missing effect.
void TestHost::beginObserving(const std::string& path) {
    HostCall c;
    c.type = HostCall::Type::BeginObserving;
    c.path = path;
    call(c);
}

void TestHost::endObserving(const std::string& path) {
    HostCall c;
    c.type = HostCall::Type::EndObserving;
    c.path = path;
    call(c);
}

void TestHost::requestBadge(const std::string& path) {
    HostCall c;
    c.type = HostCall::Type::RequestBadge;
    c.path = path;
    call(c);
}

MenuDescription TestHost::menu(FIMenuKind kind, const std::optional<std::vector<std::string>>& selection) {
    HostCall c;
    c.type = HostCall::Type::Menu;
    c.kind = kind;
    c.selection = selection;
    return call(c).menu;
}

ToolbarDescription TestHost::toolbar() {
    HostCall c;
    c.type = HostCall::Type::Toolbar;
    return call(c).toolbar;
}

// False also covers a missing principal. True does not mean that queued alerts have been shown;
// those wait for runPending().
bool TestHost::action(const std::string& selector, const std::optional<std::vector<std::string>>& selection) {
    HostCall c;
    c.type = HostCall::Type::Action;
    c.selector = selector;
    c.selection = selection;
    return call(c).type != HostReply::Type::Error;
}

void TestHost::setMountedVolumes(const std::optional<std::vector<std::string>>& mountPoints) {
    // nullopt stands for a table that cannot be read; an empty vector is a readable table with no
    // mounts.
    if (!mountPoints) {
        setMountTable(std::nullopt);
        return;
    }
    std::vector<MountEntry> table;
    for (const auto& p : *mountPoints) table.push_back(MountEntry{p, "ext4", "/dev/test", "/"});
    setMountTable(table);
}

void TestHost::setMountTable(const std::optional<std::vector<MountEntry>>& table) {
    // Captured by value, because the provider stays installed after the argument is gone.
    setMountTableProvider([table] { return table; });
}

std::string TestHost::badge(const std::string& path) const { return _record.badge(path); }

// Empties the event lists but leaves _record alone, so badge() and directories() still give the
// current state.
void TestHost::clearRecords() {
    _badgeEvents.clear();
    _badgeImages.clear();
    _directoryEvents.clear();
    _alerts.clear();
    _logLines.clear();
}

void TestHost::badgeImageRegistered(const std::string& badgeIdentifier, const std::string& label,
                                    const std::optional<ImageDescription>& image) {
    _record.registerBadge(badgeIdentifier, label, image);
    _badgeImages.emplace_back(badgeIdentifier, BadgeImage{label, image});
}

// An empty identifier is logged as an event too, while in the record it takes the badge away.
void TestHost::badgeSet(const std::string& path, const std::string& badgeIdentifier) {
    _record.setBadge(path, badgeIdentifier);
    _badgeEvents.push_back(BadgeEvent{path, badgeIdentifier});
}

void TestHost::directoriesSet(const std::optional<std::vector<std::string>>& paths) {
    _record.setDirectories(paths);
    _directoryEvents.push_back(paths);
}

void TestHost::alertShown(const AlertDescription& alert) { _alerts.push_back(alert); }

}  // namespace platform::testing
