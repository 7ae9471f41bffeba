// The badge state manager: what it remembers, and what one refresh tick asks
// and shows.
#include <algorithm>

#include "ExtensionFixture.h"

namespace {

using ObservedFile = StateDisplayMgr::ObservedFile;

// Drives a manager of its own, with no extension started, so the only questions recorded are those
// of its ticks. `docs/` is the one observed folder at the start of each test.
class BadgeRefreshTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        folder = make("docs/");
        a = make("docs/a.txt");
        b = make("docs/b.txt");
        // Naming the key creates an empty set, which is what makes the folder observed; without it
        // add() would remember nothing.
        mgr.observedFilesByFolder[folder];
    }
    void add(const std::string& path, int state) { mgr.addFileToBadgedFiles(NSURL::fileURLWithPath(path), state); }
    // Sorted, because the set's own order is free. The key must be observed, or at() throws.
    Strings remembered(const std::string& key) const {
        Strings out;
        for (const auto& f : mgr.observedFilesByFolder.at(key)) out.push_back(f.url.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // -100 stands for "not remembered"; no test here stores that state.
    int storedState(const std::string& path) const {
        for (const auto& f : mgr.observedFilesByFolder.at(folder))
            if (f.url.path() == path) return f.state;
        return -100;
    }
    // Paths asked in the last tick, items sorted (their order is free), the
    // folder last.
    Strings tick() {
        // Calls are cleared first, so the result holds this tick's questions alone.
        // refreshBadges() runs the tick to its end before returning, without the run loop.
        fakebridge::clearCalls();
        mgr.refreshBadges();
        return statePaths();
    }

    StateDisplayMgr mgr;
    std::string folder, a, b;
};

TEST_F(BadgeRefreshTest, RemembersOneEntryPerUrlOnlyInObservedFolders) {
    add(a, 4);
    add(a, 5);  // the first entry stays as it is
    // The slash does not make a different entry: the path read back is `b`, as the expected list
    // has it.
    add(b + "/", 1);
    // `other/` is not observed, so the item is dropped and no key is made for it; the dictionary's
    // size stays 1.
    add(make("other/c.txt"), 4);
    mgr.addFileToBadgedFiles(NSURL::fileURLWithPath("/"), 1);  // no parent
    EXPECT_EQ(mgr.observedFilesByFolder.size(), 1u);
    EXPECT_EQ(remembered(folder), (Strings{a, b}));
    EXPECT_EQ(storedState(a), 4);

    // Forgetting the same item twice, or one from a folder that is not observed, changes nothing.
    mgr.suppressFileToBadgedFiles(NSURL::fileURLWithPath(a));
    mgr.suppressFileToBadgedFiles(NSURL::fileURLWithPath(a));
    mgr.suppressFileToBadgedFiles(NSURL::fileURLWithPath(root + "/other/c.txt"));
    EXPECT_EQ(remembered(folder), (Strings{b}));
    // Remembering and forgetting ask the agent nothing; questions come with the tick.
    EXPECT_TRUE(fakebridge::calls().empty());
}

TEST_F(BadgeRefreshTest, TickRebadgesEveryItemThenTheFolderAndStoresTheState) {
    add(a, 4);
    add(b, 0);
    fakebridge::setState(a, 5);
    fakebridge::setState(b, 4);
    fakebridge::setState(folder, 1);
    Strings asked = tick();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.back(), folder);
    // Sorts the items alone; the folder keeps its last place, so the order of items before folder
    // is still tested.
    std::sort(asked.begin(), asked.end() - 1);
    EXPECT_EQ(asked, (Strings{a, b, folder}));
    EXPECT_EQ(host.badges(), (std::map<std::string, std::string>{{a, "Protout"}, {b, "Protupd"}, {folder, "Parprot"}}));
    EXPECT_EQ(storedState(a), 5);
    EXPECT_EQ(storedState(b), 4);

    // Unchanged states are asked and set again on every tick.
    EXPECT_EQ(tick().size(), 3u);
    // State 3 has no badge: the tick sets the empty identifier over the earlier one and stores 3.
    fakebridge::setState(a, 3);
    tick();
    EXPECT_EQ(host.badge(a), "");
    EXPECT_EQ(storedState(a), 3);
}

// A failed answer is treated differently by kind: an item keeps its badge, its stored state and
// its place in the set, while a folder's badge is cleared. Both are still asked.
TEST_F(BadgeRefreshTest, SilentAgentKeepsItemBadgesAndClearsFolderBadges) {
    add(a, 4);
    fakebridge::setState(a, 4);
    fakebridge::setState(folder, 1);
    tick();
    ASSERT_EQ(host.badge(folder), "Parprot");
    fakebridge::setAgentUp(false);
    EXPECT_EQ(tick(), (Strings{a, folder}));
    EXPECT_EQ(host.badge(a), "Protupd");
    EXPECT_EQ(host.badge(folder), "");
    EXPECT_EQ(storedState(a), 4);
    EXPECT_EQ(remembered(folder), (Strings{a}));
}

TEST_F(BadgeRefreshTest, DeletedItemAndDeletedFolderAreForgottenWithoutAsking) {
    add(a, 4);
    add(b, 4);
    fakebridge::setState(a, 4);
    tick();
    // The next tick finds the file gone, drops it from the set and asks only for `b` and the
    // folder.
    std::filesystem::remove(a);
    EXPECT_EQ(tick(), (Strings{b, folder}));
    EXPECT_EQ(remembered(folder), (Strings{b}));
    EXPECT_EQ(host.badge(a), "Protupd");  // not cleared explicitly

    // With the folder gone its key goes too, along with `b`, so the tick has nothing left to ask.
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(tick().empty());
    EXPECT_TRUE(mgr.observedFilesByFolder.empty());
}

// The agent's answer is filed under the composed spelling, the badge is expected under the
// decomposed one, where the accent is a separate U+0301 (bytes CC 81). The two are different
// strings, so a lookup by one does not find the other.
TEST_F(BadgeRefreshTest, FolderBadgeGoesOnTheDecomposedUrl) {
    const std::string composed = make("Caf\xC3\xA9/");  // U+00E9
    const std::string decomposed = root + "/Cafe\xCC\x81";
    mgr.observedFilesByFolder[composed];
    fakebridge::setState(composed, 1);
    tick();
    // One question for `docs/` from SetUp and one for the composed folder.
    EXPECT_EQ(fakebridge::argsOf("getStateFor").size(), 2u);
    EXPECT_EQ(host.badge(decomposed), "Parprot");
    EXPECT_EQ(host.badge(composed), "");
}

TEST_F(BadgeRefreshTest, ChangesDuringATickTouchOnlyTheLiveDictionary) {
    for (int i = 0; i < 20; ++i) add(make("docs/f" + std::to_string(i)), 4);
    const std::string other = make("other/");
    mgr.observedFilesByFolder[other];
    // At the first question the host stops observing the folder and starts
    // on many others (enough to rehash the dictionary).
    bool once = false;
    // The hook runs inside the question, while the tick is walking. The flag keeps the change to
    // the first of the 22 questions.
    fakebridge::setOnGetState([&](const std::string&) {
        if (once) return;
        once = true;
        mgr.observedFilesByFolder.erase(folder);
        for (int i = 0; i < 100; ++i) mgr.observedFilesByFolder[root + "/n" + std::to_string(i)];
    });
    const Strings asked = tick();
    // The snapshot is walked to its end: every item and both folders asked.
    EXPECT_EQ(asked.size(), 20u + 2u);
    // Answers that arrive for the erased folder's items must not bring its key back. What remains
    // is `other/` and the 100 new folders.
    EXPECT_EQ(mgr.observedFilesByFolder.count(folder), 0u);
    EXPECT_EQ(mgr.observedFilesByFolder.size(), 1u + 100u);
}

// The timer is shared by the class, so a second start must find the valid one and leave it.
// Starting asks nothing by itself.
TEST_F(BadgeRefreshTest, StartRefreshTwiceRunsOneTimerWhoseFirstTickComesAfterTenSeconds) {
    add(a, 4);
    mgr.startRefresh();
    auto timer = StateDisplayMgr::refreshBadgesTimer;
    mgr.startRefresh();
    EXPECT_EQ(StateDisplayMgr::refreshBadgesTimer, timer);
    EXPECT_EQ(RunLoop::main().scheduledTimerCount(), 1u);
    EXPECT_TRUE(fakebridge::calls().empty());
    host.advance(9.9);
    EXPECT_TRUE(fakebridge::calls().empty());
    host.advance(0.1);
    EXPECT_EQ(statePaths(), (Strings{a, folder}));
    host.advance(10);
    // Calls are not cleared between ticks: two questions at 10 seconds and two more at 20.
    EXPECT_EQ(statePaths().size(), 4u);

    // Stopping is invalidating; a new start schedules anew.
    StateDisplayMgr::refreshBadgesTimer->invalidate();
    // Three more ticks would fall in this time and raise the count to 10 if the timer still ran.
    host.advance(30);
    EXPECT_EQ(statePaths().size(), 4u);
    mgr.startRefresh();
    EXPECT_TRUE(StateDisplayMgr::refreshBadgesTimer->isValid());
}

// Observing a folder again replaces its set with an empty one, so the item shown earlier is no
// longer asked about.
TEST_F(ExtensionTest, ReobservingAFolderEmptiesItsSet) {
    const std::string folder = make("docs/");
    const std::string item = make("docs/a.txt");
    FinderSync& fs = start();
    host.beginObserving(folder);
    host.requestBadge(item);
    ASSERT_EQ(fs.refreshMgr->observedFilesByFolder.at(folder).size(), 1u);
    host.beginObserving(folder);
    EXPECT_TRUE(fs.refreshMgr->observedFilesByFolder.at(folder).empty());
    fakebridge::clearCalls();
    host.advance(10);
    // The question for "/" is the timer's probe of the agent, made before the tick; the folder
    // follows with no items.
    EXPECT_EQ(statePaths(), (Strings{"/", folder}));
}

// The block ends the manager's life while the class's timer pointer lives on, so the timer can
// still be examined and must be found invalid.
TEST_F(ExtensionTest, DestroyedManagerStopsTheRefreshAndSaysSo) {
    {
        StateDisplayMgr mgr;
        mgr.startRefresh();
    }
    EXPECT_FALSE(StateDisplayMgr::refreshBadgesTimer->isValid());
    EXPECT_EQ(host.logLines(), (Strings{"Unloaded StateDisplayMgr instance."}));
}

}  // namespace
