// Placeholder bodies, replaced unit by unit.
#include "platform/FIFinderSync.h"
#include "platform/Host.h"
#include "platform/HostConnection.h"
#include "platform/HostProtocol.h"
#include "platform/NSAlert.h"
#include "platform/NSBundle.h"
#include "platform/NSFileManager.h"
#include "platform/StringsFile.h"
#include "platform/System.h"
#include "platform/testing/TestHost.h"

NSURL NSURL::fileURLWithPath(const std::string& path) { NSURL u; u._path = path; return u; }
NSURL NSURL::fileURLWithPath(const std::string& path, bool isDirectory) { NSURL u = fileURLWithPath(path); u._isDirectory = isDirectory; return u; }
std::string NSURL::absoluteString() const { return "file://" + _path; }
std::optional<NSURL> NSURL::URLByDeletingLastPathComponent() const { return std::nullopt; }
std::string NSURL::lastPathComponent() const { return {}; }
NSURL NSURL::URLByAppendingPathComponent(const std::string& c) const { return fileURLWithPath(_path + "/" + c); }
std::string decomposedStringWithCanonicalMapping(const std::string& s) { return s; }

std::shared_ptr<NSImage> NSImage::imageNamed(const std::string&) { return nullptr; }
NSBundle& NSBundle::mainBundle() { static NSBundle b(""); return b; }
void NSBundle::setMainBundlePath(const std::string& path) { mainBundle()._path = path; }
std::string NSBundle::resourcePath() const { return _path + "/Resources"; }
std::optional<std::string> NSBundle::pathForResource(const std::string&, const std::string&) const { return std::nullopt; }
std::string NSBundle::localizedStringForKey(const std::string& key) const { return key; }
std::vector<std::string> NSBundle::preferredLocalizations() { return {"en"}; }
void NSBundle::resetLocalizationCache() {}
bool platform::parseStringsFile(std::string_view, StringsTable& out, std::string*) { out.clear(); return false; }

NSModalResponse NSAlert::runModal() { return NSAlertFirstButtonReturn; }
NSFileManager& NSFileManager::defaultManager() { static NSFileManager m; return m; }
std::optional<std::vector<NSURL>> NSFileManager::mountedVolumeURLsIncludingResourceValuesForKeys(const std::vector<std::string>&, unsigned) const { return std::nullopt; }
bool NSFileManager::fileExistsAtPath(const std::string&) const { return false; }
std::optional<NSFileAttributes> NSFileManager::attributesOfItemAtPath(const std::string&, NSError*) const { return std::nullopt; }
namespace platform {
std::vector<MountEntry> parseMountInfo(std::string_view) { return {}; }
std::vector<MountEntry> parseMtab(std::string_view) { return {}; }
bool isVisibleVolume(const MountEntry&) { return false; }
std::vector<std::string> volumeMountPoints(const std::vector<MountEntry>&, bool) { return {}; }
void setMountTableProvider(std::function<std::optional<std::vector<MountEntry>>()>) {}
}

std::string NSUserName() { return {}; }
namespace platform {
void logLine(const std::string&) {}
void setLogToStandardError(bool) {}
void setLogCapture(std::function<void(const std::string&)>) {}
void detail::appendFormatted(std::string& out, const char*& format, const std::string*) { out += format; format += std::char_traits<char>::length(format); }
}

void FIFinderSync::beginObservingDirectoryAtURL(const NSURL&) {}
void FIFinderSync::endObservingDirectoryAtURL(const NSURL&) {}
void FIFinderSync::requestBadgeIdentifierForURL(const NSURL&) {}
std::shared_ptr<NSMenu> FIFinderSync::menuForMenuKind(FIMenuKind) { return nullptr; }
std::string FIFinderSync::toolbarItemName() { return {}; }
std::string FIFinderSync::toolbarItemToolTip() { return {}; }
std::shared_ptr<NSImage> FIFinderSync::toolbarItemImage() { return nullptr; }
bool FIFinderSync::performAction(const SEL&, NSMenuItem*) { return false; }
bool FIFinderSync::respondsToSelector(const SEL&) const { return false; }
void FIFinderSync::registerAction(const SEL& s, Action a) { _actions[s] = std::move(a); }
FIFinderSyncController& FIFinderSyncController::defaultController() { static FIFinderSyncController c; return c; }
void FIFinderSyncController::setBadgeImage(const std::shared_ptr<NSImage>&, const std::string&, const std::string&) {}
void FIFinderSyncController::setBadgeIdentifier(const std::string&, const NSURL&) {}
void FIFinderSyncController::setDirectoryURLs(const std::optional<std::set<NSURL>>& urls) { _directoryURLs = urls; }
std::string FIFinderSyncController::badgeIdentifierForURL(const NSURL&) const { return {}; }
void FIFinderSyncController::reset() {}

namespace platform {
bool MenuDescription::operator==(const MenuDescription& o) const { return title == o.title && items == o.items; }
bool MenuItemDescription::operator==(const MenuItemDescription& o) const { return title == o.title && action == o.action; }
std::optional<ImageDescription> describeImage(const std::shared_ptr<NSImage>&) { return std::nullopt; }
MenuDescription describeMenu(const std::shared_ptr<NSMenu>&) { return {}; }
HostReply deliverHostCall(FIFinderSync&, const HostCall&) { return {}; }
std::string encodeHostCall(const HostCall&) { return "{}\n"; }
std::string encodeExtensionMessage(const ExtensionMessage&) { return "{}\n"; }
ExtensionMessage replyMessage(const HostReply&) { return {}; }
bool decodeHostCall(std::string_view, HostCall&, DecodeError&) { return false; }
bool decodeExtensionMessage(std::string_view, ExtensionMessage&, DecodeError&) { return false; }
void LineBuffer::append(const char*, size_t) {}
LineBuffer::Result LineBuffer::next(std::string&) { return Result::None; }
HostConnection::HostConnection(int fd) : _fd(fd) {}
HostConnection::~HostConnection() {}
std::unique_ptr<HostConnection> HostConnection::connectUnixSocket(const std::string&, std::string*) { return nullptr; }
void HostConnection::open(RunLoop&) {}
void HostConnection::close() {}
void HostConnection::badgeImageRegistered(const std::string&, const std::string&, const std::optional<ImageDescription>&) {}
void HostConnection::badgeSet(const std::string&, const std::string&) {}
void HostConnection::directoriesSet(const std::optional<std::vector<std::string>>&) {}
void HostConnection::alertShown(const AlertDescription&) {}
bool parseExtensionOptions(int, const char* const*, ExtensionOptions&, std::string&) { return false; }
int NSExtensionMain(int, char**, const std::function<std::unique_ptr<FIFinderSync>()>&) { return 1; }
}

