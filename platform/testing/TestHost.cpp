// Stub.
#include "platform/testing/TestHost.h"

namespace platform::testing {
TestHost::TestHost() : _clock(std::make_shared<VirtualClock>()) { RunLoop::main().setClock(_clock); }
TestHost::~TestHost() { RunLoop::main().reset(); RunLoop::main().setClock(std::make_shared<MonotonicClock>()); }
void TestHost::advance(NSTimeInterval s) { RunLoop::main().runFor(s); }
void TestHost::runPending() { RunLoop::main().runPending(); }
void TestHost::beginObserving(const std::string&) {}
void TestHost::endObserving(const std::string&) {}
void TestHost::requestBadge(const std::string&) {}
MenuDescription TestHost::menu(FIMenuKind, const std::optional<std::vector<std::string>>&) { return {}; }
ToolbarDescription TestHost::toolbar() { return {}; }
bool TestHost::action(const std::string&, const std::optional<std::vector<std::string>>&) { return false; }
HostReply TestHost::call(const HostCall&) { return {}; }
void TestHost::setMountedVolumes(const std::optional<std::vector<std::string>>&) {}
void TestHost::setMountTable(const std::optional<std::vector<MountEntry>>&) {}
std::string TestHost::badge(const std::string&) const { return {}; }
void TestHost::clearRecords() {}
void TestHost::badgeImageRegistered(const std::string&, const std::string&, const std::optional<ImageDescription>&) {}
void TestHost::badgeSet(const std::string&, const std::string&) {}
void TestHost::directoriesSet(const std::optional<std::vector<std::string>>&) {}
void TestHost::alertShown(const AlertDescription&) {}
}
