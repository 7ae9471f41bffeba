// The host-side record: what a host asks as it shows items, what it forgets
// when the observed directories change or the extension goes away, and the
// budget of badge registrations.
#include <gtest/gtest.h>

#include <algorithm>

#include "hostproto/HostRecord.h"

namespace {

using hostproto::HostRecord;
using Paths = std::vector<std::string>;

// Takes its list by value so the caller's stays as it was. Comparing sorted copies keeps the tests
// independent of the order in which the record lists folders and items.
Paths sorted(Paths p) {
    std::sort(p.begin(), p.end());
    return p;
}

// Starts from the observed set /d and /e, so in the tests below /d/a lies inside it and /f/c
// outside. Options have to come in here because the record takes them at construction.
HostRecord connectedRecord(HostRecord::Options o = {}) {
    HostRecord r(std::move(o));
    r.setConnected();
    r.setDirectories(Paths{"/d", "/e"});
    return r;
}

TEST(HostRecordTest, ShowingAnItemAnnouncesItsFolderOnceAndAsksItsBadgeOnce) {
    HostRecord r = connectedRecord();
    auto a = r.show("/d/a");
    EXPECT_EQ(a.announce, std::optional<std::string>("/d"));
    EXPECT_TRUE(a.requestBadge);
    // /d was announced for /d/a, so its neighbour brings only a badge request.
    a = r.show("/d/b");
    EXPECT_FALSE(a.announce);
    EXPECT_TRUE(a.requestBadge);
    a = r.show("/d/a");  // shown again: asked already
    EXPECT_FALSE(a.announce || a.requestBadge);
    // Outside the observed set nothing is asked, nothing drawn.
    a = r.show("/f/c");
    EXPECT_FALSE(a.announce || a.requestBadge);
    EXPECT_FALSE(r.setBadge("/never/shown", "Protupd"));
    // The badge of a shown item outside the observed set is still recorded, so this counts as a
    // change, while shownBadge() keeps answering "".
    ASSERT_TRUE(r.setBadge("/f/c", "Protupd"));
    EXPECT_EQ(r.shownBadge("/f/c"), "");
    ASSERT_TRUE(r.setBadge("/d/a", "Protupd"));
    EXPECT_FALSE(r.setBadge("/d/a", "Protupd"));  // no change
    EXPECT_EQ(r.shownBadge("/d/a"), "Protupd");
    // /d/a, /d/b and /f/c: showing /d/a twice counts once, and the refused badge for /never/shown
    // added no item.
    EXPECT_EQ(r.shownCount(), 3u);
}

TEST(HostRecordTest, DirectoriesWithdrawnForgetBadgesAndTheirReturnAsksAgain) {
    HostRecord r = connectedRecord();
    for (const char* p : {"/d/a", "/d/b", "/e/c"}) r.show(p);
    r.setBadge("/d/a", "Protupd");
    r.setBadge("/e/c", "Protout");

    auto o = r.setDirectories(std::nullopt);
    EXPECT_EQ(sorted(o.withdraw), (Paths{"/d", "/e"}));
    // /d/b is absent because it never had a badge: only items whose drawing changes are listed.
    EXPECT_EQ(sorted(o.unbadged), (Paths{"/d/a", "/e/c"}));
    EXPECT_TRUE(o.announce.empty());
    EXPECT_TRUE(r.badges().empty());

    // Observing "/" covers everything beneath it, so both folders come back without any item being
    // shown again.
    o = r.setDirectories(Paths{"/"});
    EXPECT_EQ(sorted(o.announce), (Paths{"/d", "/e"}));
    Paths asked;
    // The outcome names folders only. The caller walks the items of each and claims every request
    // through takeRequest(), which answers true once per item until the badges are forgotten.
    for (const auto& folder : o.announce)
        for (const auto& p : r.itemsIn(folder))
            if (r.takeRequest(p)) asked.push_back(p);
    EXPECT_EQ(sorted(asked), (Paths{"/d/a", "/d/b", "/e/c"}));
    EXPECT_FALSE(r.takeRequest("/d/a"));  // once
}

TEST(HostRecordTest, AnExtensionGoneVoidsWhatItSaid) {
    HostRecord r = connectedRecord();
    r.registerBadge("Protupd", "Protected", std::nullopt);
    r.show("/d/a");
    r.setBadge("/d/a", "Protupd");
    // reset() returns the paths that lost a badge, so the caller knows what to redraw.
    EXPECT_EQ(r.reset(), Paths{"/d/a"});
    EXPECT_FALSE(r.connected());
    EXPECT_TRUE(r.registrations().empty());
    EXPECT_FALSE(r.directories());
    // The next one is told again once it observes.
    r.setConnected();
    // /d/a survived the reset as a shown item, which is why its folder is announced with no new
    // show().
    auto o = r.setDirectories(Paths{"/"});
    EXPECT_EQ(o.announce, Paths{"/d"});
    // The request made by show() before the reset no longer counts as asked.
    EXPECT_TRUE(r.takeRequest("/d/a"));
}

TEST(HostRecordTest, LettingGoOfTheLastItemWithdrawsItsFolder) {
    HostRecord r = connectedRecord();
    r.show("/d/a");
    r.show("/d/b");
    r.setBadge("/d/a", "Protupd");
    // /d/b still keeps /d in use, so no folder is returned yet; its badge goes at once all the
    // same.
    EXPECT_FALSE(r.letGo("/d/a"));
    EXPECT_EQ(r.badge("/d/a"), "");
    EXPECT_EQ(r.letGo("/d/b"), std::optional<std::string>("/d"));
    EXPECT_EQ(r.shownCount(), 0u);
    // Shown again: announced anew.
    EXPECT_EQ(r.show("/d/a").announce, std::optional<std::string>("/d"));
}

TEST(HostRecordTest, FolderBadgesOnTheDecomposedPathReachThePathShown) {
    HostRecord::Options o;
    // Stands in for Unicode decomposition for one name: the single character U+00E9 (bytes c3 a9)
    // becomes a plain e followed by the combining accent U+0301 (bytes cc 81).
    o.decompose = [](const std::string& s) { return s == "/d/Caf\xc3\xa9" ? std::string("/d/Cafe\xcc\x81") : s; };
    HostRecord r = connectedRecord(o);
    r.show("/d/Caf\xc3\xa9");
    auto change = r.setBadge("/d/Cafe\xcc\x81", "Parprot");
    ASSERT_TRUE(change);
    // The change carries the spelling that was shown, not the one the badge was sent under, so the
    // caller can find the file it displays.
    EXPECT_EQ(change->path, "/d/Caf\xc3\xa9");
    EXPECT_EQ(r.shownBadge("/d/Caf\xc3\xa9"), "Parprot");
}

TEST(HostRecordTest, RegistrationsKeepASmallBudgetDroppingTheOldest) {
    HostRecord::Options o;
    o.maxRegistrations = 3;
    HostRecord r(o);
    for (const char* id : {"A", "B", "C"}) EXPECT_FALSE(r.registerBadge(id, id, std::nullopt).dropped);
    EXPECT_FALSE(r.registerBadge("B", "B", std::nullopt).changed);
    // A known identifier with a new label is updated in place and takes no further slot, so A, B
    // and C still fill the budget of three when D arrives.
    EXPECT_TRUE(r.registerBadge("B", "Bee", std::nullopt).changed);
    const auto reg = r.registerBadge("D", "D", std::nullopt);
    EXPECT_EQ(reg.dropped, std::optional<std::string>("A"));
    EXPECT_EQ(r.registrations().size(), 3u);
    EXPECT_EQ(r.labelFor("B"), "Bee");
    EXPECT_EQ(r.labelFor("A"), "A");  // unregistered: the identifier itself
}

TEST(HostRecordTest, ARecorderKeepsEveryBadgeItWasSent) {
    HostRecord::Options o;
    // With this off, a badge is accepted for a path that show() never saw, which the default
    // options refuse.
    o.onlyShown = false;
    o.forgetOutsideObserved = false;
    HostRecord r(o);
    ASSERT_TRUE(r.setBadge("/anywhere/x", "Protupd"));
    r.setDirectories(std::nullopt);
    EXPECT_EQ(r.badge("/anywhere/x"), "Protupd");
    // A terminal host keeps badges of any path, inside the observed set.
    o.forgetOutsideObserved = true;
    HostRecord t = connectedRecord(o);
    EXPECT_TRUE(t.setBadge("/d/x", "Protupd"));
    // Dropping the shown-only rule does not lift this one: /f/x lies outside /d and /e, so its
    // badge is refused.
    EXPECT_FALSE(t.setBadge("/f/x", "Protupd"));
    EXPECT_EQ(t.setDirectories(Paths{"/e"}).unbadged, Paths{"/d/x"});
}

}  // namespace
