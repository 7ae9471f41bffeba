// Badge identifiers, user messages and the badge refresh of remembered items.
#include "FinderSync.h"
#include "agent/wrapper.h"

namespace {

// The three badges, in registration order, and the state each is shown for;
// every other state shows none.
struct BadgeRegistration {
    const char* identifier;
    const char* image;
    const char* label;  // registered as written, not localised
    ProtState state;
};
constexpr BadgeRegistration kBadges[] = {
    {"Parprot", "parprot", "Folder Protected", PROT_DIR_PROTECTED},
    {"Protupd", "protupd", "Protected", PROT_FILE_PROTECTED},
    {"Protout", "protout", "Modified", PROT_FILE_MODIFIED},
};

}  // namespace

void ActionHelpers::registerBadges() {
    auto& controller = FIFinderSyncController::defaultController();
    for (const auto& b : kBadges) controller.setBadgeImage(NSImage::imageNamed(b.image), b.label, b.identifier);
}

std::string ActionHelpers::getBadgeIdentifier(int currentState) {
    for (const auto& b : kBadges)
        if (b.state == currentState) return b.identifier;
    return "";
}

std::string ActionHelpers::getProtRuleMess(int ruleIdx) {
    switch (ruleIdx) {
        case 1: return NSLocalizedString(" is PROTECTED by SERVER rules", " is PROTECTED by SERVER rules");
        case 2: return NSLocalizedString(" is PROTECTED by CLIENT rules", " is PROTECTED by CLIENT rules");
        case 3: return NSLocalizedString(" is NOT PROTECTED by SYSTEM rules", " is NOT PROTECTED by SYSTEM rules");
        case 4: return NSLocalizedString(" is NOT PROTECTED by SERVER rules", " is NOT PROTECTED by SERVER rules");
        case 5: return NSLocalizedString(" is NOT PROTECTED by CLIENT rules", " is NOT PROTECTED by CLIENT rules");
        case 6: return NSLocalizedString(" is currently NOT PROTECTED", " is currently NOT PROTECTED");
        default:
            return NSLocalizedString(" cannot be checked (protection status not retrieved)",
                                     " cannot be checked (protection status not retrieved)");
    }
}

void ActionHelpers::messageBox(const std::string& message) {
    dispatch_async(dispatch_get_main_queue(), [message] {
        NSAlert alert;
        alert.setAlertStyle(NSAlertStyleInformational);
        alert.setMessageText("Vantrel Oskel");
        alert.setInformativeText(message);
        alert.setIcon(NSImage::imageNamed("menuicon"));
        alert.addButtonWithTitle("OK");
        alert.runModal();
    });
}

bool ActionHelpers::isUnderProtection(const NSURL& url) {
    if (!url.hasPath()) return false;
    switch (getStateFor(url.path().c_str())) {
        case PROT_DIR_PROTECTED:
        case PROT_FILE_PROTECTED:
        case PROT_FILE_MODIFIED: return true;
        default: return false;
    }
}

// --- StateDisplayMgr ---

std::shared_ptr<NSTimer> StateDisplayMgr::refreshBadgesTimer = NSTimer::timer();

StateDisplayMgr::~StateDisplayMgr() {
    refreshBadgesTimer->invalidate();
    NSLog("Unloaded StateDisplayMgr instance.");
}

void StateDisplayMgr::startRefresh() {
    if (refreshBadgesTimer->isValid()) return;
    refreshBadgesTimer = NSTimer::scheduledTimerWithTimeInterval(10.0, true, [this](NSTimer&) { refreshBadges(); });
    refreshBadgesTimer->setTolerance(2.0);
}

namespace {
// The folder key of an item: the path of its parent URL.
std::optional<std::string> folderKey(const NSURL& url) {
    auto parent = url.URLByDeletingLastPathComponent();
    if (!parent) return std::nullopt;
    return parent->path();
}
}  // namespace

void StateDisplayMgr::addFileToBadgedFiles(const NSURL& url, int state) {
    const auto key = folderKey(url);
    if (!key) return;
    auto it = observedFilesByFolder.find(*key);
    if (it == observedFilesByFolder.end()) return;
    // insert() keeps an existing entry with an equal URL as it is.
    it->second.insert(ObservedFile{url, state});
}

void StateDisplayMgr::suppressFileToBadgedFiles(const NSURL& url) {
    const auto key = folderKey(url);
    if (!key) return;
    auto it = observedFilesByFolder.find(*key);
    if (it == observedFilesByFolder.end()) return;
    it->second.erase(ObservedFile{url, 0});
}

void StateDisplayMgr::refreshBadges() {
    // Removals during the tick touch the live dictionary, never what we
    // iterate over.
    const auto snapshot = observedFilesByFolder;
    auto& controller = FIFinderSyncController::defaultController();
    const auto& files = NSFileManager::defaultManager();

    for (const auto& [folder, entries] : snapshot) {
        for (const ObservedFile& entry : entries) {
            if (!entry.url.hasPath()) continue;
            const std::string& path = entry.url.path();
            if (!files.fileExistsAtPath(path)) {
                suppressFileToBadgedFiles(entry.url);
                continue;
            }
            const int state = getStateFor(path.c_str());
            if (state == PROT_NO_ANSWER) continue;
            controller.setBadgeIdentifier(ActionHelpers::getBadgeIdentifier(state), entry.url);
            // Looked up anew: a bridge call may have let the dictionary change.
            auto live = observedFilesByFolder.find(folder);
            if (live == observedFilesByFolder.end()) continue;
            auto stored = live->second.find(entry);
            if (stored != live->second.end()) stored->state = state;
        }

        if (folder.empty()) continue;
        if (!files.fileExistsAtPath(folder)) {
            observedFilesByFolder.erase(folder);
            continue;
        }
        // No answer clears the folder's badge: PROT_NO_ANSWER maps to "".
        const std::string identifier = ActionHelpers::getBadgeIdentifier(getStateFor(folder.c_str()));
        controller.setBadgeIdentifier(identifier, NSURL::fileURLWithPath(decomposedStringWithCanonicalMapping(folder)));
    }
}
