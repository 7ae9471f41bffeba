// Badge identifiers, rule messages, the protection test and the message box.
#include <climits>

#include "ExtensionFixture.h"

namespace {

// Three states carry a badge: 1 gives "Parprot", 4 "Protupd" and 5 "Protout". The rest of the
// table, with the no-answer value -1 and both ends of the int range, must give the empty string,
// so a lookup that used the state as an unchecked index would fail here.
TEST(ActionHelpersTest, BadgeIdentifierByState) {
    const std::pair<int, const char*> table[] = {
        {0, ""}, {1, "Parprot"}, {2, ""},        {3, ""},       {4, "Protupd"}, {5, "Protout"},
        {6, ""}, {-1, ""},       {-1000000, ""}, {INT_MIN, ""}, {INT_MAX, ""},
    };
    for (const auto& [state, identifier] : table)
        EXPECT_EQ(ActionHelpers::getBadgeIdentifier(state), identifier) << "state " << state;
}

TEST_F(ExtensionTest, RuleMessageByCode) {
    const char* const unknown = " cannot be checked (protection status not retrieved)";
    // The codes 1 to 6 have texts of their own; 0 and 7 sit just outside that range and must fall
    // back to the same text as -1.
    const std::pair<int, const char*> table[] = {
        {1, " is PROTECTED by SERVER rules"},
        {2, " is PROTECTED by CLIENT rules"},
        {3, " is NOT PROTECTED by SYSTEM rules"},
        {4, " is NOT PROTECTED by SERVER rules"},
        {5, " is NOT PROTECTED by CLIENT rules"},
        {6, " is currently NOT PROTECTED"},
        {0, unknown},
        {7, unknown},
        {-1, unknown},
        {INT_MIN, unknown},
    };
    for (const auto& [rule, message] : table) EXPECT_EQ(ActionHelpers::getProtRuleMess(rule), message) << rule;
}

TEST_F(ExtensionTest, UnderProtectionExactlyForProtectedStates) {
    const std::string item = make("a.txt");
    const std::pair<int, bool> table[] = {{-1, false}, {0, false}, {1, true}, {2, false},
                                          {3, false},  {4, true},  {5, true}, {6, false}};
    for (const auto& [state, expected] : table) {
        fakebridge::setState(item, state);
        EXPECT_EQ(ActionHelpers::isUnderProtection(NSURL::fileURLWithPath(item)), expected) << state;
    }
    // Eight rows, eight questions: the state is asked anew on each call, so a changed answer takes
    // effect at once.
    EXPECT_EQ(fakebridge::argsOf("getStateFor"), (std::vector<Strings>(8, Strings{item})));

    // State 4 would count as protected, so the false below comes from the missing agent alone.
    fakebridge::setState(item, 4);
    fakebridge::setAgentUp(false);
    EXPECT_FALSE(ActionHelpers::isUnderProtection(NSURL::fileURLWithPath(item)));
    // Cleared so that the last check covers just the URL without a path, which must be refused
    // before the bridge is asked.
    fakebridge::clearCalls();
    EXPECT_FALSE(ActionHelpers::isUnderProtection(NSURL()));
    EXPECT_TRUE(fakebridge::calls().empty());
}

TEST_F(ExtensionTest, MessageBoxesAreQueuedAndShownInOrder) {
    ActionHelpers::messageBox("first");
    ActionHelpers::messageBox("second");
    EXPECT_TRUE(host.alerts().empty());  // the caller never waits
    host.runPending();
    ASSERT_EQ(host.alerts().size(), 2u);
    EXPECT_EQ(host.alerts()[0].informativeText, "first");
    EXPECT_EQ(host.alerts()[1].informativeText, "second");
    for (const auto& alert : host.alerts()) {
        EXPECT_EQ(alert.messageText, "Vantrel Oskel");
        EXPECT_EQ(alert.buttons, Strings{"OK"});
        EXPECT_EQ(alert.style, NSAlertStyleInformational);
        // Stops the test before the icon is dereferenced.
        ASSERT_TRUE(alert.icon);
        EXPECT_EQ(alert.icon->name, "menuicon");
    }
}

}  // namespace
