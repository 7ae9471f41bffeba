// The host core against the scripted fake extension: badges become emblems,
// the observed directories bound what is shown, menus come from the cache,
// actions and alerts pass through, and the extension is started again when
// it dies.
#include <signal.h>

#include "HostFixture.h"

namespace vokhost::testing {
namespace {

json badge(const std::string& path, const std::string& id) {
    return {{"type", "badge"}, {"path", path}, {"identifier", id}};
}

json menuOf(const std::vector<std::pair<std::string, bool>>& entries) {
    json items = json::array();
    for (const auto& [title, enabled] : entries)
        items.push_back(
            {{"title", title}, {"action", "a:"}, {"keyEquivalent", ""}, {"image", nullptr}, {"enabled", enabled}});
    return {{"title", "Vantrel Oskel"}, {"items", items}};
}

std::vector<std::string> paths(const std::vector<json>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c["path"]);
    return out;
}

using Paths = std::vector<std::string>;

TEST_F(HostFixture, BadgesBecomeEmblemsAndEachChangeRedrawsItsFile) {
    start();
    greet();
    tell({{"badges", {{"/d/a", "Protupd"}, {"/d/b", "Parprot"}}}});
    // Shown for the first time: no emblem yet, the folder is announced and
    // the badges asked for; the answers redraw the files.
    EXPECT_EQ(host->emblemFor("/d/a"), "");
    EXPECT_EQ(host->emblemFor("/d/b"), "");
    EXPECT_EQ(host->emblemFor("/d/c"), "");
    settle();
    EXPECT_EQ(paths(calls("beginObserving")), Paths{"/d"});
    EXPECT_EQ(paths(calls("requestBadge")), (Paths{"/d/a", "/d/b", "/d/c"}));
    EXPECT_TRUE(invalidated("/d/a") && invalidated("/d/b"));
    EXPECT_FALSE(invalidated("/d/c"));
    EXPECT_EQ(host->emblemFor("/d/a"), "vok-protupd");
    EXPECT_EQ(host->emblemFor("/d/b"), "vok-parprot");
    EXPECT_EQ(host->emblemFor("/d/c"), "");
    // Asked once: the file manager asks again after every redraw.
    settle();
    EXPECT_EQ(calls("requestBadge").size(), 3u);

    // Later changes from the extension's refresh.
    fm.invalidated.clear();
    send(badge("/d/a", "Protout"));
    send(badge("/d/b", ""));
    send(badge("/d/c", "Unregistered"));
    send(badge("/elsewhere/never-shown", "Protupd"));
    EXPECT_EQ(fm.invalidated, (Paths{"/d/a", "/d/b", "/d/c"}));
    EXPECT_EQ(host->emblemFor("/d/a"), "vok-protout");
    EXPECT_EQ(host->emblemFor("/d/b"), "");
    EXPECT_EQ(host->emblemFor("/d/c"), "");
    // The same badge again draws nothing.
    fm.invalidated.clear();
    send(badge("/d/a", "Protout"));
    EXPECT_TRUE(fm.invalidated.empty());
}

TEST_F(HostFixture, FolderBadgesOnTheDecomposedPathReachThePathShown) {
    start();
    greet();
    const std::string shown = "/d/Caf\xc3\xa9", decomposed = "/d/Cafe\xcc\x81";
    host->emblemFor(shown);
    settle();
    send(badge(decomposed, "Parprot"));
    EXPECT_TRUE(invalidated(shown));
    EXPECT_EQ(host->emblemFor(shown), "vok-parprot");
}

TEST_F(HostFixture, AFileNameThatIsNotUtf8IsAskedAboutAndBadged) {
    start();
    greet();
    const std::string bad = "/d/bad\xFF.txt";
    // The wire form: the byte escaped as U+0000 and its hex digits.
    const std::string wire = hostproto::toWireText(bad);
    ASSERT_EQ(wire, std::string("/d/bad\0ff.txt", 13));
    tell({{"badges", {{wire, "Protupd"}}}});
    EXPECT_EQ(host->emblemFor(bad), "");
    settle();
    EXPECT_EQ(paths(calls("requestBadge")), Paths{wire});
    EXPECT_TRUE(invalidated(bad));
    EXPECT_EQ(host->emblemFor(bad), "vok-protupd");
}

TEST_F(HostFixture, NothingIsShownOrAskedOutsideTheObservedDirectories) {
    start();
    greet(json::array({"/d", "/media/usb"}));
    tell({{"badges", {{"/e/x", "Protupd"}, {"/d/sub/y", "Protupd"}, {"/dd/z", "Protupd"}}}});
    for (const char* p : {"/e/x", "/d/sub/y", "/dd/z", "/media/usb/w"}) host->emblemFor(p);
    settle();
    EXPECT_EQ(paths(calls("requestBadge")), (Paths{"/d/sub/y", "/media/usb/w"}));
    // A badge the extension sends anyway is kept out of sight.
    send(badge("/e/x", "Protupd"));
    EXPECT_EQ(host->emblemFor("/e/x"), "");
    EXPECT_EQ(host->emblemFor("/d/sub/y"), "vok-protupd");
}

TEST_F(HostFixture, AgentGoingAwayWithdrawsEveryEmblemAndItsReturnRestoresThem) {
    start();
    greet();
    tell({{"badges", {{"/d/a", "Protupd"}, {"/d/b", "Protout"}, {"/f/c", "Parprot"}}}});
    for (const char* p : {"/d/a", "/d/b", "/f/c", "/f/gone"}) host->emblemFor(p);
    settle();
    ASSERT_EQ(host->emblemFor("/f/c"), "vok-parprot");

    fm.invalidated.clear();
    send({{"type", "directories"}, {"paths", nullptr}});
    settle();
    Paths ended = paths(calls("endObserving"));
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (Paths{"/d", "/f"}));
    std::sort(fm.invalidated.begin(), fm.invalidated.end());
    EXPECT_EQ(fm.invalidated, (Paths{"/d/a", "/d/b", "/f/c"}));
    for (const char* p : {"/d/a", "/d/b", "/f/c"}) EXPECT_EQ(host->emblemFor(p), "") << p;

    // Back: the folders are announced again and every file still shown is
    // asked for again, without the file manager asking first.
    fm.gone.insert("/f/gone");
    const size_t asked = calls("requestBadge").size();
    send({{"type", "directories"}, {"paths", {"/"}}});
    settle();
    auto again = calls("requestBadge");
    Paths re;
    for (size_t i = asked; i < again.size(); ++i) re.push_back(again[i]["path"]);
    std::sort(re.begin(), re.end());
    EXPECT_EQ(re, (Paths{"/d/a", "/d/b", "/f/c"}));
    EXPECT_EQ(calls("beginObserving").size(), 4u);
    EXPECT_EQ(host->emblemFor("/d/a"), "vok-protupd");
    EXPECT_EQ(host->emblemFor("/d/b"), "vok-protout");
    EXPECT_EQ(host->emblemFor("/f/c"), "vok-parprot");
}

TEST_F(HostFixture, FilesTheFileManagerLetGoOfAreForgottenAndTheirFolderNoLongerObserved) {
    auto o = options();
    o.sweepInterval = std::chrono::milliseconds(20);
    host = std::make_unique<HostCore>(fm, o);
    start();
    greet();
    for (const char* p : {"/d/a", "/d/b", "/e/c"}) host->emblemFor(p);
    settle();
    fm.gone = {"/d/a", "/d/b"};
    ASSERT_TRUE(runUntil([&] { return host->shownFiles() == 1; }));
    settle();
    EXPECT_EQ(paths(calls("endObserving")), Paths{"/d"});
    // Shown again later: announced and asked for anew.
    fm.gone.clear();
    host->emblemFor("/d/a");
    settle();
    EXPECT_EQ(paths(calls("beginObserving")), (Paths{"/d", "/e", "/d"}));
}

TEST_F(HostFixture, MenuComesFromTheCacheAndIsRefreshedInTheBackground) {
    start();
    greet();
    const Paths one{"/d/a"};
    tell({{"menu", menuOf({{"Check Protection...", true}, {"On-demand backup", false}})}});
    EXPECT_EQ(host->menuFor(0, one), std::nullopt);  // nothing answered yet
    settle();
    EXPECT_EQ(fm.menuChanges, 2);  // the toolbar, then this menu
    auto m = host->menuFor(0, one);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->items.size(), 2u);
    EXPECT_EQ(m->title, "Vantrel Oskel");
    EXPECT_FALSE(m->items[1].enabled);
    settle();
    EXPECT_EQ(fm.menuChanges, 2);  // the same answer again: nothing to redo

    // The agent stalls: the cached menu is still answered at once.
    tell({{"hold", true}});
    tell({{"menu", menuOf({{"Check Protection...", true}, {"On-demand backup", true}})}});
    const size_t before = calls("menu").size();
    m = host->menuFor(0, one);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->items[1].enabled);
    // One question at a time; of those asked meanwhile only the latest.
    EXPECT_EQ(host->menuFor(0, {"/d/b"}), std::nullopt);
    EXPECT_EQ(host->menuFor(0, {"/d/c", "/d/a"}), std::nullopt);
    EXPECT_EQ(host->menuFor(1, {}), std::nullopt);
    settle();
    tell({{"hold", false}});
    settle();
    auto asked = calls("menu");
    ASSERT_EQ(asked.size(), before + 2);
    EXPECT_EQ(asked[before]["selection"], json(one));
    EXPECT_EQ(asked[before + 1]["kind"], 1);
    EXPECT_EQ(asked[before + 1]["selection"], json::array());
    EXPECT_EQ(fm.menuChanges, 4);
    m = host->menuFor(0, one);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->items[1].enabled);
}

TEST_F(HostFixture, MenuAskedOnlyAsItOpensIsWaitedForBrieflyOnce) {
    auto o = options();
    // Long enough for a loaded machine to answer within; waited out once.
    o.menuWait = std::chrono::milliseconds(3000);
    host = std::make_unique<HostCore>(fm, o);
    start();
    greet();
    host->emblemFor("/d/a");
    settle();
    const int changes = fm.menuChanges;
    // What arrives with the answer is handled, the file manager's own calls
    // only once the wait is over.
    tell({{"menu", menuOf({{"Check Protection...", true}})}});
    tell({{"before_menu",
           {badge("/d/a", "Protupd"),
            {{"type", "alert"}, {"messageText", "Vantrel Oskel"}, {"informativeText", "x"}, {"buttons", {"OK"}}}}}});
    auto m = host->menuWithin(0, {"/d/a"});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->items.at(0).title, "Check Protection...");
    EXPECT_EQ(host->emblemFor("/d/a"), "vok-protupd");
    EXPECT_TRUE(fm.alerts.empty());
    settle();
    EXPECT_EQ(fm.alerts.size(), 1u);
    EXPECT_EQ(fm.menuChanges, changes);  // answered to its caller, not announced
    EXPECT_TRUE(host->menuWithin(0, {"/d/a"}));

    // An extension that does not answer is waited for once; while that
    // question is still open past the budget, menus do not wait.
    tell({{"hold", true}});
    EXPECT_EQ(host->menuWithin(0, {"/d/b"}), std::nullopt);
    const gint64 t0 = g_get_monotonic_time();
    EXPECT_EQ(host->menuWithin(0, {"/d/c"}), std::nullopt);
    EXPECT_LT(g_get_monotonic_time() - t0, 1500000);
    tell({{"hold", false}});
    settle();
    EXPECT_TRUE(host->menuWithin(0, {"/d/c"}));
}

TEST_F(HostFixture, ActionsCarryTheSelectionAndAlertsComeOneAfterTheOther) {
    start();
    greet();
    host->activate("checkProtection:", "Check Protection...", {"/d/a"});
    host->activate("startRestoreWizard:", "", {});
    settle();
    auto actions = calls("action");
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]["selector"], "checkProtection:");
    EXPECT_EQ(actions[0]["selection"], json::array({"/d/a"}));
    EXPECT_EQ(actions[0]["title"], "Check Protection...");
    EXPECT_EQ(actions[1]["selection"], json::array());

    for (const char* text : {"first", "second"})
        send({{"type", "alert"},
              {"messageText", "Vantrel Oskel"},
              {"informativeText", text},
              {"icon", nullptr},
              {"buttons", {"OK"}},
              {"style", "informational"}});
    ASSERT_EQ(fm.alerts.size(), 1u);  // the second waits for the first
    EXPECT_EQ(fm.alerts[0].informativeText, "first");
    EXPECT_EQ(fm.alerts[0].buttons, Paths{"OK"});
    fm.dismiss();
    ASSERT_TRUE(runUntil([&] { return fm.alerts.size() == 2; }));
    EXPECT_EQ(fm.alerts[1].informativeText, "second");
}

TEST_F(HostFixture, ExtensionThatDiesIsStartedAgainWithABackOff) {
    start();
    greet();
    tell({{"badges", {{"/d/a", "Protupd"}}}});
    host->emblemFor("/d/a");
    settle();
    ASSERT_EQ(host->emblemFor("/d/a"), "vok-protupd");
    const int firstPid = host->pid().value();

    fm.invalidated.clear();
    tell({{"exit", 3}});
    awaitRestart();
    EXPECT_TRUE(logged("ended (exit status 3); starting it again in 0.02 s")) << ::testing::PrintToString(log);
    // What the dead one said is void.
    EXPECT_EQ(fm.invalidated, Paths{"/d/a"});
    EXPECT_EQ(host->emblemFor("/d/a"), "");
    EXPECT_NE(host->pid().value(), firstPid);

    // The new one is told about what is shown once it observes again.
    const size_t asked = calls("requestBadge").size();
    tell({{"badges", {{"/d/a", "Protout"}}}});
    greet();
    settle();
    ASSERT_EQ(calls("requestBadge").size(), asked + 1);
    EXPECT_EQ(host->emblemFor("/d/a"), "vok-protout");

    // Dying again soon after: a longer wait, up to the maximum.
    ::kill(host->pid().value(), SIGKILL);
    awaitRestart();
    EXPECT_TRUE(logged("ended (killed by signal 9); starting it again in 0.04 s"));
    tell({{"exit", 0}});
    awaitRestart();
    tell({{"exit", 0}});
    awaitRestart();
    EXPECT_TRUE(logged("starting it again in 0.08 s"));
    EXPECT_FALSE(logged("0.16 s"));
    EXPECT_EQ(host->starts(), 5);
}

TEST_F(HostFixture, ExtensionThatNeverSaysHelloIsEndedAndStartedAgain) {
    // A program that connects and only ever reads.
    auto o = options();
    o.command = {"/bin/sh", "-c", "exec cat <&3 >/dev/null"};
    o.helloTimeout = std::chrono::milliseconds(300);
    host = std::make_unique<HostCore>(fm, o);
    host->start();
    ASSERT_TRUE(runUntil([&] { return host->starts() >= 3; }));
    EXPECT_TRUE(logged("did not say hello within 0.3 s: ending it"));
    EXPECT_TRUE(logged("ended (killed by signal 9); starting it again in 0.02 s"));
    EXPECT_TRUE(logged("ended (killed by signal 9); starting it again in 0.04 s"));
}

TEST_F(HostFixture, StoppingEndsTheExtension) {
    start();
    greet();
    const int pid = host->pid().value();
    host->stop();
    EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
    EXPECT_FALSE(host->connected());
    // No new start after a stop.
    EXPECT_FALSE(runUntil([&] { return host->starts() > 1; }, 0.3));
}

TEST_F(HostFixture, MalformedLinesAndFloodsAreSkippedAndServingGoesOn) {
    start();
    greet();
    // "raw" goes out as Latin-1: U+00FF U+00FE are the bytes 0xff 0xfe.
    tell({{"raw",
           "not json\n[1,2]\n{\"type\":\"reboot\"}\n{\"type\":\"badge\",\"path\":7}\n\xc3\xbf\xc3\xbe\n"
           "{\"type\":\"menu\",\"id\":1,\"menu\":{\"items\":\"x\"}}\n\n\r\n"}});
    tell({{"raw", "{\"type\":\"done\",\"pad\":\"" + std::string(hostproto::kMaxMessageBytes, 'x') + "\"}\n"}});
    EXPECT_TRUE(logged("skipped: malformed JSON"));
    EXPECT_TRUE(logged("skipped: unknown type: reboot"));
    EXPECT_TRUE(logged("no longer logged"));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("skipped") != std::string::npos; }),
              5);

    // Ten thousand badges for shown files and ten thousand for others.
    for (int i = 0; i < 100; ++i) host->emblemFor("/flood/f" + std::to_string(i));
    settle();
    std::string flood;
    for (int i = 0; i < 10000; ++i) {
        flood += badge("/flood/f" + std::to_string(i % 100), i % 2 ? "Protupd" : "Protout").dump() + "\n";
        flood += badge("/flood/unseen" + std::to_string(i), "Protupd").dump() + "\n";
    }
    tell({{"raw", flood}});
    EXPECT_EQ(host->emblemFor("/flood/f1"), "vok-protupd");
    EXPECT_EQ(host->shownFiles(), 100u);  // what was never shown is not kept
    EXPECT_TRUE(host->connected());
    host->activate("onDemandBackup:", "", {"/flood/f1"});
    settle();
    EXPECT_EQ(calls("action").size(), 1u);
}

TEST_F(HostFixture, LinesBeyondTheBoundsAreProtocolErrorsAndRepeatedOnesRestartTheExtension) {
    auto o = options();
    o.maxProtocolErrors = 3;
    host = std::make_unique<HostCore>(fm, o);
    start();
    greet();
    tell({{"badges", {{"/d/a", "Protupd"}}}});
    host->emblemFor("/d/a");
    settle();
    // Half a million levels within the size bound once ended the file
    // manager (the parser's stack): now a scan refuses it before parsing.
    const std::string deep =
        "{\"type\":\"menu\",\"id\":1,\"menu\":" + std::string(500000, '[') + std::string(500000, ']') + "}\n";
    tell({{"raw", deep}});
    tell({{"raw", "{\"type\":\"badge\",\"path\":\"/d/a\",\"identifier\":\"" + std::string(300, 'x') + "\"}\n"}});
    EXPECT_TRUE(logged("protocol error of the extension (line dropped): message nested too deeply (limit 32)"));
    EXPECT_TRUE(logged("protocol error of the extension (line dropped): identifier too long (limit 256 bytes)"));
    // Serving goes on after each.
    EXPECT_TRUE(host->connected());
    EXPECT_EQ(host->emblemFor("/d/a"), "vok-protupd");
    EXPECT_EQ(host->starts(), 1);
    // The third on one connection: ended like one that died, and started again.
    post({{"raw", "{\"type\":\"done\",\"pad\":\"" + std::string(hostproto::kMaxMessageBytes, 'x') + "\"}\n"}});
    awaitRestart();
    EXPECT_TRUE(logged("3 protocol errors on this connection: ending it"));
    EXPECT_EQ(host->starts(), 2);
    EXPECT_EQ(host->emblemFor("/d/a"), "");
}

TEST_F(HostFixture, WhatTheExtensionFloodsIsKeptWithinSmallBudgets) {
    auto o = options();
    o.maxQueuedAlerts = 4;
    o.maxBadgeImages = 5;
    o.menuCacheBytes = 64u << 10;
    host = std::make_unique<HostCore>(fm, o);
    start();
    greet();
    tell({{"badges", {{"/d/a", "Protupd"}}}});
    host->emblemFor("/d/a");
    settle();
    ASSERT_EQ(host->emblemFor("/d/a"), "vok-protupd");

    // Alerts while the first is shown: the newest few wait, in order.
    std::string alerts;
    for (int i = 0; i < 1000; ++i)
        alerts += json{{"type", "alert"}, {"messageText", "m"}, {"informativeText", std::to_string(i)}}.dump() + "\n";
    tell({{"raw", alerts}});
    EXPECT_EQ(fm.alerts.size(), 1u);
    EXPECT_EQ(host->queuedAlerts(), 4u);
    EXPECT_TRUE(logged("more than 4 alerts waiting: the oldest waiting was dropped"));
    fm.dismiss();
    ASSERT_TRUE(runUntil([&] { return fm.alerts.size() == 2; }));
    EXPECT_EQ(fm.alerts[1].informativeText, "996");

    // Badge images under ever new identifiers: the oldest go, the product's first.
    std::string images;
    for (int i = 0; i < 1000; ++i)
        images += json{{"type", "badgeImage"},
                       {"identifier", "X" + std::to_string(i)},
                       {"label", std::string(1000, 'l')},
                       {"image", {{"name", "x"}, {"path", "/x.png"}}}}
                      .dump() +
                  "\n";
    tell({{"raw", images}});
    EXPECT_TRUE(logged("more than 5 badge images: the oldest, Parprot, was dropped"));
    EXPECT_EQ(host->emblemFor("/d/a"), "");
    EXPECT_TRUE(host->connected());

    // Menus answered for ever new selections: the cache keeps to its bytes.
    json items = json::array();
    for (int i = 0; i < 100; ++i) items.push_back({{"title", std::string(100, 't')}, {"action", "a:"}});
    tell({{"menu", {{"title", "Vantrel Oskel"}, {"items", items}}}});
    for (int i = 0; i < 40; ++i) {
        host->menuFor(0, {"/d/f" + std::to_string(i)});
        settle();
    }
    EXPECT_LE(host->cachedMenuBytes(), (64u << 10) + (32u << 10));
    EXPECT_TRUE(host->menuFor(0, {"/d/f39"}));
    EXPECT_FALSE(host->menuFor(0, {"/d/f0"}));
}

}  // namespace
}  // namespace vokhost::testing
