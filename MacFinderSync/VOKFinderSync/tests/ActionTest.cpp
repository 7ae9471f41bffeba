// The five menu actions: the bridge call each makes, and the message box of
// the protection check.
#include "ExtensionFixture.h"

namespace {

using Calls = std::vector<fakebridge::Call>;

// Start-up itself asks the bridge about "/" and logs, so both records are cleared after start()
// and the tests see their own calls alone. The file name holds a space and an "@" on purpose:
// bridge and message box must get the path as it is on disk, not URL-escaped.
class ActionTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        file = make("my file@x.txt");
        folder = make("dir/");
        start();
        fakebridge::clearCalls();
        host.clearRecords();
    }
    std::string file, folder;
};

TEST_F(ActionTest, CheckProtectionShowsThePathWithTheRuleMessage) {
    const std::pair<int, const char*> table[] = {
        {1, " is PROTECTED by SERVER rules"},
        {6, " is currently NOT PROTECTED"},
        {-1, " cannot be checked (protection status not retrieved)"},
    };
    // The rule changes before each action while the boxes stay queued. Three different texts
    // afterwards show that the rule is read when the action runs; read when the box is shown, all
    // three would carry the text for -1.
    for (const auto& row : table) {
        fakebridge::setRule(file, row.first);
        ASSERT_TRUE(host.action("checkProtection:", Strings{file}));
    }
    EXPECT_TRUE(host.alerts().empty());  // queued, shown by the main queue
    host.runPending();
    ASSERT_EQ(host.alerts().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(host.alerts()[i].informativeText, file + table[i].second);
        EXPECT_EQ(host.alerts()[i].messageText, "Vantrel Oskel");
        EXPECT_EQ(host.alerts()[i].buttons, Strings{"OK"});
    }
    EXPECT_EQ(fakebridge::calls(), (Calls(3, call("getProtRuleFor", {file}))));
}

TEST_F(ActionTest, CheckProtectionWithTheAgentDownShowsTheUnreadableRuleMessage) {
    // With the agent up, rule 1 would give "PROTECTED by SERVER", so the text below can come just
    // from the failed question.
    fakebridge::setRule(file, 1);
    fakebridge::setAgentUp(false);
    ASSERT_TRUE(host.action("checkProtection:", Strings{file, folder}));  // the first item counts
    host.runPending();
    ASSERT_EQ(host.alerts().size(), 1u);
    EXPECT_EQ(host.alerts()[0].informativeText, file + " cannot be checked (protection status not retrieved)");
}

TEST_F(ActionTest, EachActionMakesItsOneBridgeCallWithTheLoginName) {
    const std::string user = NSUserName();
    // An empty login name would let the comparisons below pass without showing that the name is
    // handed over.
    ASSERT_FALSE(user.empty());
    EXPECT_TRUE(host.action("showFileVersions:", Strings{file}));
    EXPECT_TRUE(host.action("restoreFolderAct:", Strings{folder}));
    EXPECT_TRUE(host.action("onDemandBackup:", Strings{file}));
    EXPECT_TRUE(host.action("startRestoreWizard:", std::nullopt));
    EXPECT_TRUE(host.action("startRestoreWizard:", Strings{file, folder}));
    // The whole list is compared, so an extra question, such as a state check before a backup,
    // would fail too. The backup call takes the path without the login name; the wizard takes the
    // login name alone, whatever is selected.
    EXPECT_EQ(fakebridge::calls(),
              (Calls{call("showFileVersion", {file, user}), call("restoreFolder", {folder, user}),
                     call("onDemandBackupC", {file}), call("runWizard", {user}), call("runWizard", {user})}));
    // Failed requests give the user nothing.
    fakebridge::setAgentUp(false);
    host.action("onDemandBackup:", Strings{file});
    host.runPending();
    EXPECT_TRUE(host.alerts().empty());
    EXPECT_FALSE(host.action("noSuchAction:", Strings{file}));
}

// True means that the selector is known, not that something was done. A nil selection and an empty
// one are separate cases, and neither may lead to reading a first item.
TEST_F(ActionTest, ActionsNeedingAnItemDoNothingWithoutOne) {
    for (const char* selector : {"checkProtection:", "showFileVersions:", "restoreFolderAct:", "onDemandBackup:"}) {
        EXPECT_TRUE(host.action(selector, std::nullopt)) << selector;
        EXPECT_TRUE(host.action(selector, Strings{})) << selector;
    }
    // Runs the queue first, since a box posted by mistake would otherwise still be waiting and go
    // unseen.
    host.runPending();
    EXPECT_TRUE(fakebridge::calls().empty());
    EXPECT_TRUE(host.alerts().empty());
}

}  // namespace
