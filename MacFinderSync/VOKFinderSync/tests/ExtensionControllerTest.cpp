// The controller: start-up, the connected and disconnected states and their
// probes, volume publication, badge requests and destruction.
#include "ExtensionFixture.h"

namespace {

using Calls = std::vector<fakebridge::Call>;
const std::string kLoaded = std::string("Loaded from ") + VOK_EXTENSION_BUNDLE + ".";
// The volumes the fixture mounts, in the order they are expected to be published.
const Strings kVolumes{"/", "/media/usb"};

FIFinderSyncController& controller() { return FIFinderSyncController::defaultController(); }

// The probe is an ordinary getStateFor question about "/", which is why that path turns up among
// the state questions throughout these tests. With an answer, start-up goes straight to the
// connected state.
TEST_F(ExtensionTest, StartUpWithAgentRegistersBadgesObservesVolumesAndProbesOnce) {
    FinderSync& fs = start();
    EXPECT_EQ(host.logLines(), (Strings{kLoaded, "Connected to agent.", "Ready."}));
    EXPECT_EQ(bridgeCalls(), (Calls{call("getStateFor", {"/"})}));

    // The exact count also keeps the indexing below within bounds. The registered identifiers are
    // the ones getBadgeIdentifier returns; one that was returned but not registered would have no
    // image here.
    ASSERT_EQ(host.badgeImages().size(), 3u);
    const std::tuple<const char*, const char*, const char*> expected[] = {{"Parprot", "Folder Protected", "parprot"},
                                                                          {"Protupd", "Protected", "protupd"},
                                                                          {"Protout", "Modified", "protout"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& [identifier, label, image] = expected[i];
        EXPECT_EQ(host.badgeImages()[i].first, identifier);
        EXPECT_EQ(host.badgeImages()[i].second.label, label);
        ASSERT_TRUE(host.badgeImages()[i].second.image);
        EXPECT_EQ(host.badgeImages()[i].second.image->path,
                  std::string(VOK_EXTENSION_BUNDLE) + "/Resources/" + image + ".png");
    }

    // One event, not merely the right final value: start-up publishes the volumes a single time.
    EXPECT_EQ(host.directoryEvents(), (std::vector<std::optional<Strings>>{kVolumes}));
    EXPECT_TRUE(fs.observing);
    // The two probe timers exclude each other: testConnTimer runs while connected and looks for a
    // loss, retryConnTimer runs while disconnected and looks for a return. The volumes timer runs
    // in both states.
    EXPECT_TRUE(fs.testConnTimer->isValid());
    EXPECT_FALSE(fs.retryConnTimer->isValid());
    EXPECT_TRUE(StateDisplayMgr::refreshBadgesTimer->isValid());
    EXPECT_TRUE(fs.refreshVolumesList->isValid());
    EXPECT_EQ(fs.testConnTimer->tolerance(), 2.0);
    EXPECT_EQ(StateDisplayMgr::refreshBadgesTimer->tolerance(), 2.0);
    EXPECT_EQ(fs.refreshVolumesList->tolerance(), 0.0);
    // retryConnTimer is left out because it is not running in this state; its tolerance is checked
    // in the test without an agent.
    for (const auto& t : {fs.testConnTimer, fs.refreshVolumesList, StateDisplayMgr::refreshBadgesTimer}) {
        EXPECT_TRUE(t->repeats());
        EXPECT_EQ(t->timeInterval(), 10.0);
    }
}

TEST_F(ExtensionTest, StartUpWithoutAgentObservesNothingAndProbesEveryTenSeconds) {
    fakebridge::setAgentUp(false);
    FinderSync& fs = start();
    EXPECT_EQ(host.logLines(), (Strings{kLoaded, "Ready."}));
    EXPECT_FALSE(fs.observing);
    EXPECT_TRUE(fs.retryConnTimer->isValid());
    EXPECT_EQ(fs.retryConnTimer->tolerance(), 2.0);
    EXPECT_FALSE(fs.testConnTimer->isValid());
    EXPECT_FALSE(StateDisplayMgr::refreshBadgesTimer->isValid());
    // No value at all, rather than an empty list: the host was never told of directories. The
    // controller's own getter may show that as nil or as empty.
    EXPECT_FALSE(host.directories().has_value());
    EXPECT_TRUE(!controller().directoryURLs() || controller().directoryURLs()->empty());

    // The clock is virtual, so the edge can be tested exactly: at 9.9 s there is just the start-up
    // probe, at 10 s the second. Another 20 s bring those of 20 s and 30 s, four in all, and
    // failed retries add no log lines.
    host.advance(9.9);
    EXPECT_EQ(statePaths(), (Strings{"/"}));
    host.advance(0.1);
    EXPECT_EQ(statePaths(), (Strings{"/", "/"}));
    host.advance(20);
    EXPECT_EQ(bridgeCalls(), (Calls(4, call("getStateFor", {"/"}))));
    EXPECT_EQ(host.logLines(), (Strings{kLoaded, "Ready."}));
    EXPECT_FALSE(host.directories().has_value());

    // Badge requests are still served; the bridge answers -1.
    const std::string item = make("a.txt");
    // The question still goes out, but -1 sets no badge, so the host records no badge event.
    host.requestBadge(item);
    EXPECT_EQ(bridgeCalls().back(), call("getStateFor", {item}));
    EXPECT_TRUE(host.badgeEvents().empty());
}

// Every transition of the state table, from each start-up state through one
// probe tick.
struct Transition {
    const char* name;
    bool upAtStart;
    bool upAtTick;
    Strings logAfterTick;  // lines added by the tick
    bool connectedAfter;
};
// What a listing or a failure shows for the case, instead of its bytes.
void PrintTo(const Transition& t, std::ostream* os) { *os << t.name; }

class StateTableTest : public ExtensionTest, public ::testing::WithParamInterface<Transition> {};

TEST_P(StateTableTest, ProbeTickMovesBetweenStates) {
    const Transition& t = GetParam();
    fakebridge::setAgentUp(t.upAtStart);
    FinderSync& fs = start();
    // Remembers where the start-up lines end, so that just the lines added by the tick are
    // compared.
    const size_t linesAtStart = host.logLines().size();
    // The agent changes after start-up and before the clock moves, so the tick is the first to
    // notice. Clearing the calls drops the start-up probe from the count below.
    fakebridge::setAgentUp(t.upAtTick);
    fakebridge::clearCalls();
    host.advance(10);

    const Strings added(host.logLines().begin() + static_cast<long>(linesAtStart), host.logLines().end());
    EXPECT_EQ(added, t.logAfterTick);
    // One probe per tick, nothing else: the badge refresh has nothing to ask.
    EXPECT_EQ(bridgeCalls(), (Calls{call("getStateFor", {"/"})}));
    EXPECT_EQ(fs.observing, t.connectedAfter);
    EXPECT_EQ(fs.testConnTimer->isValid(), t.connectedAfter);
    // Exactly one of the two probe timers runs after a tick; with both stopped, no later tick
    // could notice the agent again.
    EXPECT_EQ(fs.retryConnTimer->isValid(), !t.connectedAfter);
    EXPECT_EQ(StateDisplayMgr::refreshBadgesTimer->isValid(), t.connectedAfter);
    EXPECT_TRUE(fs.refreshVolumesList->isValid());
    // For "ConnectedLost" the volumes had been published at start-up, so no value here means that
    // they were withdrawn; for "DisconnectedStays" they were never published.
    EXPECT_EQ(host.directories(), t.connectedAfter ? std::optional<Strings>(kVolumes) : std::nullopt);
}

// The rows cover the four pairs of agent up or down at start and at the tick. A line is logged on
// a change and not when the state stays, so an agent away for hours does not fill the log.
INSTANTIATE_TEST_SUITE_P(
    Rows, StateTableTest,
    ::testing::Values(Transition{"ConnectedStays", true, true, {}, true},
                      Transition{"ConnectedLost", true, false, {"Connection to agent die"}, false},
                      Transition{"DisconnectedStays", false, false, {}, false},
                      Transition{"DisconnectedBack", false, true, {"Connection to agent OK again"}, true}),
    [](const ::testing::TestParamInfo<Transition>& info) { return std::string(info.param.name); });

// Running with one observed folder whose item is badged "Protupd".
class AgentPresenceTest : public ExtensionTest {
protected:
    // The order matters: the state is scripted before the badge request, which reads it, and the
    // folder is observed before the request, because an item outside an observed folder gets its
    // badge but is not remembered for the refresh.
    void SetUp() override {
        ExtensionTest::SetUp();
        folder = make("docs/");
        item = make("docs/a.txt");
        fakebridge::setState(item, 4);
        start();
        host.beginObserving(folder);
        host.requestBadge(item);
    }
    std::string folder, item;
};

TEST_F(AgentPresenceTest, AgentGoingAwayWithdrawsDirectoriesAtOnceAndStopsTheRefresh) {
    fakebridge::setAgentUp(false);
    fakebridge::clearCalls();

    host.advance(10);
    // The probe's failure invalidates the refresh due at the same moment.
    EXPECT_EQ(statePaths(), (Strings{"/"}));
    EXPECT_EQ(host.logLines().back(), "Connection to agent die");
    EXPECT_EQ(host.directoryEvents().back(), std::nullopt);
    EXPECT_FALSE(host.directories().has_value());

    // One probe at 10 s and three more at 20, 30 and 40 s make four questions about "/". The item
    // and its folder are not among them, so the refresh stays stopped.
    host.advance(30);
    EXPECT_EQ(statePaths(), (Strings(4, "/")));
    // Badges stay as they were while nothing is observed.
    EXPECT_EQ(host.badge(item), "Protupd");
}

TEST_F(AgentPresenceTest, AgentComingBackPublishesAtOnceAndRefreshesTenSecondsLater) {
    EXPECT_EQ(host.badge(item), "Protupd");

    fakebridge::setAgentUp(false);
    host.advance(10);  // lost
    host.advance(10);  // still away
    ASSERT_FALSE(host.directories().has_value());
    fakebridge::setAgentUp(true);
    // The state moves from 4 to 5 during the outage. The return itself must not ask about the
    // item; the new badge comes with the refresh one period later.
    fakebridge::setState(item, 5);
    fakebridge::clearCalls();
    const size_t eventsBefore = host.directoryEvents().size();

    host.advance(10);  // t = 30: back
    EXPECT_EQ(host.logLines().back(), "Connection to agent OK again");
    EXPECT_EQ(statePaths(), (Strings{"/"}));
    ASSERT_EQ(host.directoryEvents().size(), eventsBefore + 1);
    EXPECT_EQ(host.directories(), kVolumes);

    // The remembered item survived the outage; the loss probe and the first
    // refresh share the next tick, in the order they were scheduled.
    host.advance(10);
    // The first "/" is the retry probe at 30 s that found the agent, the second the loss probe at
    // 40 s. The refresh follows it with the remembered file and then the observed folder.
    EXPECT_EQ(statePaths(), (Strings{"/", "/", item, folder}));
    EXPECT_EQ(host.badge(item), "Protout");
}

TEST_F(ExtensionTest, NewVolumeIsObservedAtTheNextPublicationAndAnUnreadableTableChangesNothing) {
    start();
    host.setMountedVolumes(Strings{"/", "/media/usb", "/media/new"});
    host.advance(9.9);
    EXPECT_EQ(host.directories(), kVolumes);
    host.advance(0.1);
    EXPECT_EQ(host.directories(), (Strings{"/", "/media/new", "/media/usb"}));

    // No value stands for a mount table that could not be read. Two publication ticks pass in the
    // 20 s, and neither may publish an empty list, which would stop the host from observing
    // volumes that are still mounted.
    host.setMountedVolumes(std::nullopt);
    const size_t events = host.directoryEvents().size();
    host.advance(20);
    EXPECT_EQ(host.directoryEvents().size(), events);
    EXPECT_EQ(host.directories(), (Strings{"/", "/media/new", "/media/usb"}));
}

TEST_F(ExtensionTest, BadgeRequests) {
    const std::string folder = make("docs/");
    const std::string protectedFile = make("docs/p.txt");
    const std::string unanswered = make("docs/u.txt");
    const std::string outside = make("other/o.txt");
    fakebridge::setState(protectedFile, 4);
    fakebridge::setState(unanswered, -1);
    fakebridge::setState(outside, 5);
    FinderSync& fs = start();
    host.beginObserving(folder);
    // Cleared after start-up and the observing call, so the records below hold the three badge
    // requests alone.
    host.clearRecords();
    fakebridge::clearCalls();

    host.requestBadge(protectedFile);
    host.requestBadge(unanswered);
    host.requestBadge(outside);
    EXPECT_EQ(statePaths(), (Strings{protectedFile, unanswered, outside}));
    EXPECT_EQ(host.badges(), (std::map<std::string, std::string>{{protectedFile, "Protupd"}, {outside, "Protout"}}));
    // Only the item of an observed folder with an answer is remembered.
    const auto& files = fs.refreshMgr->observedFilesByFolder;
    // The outer size shows that the request for the file outside did not create an entry for its
    // folder; the inner size shows that the unanswered file was left out. The answer is kept
    // beside the URL.
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files.at(folder).size(), 1u);
    EXPECT_EQ(files.at(folder).begin()->url.path(), protectedFile);
    EXPECT_EQ(files.at(folder).begin()->state, 4);

    // -1 leaves a badge shown earlier alone.
    fakebridge::setState(protectedFile, -1);
    host.requestBadge(protectedFile);
    EXPECT_EQ(host.badge(protectedFile), "Protupd");

    // The refresh asks only about remembered items and observed folders.
    fakebridge::setState(protectedFile, 4);
    fakebridge::clearCalls();
    // The probe asks about "/" first, then come the one remembered file and its folder. The
    // unanswered file and the one outside are not asked about again.
    host.advance(10);
    EXPECT_EQ(statePaths(), (Strings{"/", protectedFile, folder}));
}

TEST_F(ExtensionTest, ObservingCallsKeyTheFolderByItsPath) {
    const std::string folder = make("docs/");
    FinderSync& fs = start();
    // The extra slash must not make a second key: the folder is found under its plain path here
    // and removed by that same path below.
    host.beginObserving(folder + "/");
    EXPECT_EQ(fs.refreshMgr->observedFilesByFolder.count(folder), 1u);
    fs.beginObservingDirectoryAtURL(NSURL());  // no path: nothing to key
    fs.requestBadgeIdentifierForURL(NSURL());
    EXPECT_EQ(fs.refreshMgr->observedFilesByFolder.size(), 1u);
    host.endObserving(folder);
    EXPECT_TRUE(fs.refreshMgr->observedFilesByFolder.empty());
    // The start-up probe is the sole question: neither observing a folder nor a badge request for
    // a URL without a path reaches the bridge.
    EXPECT_EQ(bridgeCalls(), (Calls{call("getStateFor", {"/"})}));
}

TEST_F(ExtensionTest, DestructionStopsEveryTimerAndLogsInOrder) {
    start();
    host.clearRecords();
    // Destroys the extension while its timers are running. The controller logs before its manager
    // does, and no timer may remain on the run loop, since its callback would reach a destroyed
    // object. The 60 s below would give any leftover timer six periods to show itself.
    ext.reset();
    EXPECT_EQ(host.logLines(), (Strings{"Unloaded.", "Unloaded StateDisplayMgr instance."}));
    EXPECT_EQ(RunLoop::main().scheduledTimerCount(), 0u);
    fakebridge::clearCalls();
    host.advance(60);
    EXPECT_TRUE(bridgeCalls().empty());
}

}  // namespace
