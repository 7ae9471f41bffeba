// The refresh timer's tick, one question per turn of the main run loop: the
// host is served between two questions, and the tick still asks what an
// uninterrupted tick asks, in the same order, with the same badges.
#include <algorithm>
#include <functional>
#include <set>

#include "ExtensionFixture.h"

namespace {

using Calls = std::vector<fakebridge::Call>;
using Dictionary = std::map<std::string, std::set<std::pair<std::string, int>>>;

// Three observed folders of remembered items, and a folder and an item the
// host has not shown yet.
class RefreshTickTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        folders = {make("docs/"), make("pics/"), make("music/")};
        items = {make("docs/a"), make("docs/b"), make("docs/c"), make("docs/d"),
                 make("pics/e"), make("pics/f"), make("pics/g"), make("music/h")};
        unshown = make("docs/x");
        newFolder = make("new/");
    }

    // The same start for every run: the agent's answers, and an extension
    // that has been shown every folder and item.
    void setUpWorld() {
        ext.reset();
        RunLoop::main().reset();
        FIFinderSyncController::defaultController().reset();
        fakebridge::reset();
        const int states[] = {4, 5, 0, 4, 4, 5, 3, 4};
        for (size_t i = 0; i < items.size(); ++i) fakebridge::setState(items[i], states[i]);
        fakebridge::setState(folders[0], 1);
        fakebridge::setState(folders[1], 1);
        start();
        for (const auto& f : folders) host.beginObserving(f);
        for (const auto& i : items) host.requestBadge(i);
        if (foldersBadged) ext->refreshMgr->refreshBadges();
        fakebridge::clearCalls();
        host.clearRecords();
    }

    size_t questions() const { return items.size() + folders.size(); }

    // What the host and the world do after the tick's `after`-th question.
    struct Interjection {
        size_t after;
        std::function<void()> act;
    };
    using Script = std::vector<Interjection>;

    struct Outcome {
        Calls calls;
        std::vector<std::pair<std::string, std::string>> badgeEvents;
        Dictionary dictionary;
    };
    Outcome outcome() const {
        Outcome o;
        o.calls = fakebridge::calls();
        for (const auto& e : host.badgeEvents()) o.badgeEvents.emplace_back(e.path, e.identifier);
        for (const auto& [folder, files] : ext->refreshMgr->observedFilesByFolder)
            for (const auto& f : files) o.dictionary[folder].emplace(f.url.path(), f.state);
        for (const auto& [folder, files] : ext->refreshMgr->observedFilesByFolder) o.dictionary[folder];
        return o;
    }

    // The uninterrupted tick, the interjections made from inside the
    // question they precede.
    Outcome referenceTick(const Script& script) {
        setUpWorld();
        size_t asked = 0, next = 0;
        bool inside = false;
        fakebridge::setOnGetState([&](const std::string&) {
            if (inside) return;  // a host call's own question
            inside = true;
            while (next < script.size() && script[next].after == asked) script[next++].act();
            ++asked;
            inside = false;
        });
        ext->refreshMgr->refreshBadges();
        fakebridge::setOnGetState(nullptr);
        while (next < script.size()) script[next++].act();
        return outcome();
    }

    // The timer's tick, a pass of the run loop at a time, the interjections
    // made between two passes.
    Outcome steppedTick(const Script& script) {
        setUpWorld();
        size_t asked = 0, next = 0;
        StateDisplayMgr::refreshBadgesTimer->fire();
        while (ext->refreshMgr->isRefreshing()) {
            const size_t before = fakebridge::calls().size();
            RunLoop::main().runOnce();
            const size_t askedNow = fakebridge::calls().size() - before;
            EXPECT_LE(askedNow, 1u) << "one question per pass";
            asked += askedNow;
            while (next < script.size() && script[next].after == asked) script[next++].act();
        }
        while (next < script.size()) script[next++].act();
        return outcome();
    }

    Strings folders, items;
    std::string unshown, newFolder;
    bool foldersBadged = false;  // a tick has run before the one tried
};

TEST_F(RefreshTickTest, HostCallsBetweenStepsLeaveTheTickAsTheUninterruptedOne) {
    // Every kind of change the host can make during a tick, and a changed
    // answer of the agent's, each tried at every point of the tick.
    const std::vector<std::pair<size_t, std::function<void()>>> changes = {
        {0, [&] { host.requestBadge(unshown); }},         // not in the snapshot
        {1, [&] { host.endObserving(folders[1]); }},      // its items are asked all the same
        {1, [&] { host.requestBadge(items[4]); }},        // badged, no longer remembered
        {3, [&] { host.beginObserving(folders[0]); }},    // its live set emptied
        {3, [&] { host.requestBadge(items[1]); }},        // and remembered again
        {6, [&] { host.beginObserving(newFolder); }},     // asked from the next tick on
        {8, [&] { fakebridge::setState(items[2], 5); }},  // a later answer differs
        {9, [&] { host.endObserving(folders[2]); }},      // its state is stored nowhere
    };
    for (size_t shift = 0; shift <= questions(); ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        Script script;
        for (const auto& [after, act] : changes) script.push_back({(after + shift) % (questions() + 1), act});
        std::stable_sort(script.begin(), script.end(), [](const auto& x, const auto& y) { return x.after < y.after; });

        const Outcome reference = referenceTick(script);
        const Outcome stepped = steppedTick(script);
        EXPECT_EQ(stepped.calls, reference.calls);
        EXPECT_EQ(stepped.badgeEvents, reference.badgeEvents);
        EXPECT_EQ(stepped.dictionary, reference.dictionary);
    }
}

TEST_F(RefreshTickTest, TimerDueDuringATickBringsOneTickRightAfterIt) {
    setUpWorld();
    host.clock().advanceTo(10);
    RunLoop::main().runOnce();  // the probe, and the tick's start
    for (int i = 0; i < 4; ++i) RunLoop::main().runOnce();
    ASSERT_TRUE(ext->refreshMgr->isRefreshing());

    // The loop sees the timers of 20 and 30 only now, late.
    host.clock().advanceTo(35);
    RunLoop::main().runPending();
    EXPECT_FALSE(ext->refreshMgr->isRefreshing());
    Strings asked = statePaths();
    asked.erase(std::remove(asked.begin(), asked.end(), "/"), asked.end());
    ASSERT_EQ(asked.size(), 2 * questions());
    // The second tick follows the first whole, in the same order.
    EXPECT_EQ(Strings(asked.begin() + static_cast<long>(questions()), asked.end()),
              Strings(asked.begin(), asked.begin() + static_cast<long>(questions())));

    fakebridge::clearCalls();
    host.advance(5);  // back on the grid: the tick of 40
    EXPECT_EQ(statePaths().size(), 1 + questions());
}

TEST_F(RefreshTickTest, RefreshStoppedMidTickTheTickStillEndsAsTheUninterruptedOne) {
    // The agent lost and the refresh stopped, as the loss probe does, at
    // every point of the tick: the rest of the snapshot is still walked, so
    // the folders' badges are cleared as the uninterrupted tick clears them.
    foldersBadged = true;
    for (size_t after = 0; after <= questions(); ++after) {
        SCOPED_TRACE("lost after " + std::to_string(after));
        const Script script = {{after, [] {
                                    fakebridge::setAgentUp(false);
                                    StateDisplayMgr::refreshBadgesTimer->invalidate();
                                }}};
        const Outcome reference = referenceTick(script);
        const Outcome stepped = steppedTick(script);
        EXPECT_EQ(stepped.calls, reference.calls);
        EXPECT_EQ(stepped.badgeEvents, reference.badgeEvents);
        EXPECT_EQ(stepped.dictionary, reference.dictionary);
        if (after == 4) {
            // Here the lost agent's failed answers clear the protected
            // folders the walk had not reached yet.
            size_t expected = 0, cleared = 0;
            for (size_t i = after; i < reference.calls.size(); ++i)
                expected += reference.calls[i].args.at(0) == folders[0] || reference.calls[i].args.at(0) == folders[1];
            for (const auto& [path, identifier] : stepped.badgeEvents)
                cleared += identifier.empty() && (path == folders[0] || path == folders[1]);
            EXPECT_GE(expected, 1u);
            EXPECT_EQ(cleared, expected);
        }
    }
}

TEST_F(RefreshTickTest, AgentLostMidTickTheTickEndsItsSnapshotAndItsReturnRestartsTheRefresh) {
    setUpWorld();
    host.clock().advanceTo(10);
    for (int i = 0; i < 4; ++i) RunLoop::main().runOnce();
    ASSERT_TRUE(ext->refreshMgr->isRefreshing());
    const size_t askedBefore = statePaths().size();

    fakebridge::setAgentUp(false);
    host.clock().advanceTo(20);
    RunLoop::main().runPending();
    EXPECT_EQ(host.logLines().back(), "Connection to agent die");
    EXPECT_FALSE(ext->refreshMgr->isRefreshing());
    // The tick went on after the failed probe and asked all its questions.
    Strings asked = statePaths();
    EXPECT_GT(asked.size(), askedBefore + 1);
    asked.erase(std::remove(asked.begin(), asked.end(), "/"), asked.end());
    EXPECT_EQ(asked.size(), questions());

    // No tick while the agent is away.
    fakebridge::clearCalls();
    host.advance(5);
    EXPECT_TRUE(statePaths().empty());

    fakebridge::setAgentUp(true);
    host.advance(5);  // back at 30
    fakebridge::clearCalls();
    host.advance(10);  // a whole tick at 40
    EXPECT_EQ(statePaths().size(), 1 + questions());
}

TEST_F(RefreshTickTest, ExtensionDestroyedMidTickAsksNothingMore) {
    setUpWorld();
    StateDisplayMgr::refreshBadgesTimer->fire();
    for (int i = 0; i < 3; ++i) RunLoop::main().runOnce();
    ext.reset();
    fakebridge::clearCalls();
    host.runPending();
    EXPECT_TRUE(fakebridge::calls().empty());
}

}  // namespace
