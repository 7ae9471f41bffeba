// The principal object: start-up, the connected and disconnected states,
// volume publication, badge requests, menus, the toolbar item and actions.
#include "FinderSync.h"

#include <chrono>
#include <future>

#include "agent/wrapper.h"

namespace {

constexpr NSTimeInterval kTickSeconds = 10.0;
constexpr NSTimeInterval kProbeTolerance = 2.0;
const char* const kProductName = "Vantrel Oskel";

bool agentAnswers() { return getStateFor("/") != PROT_NO_ANSWER; }

FIFinderSyncController& controller() { return FIFinderSyncController::defaultController(); }

// Path of the first selected item, or none: the actions read the selection
// anew when they run, and by then the host may report none.
std::optional<std::string> firstSelectedPath() {
    auto selection = controller().selectedItemURLs();
    if (!selection || selection->empty() || !selection->front().hasPath()) return std::nullopt;
    return selection->front().path();
}

}  // namespace

// Host calls may come from a thread of the host's. Everything that touches
// observedFilesByFolder, the controller or the bridge runs on the main
// thread, where the timers tick, so no lock is needed and the agent client
// is never entered from two threads. On the main thread the work runs at
// once, as the host expects of a direct call.
template <typename F>
void FinderSync::onMain(F work) {
    if (onMainThread()) {
        work();
        return;
    }
    std::weak_ptr<int> alive = _alive;
    dispatch_async(dispatch_get_main_queue(), [alive, work]() mutable {
        if (alive.lock()) work();
    });
}

FinderSync::FinderSync() {
    NSLog("Loaded from %@.", NSBundle::mainBundle().bundlePath());
    ActionHelpers::registerBadges();
    refreshVolumesList =
        NSTimer::scheduledTimerWithTimeInterval(kTickSeconds, true, [this](NSTimer&) { publishVolumes(); });

    if (agentAnswers()) {
        stopRetryConnectionTimer();
        observing = true;
        refreshVolumesList->fire();
        refreshMgr->startRefresh();
        NSLog("Connected to agent.");
    } else {
        enterDisconnectedState();
    }
    NSLog("Ready.");

    auto addAction = [this](const SEL& selector, void (FinderSync::*act)(NSMenuItem*)) {
        registerAction(selector, [this, act](NSMenuItem* sender) {
            if (onMainThread()) {
                (this->*act)(sender);
                return;
            }
            // The sender lives only as long as the host's call; actions ignore it anyway.
            onMain([this, act] { (this->*act)(nullptr); });
        });
    };
    addAction("checkProtection:", &FinderSync::checkProtection);
    addAction("showFileVersions:", &FinderSync::showFileVersions);
    addAction("restoreFolderAct:", &FinderSync::restoreFolderAct);
    addAction("startRestoreWizard:", &FinderSync::startRestoreWizard);
    addAction("onDemandBackup:", &FinderSync::onDemandBackup);
}

FinderSync::~FinderSync() {
    retryConnTimer->invalidate();
    testConnTimer->invalidate();
    StateDisplayMgr::refreshBadgesTimer->invalidate();
    // Its tick would otherwise run on a destroyed object.
    refreshVolumesList->invalidate();
    NSLog("Unloaded.");
}

// --- connection states ---

void FinderSync::enterDisconnectedState() {
    StateDisplayMgr::refreshBadgesTimer->invalidate();
    observing = false;
    refreshVolumesList->fire();
    startRetryConnectionTimer();
}

void FinderSync::startRetryConnectionTimer() {
    testConnTimer->invalidate();
    if (retryConnTimer->isValid()) return;
    retryConnTimer =
        NSTimer::scheduledTimerWithTimeInterval(kTickSeconds, true, [this](NSTimer&) { returnDetectionTick(); });
    retryConnTimer->setTolerance(kProbeTolerance);
}

void FinderSync::stopRetryConnectionTimer() {
    retryConnTimer->invalidate();
    if (testConnTimer->isValid()) return;
    testConnTimer =
        NSTimer::scheduledTimerWithTimeInterval(kTickSeconds, true, [this](NSTimer&) { lossDetectionTick(); });
    testConnTimer->setTolerance(kProbeTolerance);
}

void FinderSync::lossDetectionTick() {
    if (retryConnTimer->isValid()) return;
    if (agentAnswers()) return;
    NSLog("Connection to agent die");
    enterDisconnectedState();
}

void FinderSync::returnDetectionTick() {
    if (testConnTimer->isValid()) return;
    if (!agentAnswers()) return;
    NSLog("Connection to agent OK again");
    stopRetryConnectionTimer();
    observing = true;
    refreshVolumesList->fire();
    refreshMgr->startRefresh();
}

void FinderSync::publishVolumes() {
    if (!observing) {
        controller().setDirectoryURLs(std::nullopt);
        return;
    }
    auto volumes = NSFileManager::defaultManager().mountedVolumeURLsIncludingResourceValuesForKeys(
        {}, NSVolumeEnumerationSkipHiddenVolumes);
    if (!volumes) return;  // unreadable: keep what is observed until the next tick
    controller().setDirectoryURLs(std::set<NSURL>(volumes->begin(), volumes->end()));
}

// --- host calls ---

void FinderSync::beginObservingDirectoryAtURL(const NSURL& url) {
    onMain([this, url] {
        if (!url.hasPath()) return;
        refreshMgr->observedFilesByFolder[url.path()] = StateDisplayMgr::ObservedFiles();
    });
}

void FinderSync::endObservingDirectoryAtURL(const NSURL& url) {
    onMain([this, url] {
        if (!url.hasPath()) return;
        refreshMgr->observedFilesByFolder.erase(url.path());
    });
}

void FinderSync::requestBadgeIdentifierForURL(const NSURL& url) {
    onMain([this, url] {
        // The bridge takes no null path; a URL without one has nothing to badge.
        if (!url.hasPath()) return;
        const int state = getStateFor(url.path().c_str());
        if (state == PROT_NO_ANSWER) return;
        controller().setBadgeIdentifier(ActionHelpers::getBadgeIdentifier(state), url);
        refreshMgr->addFileToBadgedFiles(url, state);
    });
}

// The host waits for the menu. Off the main thread the menu is built on the
// main queue and awaited, at most kMenuWaitSeconds (a stopped main loop
// would otherwise hold the host forever); on the main thread it is built
// directly, since waiting there for the main queue could never end.
std::shared_ptr<NSMenu> FinderSync::menuForMenuKind(FIMenuKind kind) {
    if (onMainThread()) return buildMenu(kind);
    auto promise = std::make_shared<std::promise<std::shared_ptr<NSMenu>>>();
    auto future = promise->get_future();
    std::weak_ptr<int> alive = _alive;
    dispatch_async(dispatch_get_main_queue(), [this, alive, promise, kind] {
        promise->set_value(alive.lock() ? buildMenu(kind) : NSMenu::menuWithTitle(""));
    });
    if (future.wait_for(std::chrono::duration<double>(kMenuWaitSeconds)) != std::future_status::ready)
        return NSMenu::menuWithTitle("");
    return future.get();
}

std::shared_ptr<NSMenu> FinderSync::buildMenu(FIMenuKind kind) {
    auto productMenu = NSMenu::menuWithTitle(kProductName);
    auto emptyMenu = NSMenu::menuWithTitle("");
    if (kind != FIMenuKindContextualMenuForItems && kind != FIMenuKindContextualMenuForSidebar &&
        kind != FIMenuKindToolbarItemMenu)
        return emptyMenu;

    const auto selection = controller().selectedItemURLs();
    if (!selection) return emptyMenu;
    if (selection->size() != 1) {
        menuForMultipleItems(*productMenu);
        return productMenu;
    }

    const NSURL& item = selection->front();
    // A final symbolic link is examined itself, so a link to a folder gets
    // the file entries.
    const auto attributes = NSFileManager::defaultManager().attributesOfItemAtPath(item.path());
    if (!attributes || !attributes->fileType) return emptyMenu;
    switch (*attributes->fileType) {
        case NSFileAttributeType::NSFileTypeDirectory: menuForOneFolder(*productMenu, item); return productMenu;
        case NSFileAttributeType::NSFileTypeRegular:
        case NSFileAttributeType::NSFileTypeSymbolicLink: menuForOneFile(*productMenu, item); return productMenu;
        default: return emptyMenu;
    }
}

void FinderSync::menuForOneFile(NSMenu& menu, const NSURL& url) {
    addItemEntries(menu, url, NSLocalizedString("Show File Versions...", "Show File Versions..."), "showFileVersions:");
}

void FinderSync::menuForOneFolder(NSMenu& menu, const NSURL& url) {
    addItemEntries(menu, url, NSLocalizedString("Restore Folder...", "Restore Folder..."), "restoreFolderAct:");
}

void FinderSync::addItemEntries(NSMenu& menu, const NSURL& url, const std::string& firstTitle, const SEL& firstAction) {
    const auto image = NSImage::imageNamed("menuicon");
    const bool protectedItem = ActionHelpers::isUnderProtection(url);

    auto first = menu.addItemWithTitle(firstTitle, firstAction, "");
    first->setImage(image);
    if (!protectedItem) first->setEnabled(false);

    auto check =
        menu.addItemWithTitle(NSLocalizedString("Check Protection...", "Check Protection..."), "checkProtection:", "");
    check->setImage(image);

    auto backup =
        menu.addItemWithTitle(NSLocalizedString("On-demand backup", "On-demand backup"), "onDemandBackup:", "");
    backup->setImage(image);
    if (!protectedItem) backup->setEnabled(false);
}

void FinderSync::menuForMultipleItems(NSMenu& menu) {
    auto wizard = menu.addItemWithTitle(NSLocalizedString("Start Restore Wizard...", "Start Restore Wizard..."),
                                        "startRestoreWizard:", "");
    wizard->setImage(NSImage::imageNamed("menuicon"));
}

// Constant texts and a resource lookup: safe on any thread.
std::string FinderSync::toolbarItemName() { return kProductName; }

std::string FinderSync::toolbarItemToolTip() {
    return std::string(kProductName) + ": " +
           NSLocalizedString("Click the toolbar item for a menu.", "Click the toolbar item for a menu.");
}

std::shared_ptr<NSImage> FinderSync::toolbarItemImage() { return NSImage::imageNamed("menuicon"); }

// --- actions ---
// With no selected item by the time an action runs there is no path to send
// (the bridge takes no null), so the action does nothing.

void FinderSync::checkProtection(NSMenuItem* /*sender*/) {
    const auto path = firstSelectedPath();
    if (!path) return;
    const int rule = getProtRuleFor(path->c_str());
    ActionHelpers::messageBox(*path + ActionHelpers::getProtRuleMess(rule));
}

void FinderSync::showFileVersions(NSMenuItem* /*sender*/) {
    const auto path = firstSelectedPath();
    if (!path) return;
    showFileVersion(path->c_str(), NSUserName().c_str());
}

void FinderSync::restoreFolderAct(NSMenuItem* /*sender*/) {
    const auto path = firstSelectedPath();
    if (!path) return;
    restoreFolder(path->c_str(), NSUserName().c_str());
}

void FinderSync::startRestoreWizard(NSMenuItem* /*sender*/) { runWizard(NSUserName().c_str()); }

void FinderSync::onDemandBackup(NSMenuItem* /*sender*/) {
    const auto path = firstSelectedPath();
    if (!path) return;
    onDemandBackupC(path->c_str());
}
