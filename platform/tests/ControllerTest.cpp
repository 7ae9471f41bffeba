// The controller passes only changes to the host; the test host delivers
// calls and records what comes back.
#include <gtest/gtest.h>

#include "platform/Dispatch.h"
#include "platform/NSAlert.h"
#include "platform/NSTimer.h"
#include "platform/System.h"
#include "platform/testing/TestHost.h"

namespace {

using platform::testing::TestHost;
using Paths = std::vector<std::string>;

// Checks that the controller drops repeated badges, registrations and directory sets, that the
// test host carries calls both ways, and how log formats are filled. Each controller test makes a
// TestHost, sends a series of changes through the shared controller and compares the recorded
// events with the few that should have passed. One host test adds a Principal, which answers calls
// by using the same controller, so a request returns to the host as a badge. The host has to be
// constructed first, because it resets the controller and attaches itself to it.
FIFinderSyncController& controller() { return FIFinderSyncController::defaultController(); }

TEST(ControllerTest, BadgeIsSentOnlyWhenItChanges) {
    TestHost host;
    const NSURL a = NSURL::fileURLWithPath("/v/a"), b = NSURL::fileURLWithPath("/v/b");
    controller().setBadgeIdentifier("", a);  // nothing shown yet: no change
    controller().setBadgeIdentifier("Protupd", a);
    controller().setBadgeIdentifier("Protupd", NSURL::fileURLWithPath("/v//a/"));  // same item
    controller().setBadgeIdentifier("Protout", a);
    controller().setBadgeIdentifier("Parprot", b);
    controller().setBadgeIdentifier("", a);
    controller().setBadgeIdentifier("", a);
    controller().setBadgeIdentifier("Protupd", NSURL());  // no path: nowhere to show it
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : host.badgeEvents()) got.emplace_back(e.path, e.identifier);
    // Eight calls leave four events: the first repeats the unset state, "/v//a/" is the same path
    // as "/v/a", the second clearing changes nothing, and the empty URL has no path.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"/v/a", "Protupd"}, {"/v/a", "Protout"}, {"/v/b", "Parprot"}, {"/v/a", ""}}));
    EXPECT_EQ(host.badges(), (std::map<std::string, std::string>{{"/v/b", "Parprot"}}));
    EXPECT_EQ(controller().badgeIdentifierForURL(b), "Parprot");
}

TEST(ControllerTest, BadgeRegistrationIsSentAgainOnlyWhenItDiffers) {
    TestHost host;
    auto img = std::make_shared<NSImage>("parprot", "/r/parprot.png");
    controller().setBadgeImage(img, "Folder Protected", "Parprot");
    controller().setBadgeImage(img, "Folder Protected", "Parprot");
    // Same image and identifier, new label: that alone is enough to send it again.
    controller().setBadgeImage(img, "Protected", "Parprot");
    controller().setBadgeImage(nullptr, "Modified", "Protout");
    ASSERT_EQ(host.badgeImages().size(), 3u);
    EXPECT_EQ(host.badgeImages()[0].first, "Parprot");
    EXPECT_EQ(host.badgeImages()[0].second.image, (platform::ImageDescription{"parprot", "/r/parprot.png"}));
    EXPECT_EQ(host.badgeImages()[1].second.label, "Protected");
    // A null image still counts as a registration, and reaches the host as nullopt.
    EXPECT_EQ(host.badgeImages()[2].second.image, std::nullopt);
}

TEST(ControllerTest, DirectorySetIsSentOnlyWhenItChangesAndNilEqualsEmpty) {
    TestHost host;
    using Set = std::set<NSURL>;
    controller().setDirectoryURLs(std::nullopt);
    controller().setDirectoryURLs(Set{});
    controller().setDirectoryURLs(Set{NSURL::fileURLWithPath("/media/x"), NSURL::fileURLWithPath("/")});
    controller().setDirectoryURLs(Set{NSURL::fileURLWithPath("/"), NSURL::fileURLWithPath("/media/x/")});
    controller().setDirectoryURLs(std::nullopt);
    controller().setDirectoryURLs(Set{});
    // Six calls, two events. The first two keep the initial empty state, the reordered set with
    // "/media/x/" equals the one before it, and the last Set{} equals nullopt. The paths are
    // expected in sorted order, "/" first.
    EXPECT_EQ(host.directoryEvents(), (std::vector<std::optional<Paths>>{Paths{"/", "/media/x"}, std::nullopt}));
    EXPECT_EQ(host.directories(), std::nullopt);
    EXPECT_EQ(controller().directoryURLs(), Set{});
}

TEST(ControllerTest, BadgesOutsideWithdrawnDirectoriesAreSentAgain) {
    TestHost host;
    using Set = std::set<NSURL>;
    const NSURL a = NSURL::fileURLWithPath("/v/a"), x = NSURL::fileURLWithPath("/w/x");
    controller().setDirectoryURLs(Set{NSURL::fileURLWithPath("/v"), NSURL::fileURLWithPath("/w")});
    controller().setBadgeIdentifier("Protupd", a);
    controller().setBadgeIdentifier("Protupd", x);
    // /v withdrawn: its badge is forgotten, /w's is still known.
    controller().setDirectoryURLs(Set{NSURL::fileURLWithPath("/w")});
    controller().setBadgeIdentifier("Protupd", a);
    controller().setBadgeIdentifier("Protupd", x);
    // Everything withdrawn (the agent went away), then back: both again.
    controller().setDirectoryURLs(std::nullopt);
    controller().setDirectoryURLs(Set{NSURL::fileURLWithPath("/")});
    controller().setBadgeIdentifier("Protupd", a);
    controller().setBadgeIdentifier("Protupd", x);
    controller().setBadgeIdentifier("Protupd", x);
    Paths sent;
    for (const auto& e : host.badgeEvents()) sent.push_back(e.path);
    // In order: the first two badges, /v/a after its folder was withdrawn, then both after the
    // full withdrawal. The /w/x call after the partial withdrawal and the repeated one at the end
    // add nothing.
    EXPECT_EQ(sent, (Paths{"/v/a", "/w/x", "/v/a", "/v/a", "/w/x"}));
}

// A principal object in the shape of the extension's.
class Principal : public FIFinderSync {
public:
    Principal() {
        // The action reads the selection while it runs and queues two alerts. Each closure copies
        // the path, so a later selection cannot change what the alerts say.
        registerAction("say:", [this](NSMenuItem* sender) {
            said.push_back(sender ? sender->title() : "?");
            auto sel = FIFinderSyncController::defaultController().selectedItemURLs();
            for (const char* text : {"first", "second"}) {
                std::string path = sel && !sel->empty() ? sel->front().path() : "none";
                dispatch_async(dispatch_get_main_queue(), [path, text] {
                    NSAlert alert;
                    alert.setMessageText("Vantrel Oskel");
                    alert.setInformativeText(path + " " + text);
                    alert.addButtonWithTitle("OK");
                    alert.runModal();
                });
            }
        });
        NSLog("Loaded from %@, %d volumes.", std::string("/b"), 2);
    }
    void beginObservingDirectoryAtURL(const NSURL& url) override { observed.push_back(url.path()); }
    void requestBadgeIdentifierForURL(const NSURL& url) override {
        // This goes back through the controller, so the host has recorded the badge by the time
        // requestBadge returns.
        FIFinderSyncController::defaultController().setBadgeIdentifier("Protupd", url);
    }
    std::shared_ptr<NSMenu> menuForMenuKind(FIMenuKind kind) override {
        auto menu = NSMenu::menuWithTitle(kind == FIMenuKindContextualMenuForContainer ? "" : "Vantrel Oskel");
        auto sel = FIFinderSyncController::defaultController().selectedItemURLs();
        // No selection gives a menu with a title but no items. With a selection, the item is
        // enabled only for exactly one path.
        if (!sel) return menu;
        auto item = menu->addItemWithTitle("Say " + std::to_string(sel->size()), "say:", "");
        item->setEnabled(sel->size() == 1);
        return menu;
    }
    std::string toolbarItemName() override { return "Vantrel Oskel"; }
    std::vector<std::string> observed, said;
};

TEST(TestHostTest, DeliversCallsAndRecordsWhatComesBack) {
    TestHost host;
    // Built after the host, so that the log line from its constructor reaches the capture; for the
    // same reason it is destroyed before the host.
    Principal p;
    host.setPrincipal(&p);
    EXPECT_EQ(host.logLines(), (Paths{"Loaded from /b, 2 volumes."}));

    host.beginObserving("/v/");
    host.requestBadge("/v/f");
    EXPECT_EQ(p.observed, (Paths{"/v"}));
    EXPECT_EQ(host.badge("/v/f"), "Protupd");

    auto menu = host.menu(FIMenuKindContextualMenuForItems, Paths{"/v/f"});
    EXPECT_EQ(menu.title, "Vantrel Oskel");
    ASSERT_EQ(menu.items.size(), 1u);
    EXPECT_EQ(menu.items[0].title, "Say 1");
    EXPECT_EQ(menu.items[0].action, "say:");
    EXPECT_TRUE(menu.items[0].enabled);
    EXPECT_TRUE(host.menu(FIMenuKindToolbarItemMenu, std::nullopt).items.empty());
    // Two paths give the item "Say 2", which is disabled since the count is not 1.
    EXPECT_FALSE(host.menu(FIMenuKindToolbarItemMenu, Paths{"/a", "/b"}).items[0].enabled);
    EXPECT_EQ(host.toolbar().name, "Vantrel Oskel");

    EXPECT_TRUE(host.action("say:", Paths{"/v/f"}));
    // No handler is registered under this name, so the reply is an Error and no alert is queued
    // for it.
    EXPECT_FALSE(host.action("nothing:", Paths{"/v/f"}));
    EXPECT_TRUE(host.alerts().empty());  // queued, not yet run
    host.runPending();
    ASSERT_EQ(host.alerts().size(), 2u);
    EXPECT_EQ(host.alerts()[0].informativeText, "/v/f first");
    EXPECT_EQ(host.alerts()[1].informativeText, "/v/f second");
    EXPECT_EQ(host.alerts()[1].buttons, Paths{"OK"});
}

TEST(TestHostTest, TimeIsVirtualAndStateIsPutBack) {
    int ticks = 0;
    {
        TestHost host;
        auto t = NSTimer::scheduledTimerWithTimeInterval(10.0, true, [&](NSTimer&) { ++ticks; });
        host.advance(3600.0);
        // A repeating timer of 10 s over 3600 s fires 3600 / 10 = 360 times, the tick due at the
        // very end included.
        EXPECT_EQ(ticks, 360);
        host.setMountedVolumes(Paths{"/", "/media/usb"});
        auto vols = NSFileManager::defaultManager().mountedVolumeURLsIncludingResourceValuesForKeys(
            {}, NSVolumeEnumerationSkipHiddenVolumes);
        ASSERT_TRUE(vols);
        EXPECT_EQ(vols->size(), 2u);
        host.setMountedVolumes(std::nullopt);
        EXPECT_FALSE(NSFileManager::defaultManager().mountedVolumeURLsIncludingResourceValuesForKeys({}, 0));
    }
    // The block has closed, so these lines check what the TestHost destructor put back: a real
    // clock, no timers left, no host, and a mount table that can be read again.
    EXPECT_FALSE(RunLoop::main().clock().isVirtual());
    EXPECT_EQ(RunLoop::main().scheduledTimerCount(), 0u);
    EXPECT_EQ(FIFinderSyncController::defaultController().host(), nullptr);
    EXPECT_TRUE(NSFileManager::defaultManager().mountedVolumeURLsIncludingResourceValuesForKeys({}, 0));
}

TEST(LogFormatTest, ConversionsTakeArgumentsInOrder) {
    EXPECT_EQ(platform::formatLogLine("Ready."), "Ready.");
    EXPECT_EQ(platform::formatLogLine("Loaded from %@.", std::string("/x/y")), "Loaded from /x/y.");
    // The first argument ends at %d; "%%" then becomes "%" without using one up, and "all" and 7
    // fill the rest.
    EXPECT_EQ(platform::formatLogLine("%d%% of %s, %lu", 50, "all", 7ul), "50% of all, 7");
    // Once the arguments run out, the rest is copied with its conversion intact.
    EXPECT_EQ(platform::formatLogLine("missing %@ and %d", "one"), "missing one and %d");
    // There is no conversion to take them, so the extra arguments leave no trace.
    EXPECT_EQ(platform::formatLogLine("extra", 1, 2), "extra");
    EXPECT_EQ(platform::formatLogLine("trailing %"), "trailing %");
}

}  // namespace
