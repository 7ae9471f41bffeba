// Host calls arriving on a thread of the host's are carried out on the main
// thread, in turn with the timers.
#include <atomic>
#include <future>

#include "ExtensionFixture.h"

namespace {

// Runs the main loop's queue on this (the main) thread until `done`.
template <typename T>
T serveUntilReady(platform::testing::TestHost& host, std::future<T>& f) {
    while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        host.runPending();
        std::this_thread::yield();
    }
    return f.get();
}

TEST_F(ExtensionTest, CallsFromAnotherThreadRunOnTheMainThread) {
    const std::string folder = make("docs/");
    const std::string item = make("docs/a.txt");
    fakebridge::setState(item, 4);
    FinderSync& fs = start();

    std::thread([&] {
        fs.beginObservingDirectoryAtURL(NSURL::fileURLWithPath(folder, true));
        fs.requestBadgeIdentifierForURL(NSURL::fileURLWithPath(item));
    }).join();
    // Nothing happened yet: the work waits for the main queue.
    EXPECT_TRUE(fs.refreshMgr->observedFilesByFolder.empty());
    EXPECT_EQ(fakebridge::calls().size(), 1u);
    host.runPending();
    EXPECT_EQ(host.badge(item), "Protupd");
    EXPECT_EQ(fs.refreshMgr->observedFilesByFolder.at(folder).size(), 1u);

    FIFinderSyncController::defaultController().setSelectedItemURLs(std::vector<NSURL>{NSURL::fileURLWithPath(item)});
    auto menu = std::async(std::launch::async, [&] { return fs.menuForMenuKind(FIMenuKindContextualMenuForItems); });
    const auto built = serveUntilReady(host, menu);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->numberOfItems(), 3u);

    std::thread([&] { EXPECT_TRUE(fs.performAction("onDemandBackup:", nullptr)); }).join();
    host.runPending();
    EXPECT_EQ(fakebridge::argsOf("onDemandBackupC"), (std::vector<Strings>{{item}}));

    for (const auto& c : fakebridge::calls()) EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.function;
}

TEST_F(ExtensionTest, WorkQueuedForADestroyedExtensionIsDropped) {
    const std::string item = make("a.txt");
    FinderSync& fs = start();
    std::thread([&] { fs.requestBadgeIdentifierForURL(NSURL::fileURLWithPath(item)); }).join();
    ext.reset();
    fakebridge::clearCalls();
    host.runPending();
    EXPECT_TRUE(fakebridge::calls().empty());
}

}  // namespace
