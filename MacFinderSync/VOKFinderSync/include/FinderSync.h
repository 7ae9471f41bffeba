// The Finder extension's principal object and its helpers: FinderSync answers
// the host (badges, observed directories, menus, toolbar item, actions) and
// watches whether the backup agent answers; StateDisplayMgr re-badges the
// remembered items every ten seconds; ActionHelpers holds the badge table,
// the user messages and the protection test. Every answer about backups comes
// from the six bridge functions of agent/wrapper.h.
#pragma once
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/Platform.h"

// Class-level functions only; never instantiated.
class ActionHelpers {
public:
    ActionHelpers() = delete;

    // Registers the three badges with the controller, in table order.
    static void registerBadges();
    // Protection state to badge identifier; "" (no badge) outside 0..5.
    static std::string getBadgeIdentifier(int currentState);
    // Localised tail that the caller appends to a path; begins with a blank.
    static std::string getProtRuleMess(int ruleIdx);
    // Queues an informational alert on the main queue and returns at once.
    static void messageBox(const std::string& message);
    // True for the states 1, 4 and 5; one getStateFor question.
    static bool isUnderProtection(const NSURL& url);
};

class StateDisplayMgr {
public:
    struct ObservedFile {
        NSURL url;
        // Last state used for the badge. Not part of the identity, hence
        // mutable inside the set.
        mutable int state = 0;

        bool operator==(const ObservedFile& other) const { return url == other.url; }
        struct Hash {
            size_t operator()(const ObservedFile& f) const { return f.url.hash(); }
        };
    };
    using ObservedFiles = std::unordered_set<ObservedFile, ObservedFile::Hash>;

    StateDisplayMgr();
    ~StateDisplayMgr();
    StateDisplayMgr(const StateDisplayMgr&) = delete;
    StateDisplayMgr& operator=(const StateDisplayMgr&) = delete;

    // Schedules the 10 s refresh unless it is already running.
    void startRefresh();
    void addFileToBadgedFiles(const NSURL& url, int state);
    void suppressFileToBadgedFiles(const NSURL& url);
    // One refresh tick from start to end, holding the run loop throughout:
    // the reference the timer's tick matches, step for step.
    void refreshBadges();
    // What refreshBadgesTimer runs: a tick that asks one question per turn of
    // the main run loop, so that a host call never waits behind more than one
    // exchange. Called while such a tick runs, it lets one more follow it
    // if the timer still runs then. A tick once begun walks its whole
    // snapshot; only destroying the manager ends it early.
    void startRefreshTick();
    bool isRefreshing() const { return _tick != nullptr; }

    // Folder path as the host gave it -> the items badged in it.
    std::unordered_map<std::string, ObservedFiles> observedFilesByFolder;
    // One for all instances; invalidated to stop the refresh.
    static std::shared_ptr<NSTimer> refreshBadgesTimer;

private:
    struct Snapshot;
    class Tick;
    void queueTickStep();
    void runTickStep();
    void endTick();
    void refreshEntry(const std::string& folder, const NSURL& url);
    void refreshFolder(const std::string& folder);

    std::shared_ptr<Tick> _tick;  // the timer's tick under way; its queued steps hold it weakly
    bool _tickDueAgain = false;   // the timer came due during that tick
    std::unique_ptr<Snapshot> _spareSnapshot;
};

class FinderSync : public FIFinderSync {
public:
    // Must be created on the thread that runs the main run loop.
    FinderSync();
    ~FinderSync() override;

    // Host calls.
    void beginObservingDirectoryAtURL(const NSURL& url) override;
    void endObservingDirectoryAtURL(const NSURL& url) override;
    void requestBadgeIdentifierForURL(const NSURL& url) override;
    std::shared_ptr<NSMenu> menuForMenuKind(FIMenuKind kind) override;
    std::string toolbarItemName() override;
    std::string toolbarItemToolTip() override;
    std::shared_ptr<NSImage> toolbarItemImage() override;

    void startRetryConnectionTimer();
    void stopRetryConnectionTimer();
    void menuForOneFile(NSMenu& menu, const NSURL& url);
    void menuForOneFolder(NSMenu& menu, const NSURL& url);
    void menuForMultipleItems(NSMenu& menu);
    void checkProtection(NSMenuItem* sender);
    void showFileVersions(NSMenuItem* sender);
    void restoreFolderAct(NSMenuItem* sender);
    void startRestoreWizard(NSMenuItem* sender);
    void onDemandBackup(NSMenuItem* sender);

    std::shared_ptr<NSTimer> retryConnTimer = NSTimer::timer();
    std::shared_ptr<NSTimer> testConnTimer = NSTimer::timer();
    std::shared_ptr<NSTimer> refreshVolumesList;
    bool observing = false;
    std::unique_ptr<StateDisplayMgr> refreshMgr = std::make_unique<StateDisplayMgr>();

    // A host that cannot answer within this time gets an empty menu.
    static constexpr double kMenuWaitSeconds = 10.0;

private:
    void enterDisconnectedState();
    void lossDetectionTick();
    void returnDetectionTick();
    void publishVolumes();
    std::shared_ptr<NSMenu> buildMenu(FIMenuKind kind);
    void addItemEntries(NSMenu& menu, const NSURL& url, const std::string& firstTitle, const SEL& firstAction);
    bool onMainThread() const { return std::this_thread::get_id() == _mainThread; }
    template <typename F>
    void onMain(F work);

    std::thread::id _mainThread = std::this_thread::get_id();
    // Lets work queued for the main queue notice that this object is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
