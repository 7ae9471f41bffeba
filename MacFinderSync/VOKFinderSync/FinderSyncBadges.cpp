// Badge identifiers, user messages and the badge refresh of remembered items.
#include <cstdint>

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

// The snapshot a tick walks, flat: every path in one buffer, so that taking
// it costs a walk and a copy, not an allocation per item. Its buffers are
// kept from tick to tick: fresh ones of this size would cost more in page
// faults than the copy itself.
struct StateDisplayMgr::Snapshot {
    struct Step {
        uint32_t folder;
        bool isFolder;
        bool isDirectory;
        size_t offset, length;
    };
    std::vector<std::string> folders;
    std::string paths;
    std::vector<Step> steps;  // each folder's entries, then the folder

    void take(const std::unordered_map<std::string, ObservedFiles>& live) {
        folders.clear();
        paths.clear();
        steps.clear();
        for (const auto& [folder, entries] : live) {
            const auto index = static_cast<uint32_t>(folders.size());
            folders.push_back(folder);
            for (const ObservedFile& e : entries) {
                // A URL without a path is skipped by the tick anyway.
                if (!e.url.hasPath()) continue;
                steps.push_back(Step{index, false, e.url.hasDirectoryPath(), paths.size(), e.url.path().size()});
                paths += e.url.path();
            }
            steps.push_back(Step{index, true, true, 0, 0});
        }
    }
};

// One pass over a snapshot of observedFilesByFolder. The first step takes the
// snapshot; each later one refreshes one entry, or a folder after its
// entries: at most one existence test and one question per step. Changes
// made meanwhile touch the live dictionary, never the snapshot.
class StateDisplayMgr::Tick {
public:
    // `storage`: buffers to reuse, if any.
    explicit Tick(std::unique_ptr<Snapshot> storage)
        : _snapshot(storage ? std::move(storage) : std::make_unique<Snapshot>()) {}

    bool done() const { return _taken && _next == _snapshot->steps.size(); }
    std::unique_ptr<Snapshot> releaseStorage() { return std::move(_snapshot); }

    void step(StateDisplayMgr& mgr) {
        if (!_taken) {
            _snapshot->take(mgr.observedFilesByFolder);
            _taken = true;
            return;
        }
        if (done()) return;
        const Snapshot::Step& s = _snapshot->steps[_next++];
        const std::string& folder = _snapshot->folders[s.folder];
        if (s.isFolder)
            mgr.refreshFolder(folder);
        else
            mgr.refreshEntry(folder,
                             NSURL::fileURLWithPath(_snapshot->paths.substr(s.offset, s.length), s.isDirectory));
    }

private:
    std::unique_ptr<Snapshot> _snapshot;
    bool _taken = false;
    size_t _next = 0;
};

std::shared_ptr<NSTimer> StateDisplayMgr::refreshBadgesTimer = NSTimer::timer();

StateDisplayMgr::StateDisplayMgr() = default;

StateDisplayMgr::~StateDisplayMgr() {
    refreshBadgesTimer->invalidate();
    NSLog("Unloaded StateDisplayMgr instance.");
}

void StateDisplayMgr::startRefresh() {
    if (refreshBadgesTimer->isValid()) return;
    refreshBadgesTimer = NSTimer::scheduledTimerWithTimeInterval(10.0, true, [this](NSTimer&) { startRefreshTick(); });
    refreshBadgesTimer->setTolerance(2.0);
}

// A tick that held the run loop would have let the timer fire once, late,
// right after it: so a timer due during a tick brings one more tick after
// it, never a second one alongside.
void StateDisplayMgr::startRefreshTick() {
    if (_tick) {
        _tickDueAgain = true;
        return;
    }
    _tickDueAgain = false;
    _tick = std::make_shared<Tick>(std::move(_spareSnapshot));
    queueTickStep();
}

// One step per pass of the main queue: the run loop reads the host's lines
// and fires timers between two steps.
void StateDisplayMgr::queueTickStep() {
    std::weak_ptr<Tick> tick = _tick;
    dispatch_async(dispatch_get_main_queue(), [this, tick] {
        // Only the manager owns its tick: alive means the manager is too, and
        // this is still its tick.
        if (tick.lock()) runTickStep();
    });
}

// Invalidating the timer between two steps does not end the tick: the whole
// tick could not have been interrupted, and its last steps clear the folder
// badges of an agent that was lost (its questions then fall in the back-off
// window and cost nothing). It only keeps a due tick from following.
void StateDisplayMgr::runTickStep() {
    _tick->step(*this);
    if (!_tick->done()) {
        queueTickStep();
        return;
    }
    endTick();
    const bool dueAgain = _tickDueAgain;
    _tickDueAgain = false;
    if (dueAgain && refreshBadgesTimer->isValid()) startRefreshTick();
}

void StateDisplayMgr::endTick() {
    _spareSnapshot = _tick->releaseStorage();
    _tick.reset();
}

void StateDisplayMgr::refreshBadges() {
    Tick tick(std::move(_spareSnapshot));
    while (!tick.done()) tick.step(*this);
    if (!_spareSnapshot) _spareSnapshot = tick.releaseStorage();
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

void StateDisplayMgr::refreshEntry(const std::string& folder, const NSURL& url) {
    const std::string& path = url.path();
    if (!NSFileManager::defaultManager().fileExistsAtPath(path)) {
        suppressFileToBadgedFiles(url);
        return;
    }
    const int state = getStateFor(path.c_str());
    if (state == PROT_NO_ANSWER) return;
    FIFinderSyncController::defaultController().setBadgeIdentifier(ActionHelpers::getBadgeIdentifier(state), url);
    // Looked up anew: the host may have changed the dictionary since the snapshot.
    auto live = observedFilesByFolder.find(folder);
    if (live == observedFilesByFolder.end()) return;
    auto stored = live->second.find(ObservedFile{url, 0});
    if (stored != live->second.end()) stored->state = state;
}

void StateDisplayMgr::refreshFolder(const std::string& folder) {
    if (folder.empty()) return;
    if (!NSFileManager::defaultManager().fileExistsAtPath(folder)) {
        observedFilesByFolder.erase(folder);
        return;
    }
    // No answer clears the folder's badge: PROT_NO_ANSWER maps to "".
    const std::string identifier = ActionHelpers::getBadgeIdentifier(getStateFor(folder.c_str()));
    FIFinderSyncController::defaultController().setBadgeIdentifier(
        identifier, NSURL::fileURLWithPath(decomposedStringWithCanonicalMapping(folder)));
}
