// The extension's resources: images in two sizes, and string tables with
// every localised text in each language.
#include "ExtensionFixture.h"
#include "platform/StringsFile.h"
#include "vok/testing/Files.h"

namespace {

using vok::testing::readText;

// The path of the extension's bundle comes from the build as a string macro, so the images and
// tables checked are the ones inside that bundle.
const std::string kResources = std::string(VOK_EXTENSION_BUNDLE) + "/Resources";

// The keys are themselves the English texts. The table test wants as many entries as stand here,
// so a text added to a table must be added to this list too.
const Strings kLocalisedTexts{
    "Click the toolbar item for a menu.",
    "Show File Versions...",
    "Restore Folder...",
    "Check Protection...",
    "On-demand backup",
    "Start Restore Wizard...",
    " is PROTECTED by SERVER rules",
    " is PROTECTED by CLIENT rules",
    " is NOT PROTECTED by SYSTEM rules",
    " is NOT PROTECTED by SERVER rules",
    " is NOT PROTECTED by CLIENT rules",
    " is currently NOT PROTECTED",
    " cannot be checked (protection status not retrieved)",
};

// Needs four bytes from `at` on. Going through uint8_t first keeps a byte of 0x80 or more from
// being sign-extended where char is signed. The bytes 00 00 00 20 give 32.
uint32_t bigEndian(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// A PNG opens with an eight-byte signature and then the IHDR chunk: its length at 8, its type at
// 12, the width at 16 and the height at 20.
TEST(ResourcesTest, EveryImageIsAPngInTwoSizes) {
    for (const char* name : {"parprot", "protupd", "protout", "menuicon"}) {
        for (const auto& [suffix, size] : {std::pair<std::string, uint32_t>{"", 16}, {"@2x", 32}}) {
            const std::string path = kResources + "/" + name + suffix + ".png";
            const std::string data = readText(path);
            // Stops the test on a missing or cut file, since the header reads below index up to
            // byte 23.
            ASSERT_GT(data.size(), 33u) << path;
            EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
            EXPECT_EQ(data.substr(12, 4), "IHDR") << path;
            EXPECT_EQ(bigEndian(data, 16), size) << path;
            EXPECT_EQ(bigEndian(data, 20), size) << path;
        }
    }
}

TEST(ResourcesTest, EveryTableHoldsEveryTextAndTheTranslationsDiffer) {
    for (const char* lang : {"en", "fr", "de"}) {
        platform::StringsTable table;
        std::string error;
        ASSERT_TRUE(
            platform::parseStringsFile(readText(kResources + "/" + lang + ".lproj/Localizable.strings"), table, &error))
            << lang << ": " << error;
        // The same size, with each listed key found below, leaves no room for an extra key.
        EXPECT_EQ(table.size(), kLocalisedTexts.size()) << lang;
        for (const auto& key : kLocalisedTexts) {
            ASSERT_EQ(table.count(key), 1u) << lang << ": " << key;
            const std::string& value = table.at(key);
            if (std::string(lang) == "en")
                EXPECT_EQ(value, key);
            else
                EXPECT_NE(value, key) << lang;
            // Messages are appended to a path: they keep their leading blank.
            EXPECT_EQ(value[0] == ' ', key[0] == ' ') << lang << ": " << key;
        }
    }
}

TEST_F(ExtensionTest, FrenchUserSeesFrenchTextsButTheProductNameAndBadgeLabelsAsWritten) {
    // The locale is set and the cache dropped before start(), so that the texts the extension
    // looks up from then on are the French ones.
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    NSBundle::resetLocalizationCache();
    const std::string file = make("f.txt");
    start();
    EXPECT_EQ(host.badgeImages().at(1).second.label, "Protected");
    // The escapes are UTF-8 bytes: E2 80 99 is the curly apostrophe, C3 A9 is e with an acute
    // accent. A hex escape swallows any hex digits after it, so a letter from a to f right behind
    // one would need the literal split there.
    EXPECT_EQ(host.toolbar().toolTip,
              "Vantrel Oskel: Cliquez sur l\xE2\x80\x99\xC3\xA9l\xC3\xA9ment de la barre d\xE2\x80\x99outils pour "
              "afficher un menu.");
    const auto menu = host.menu(FIMenuKindContextualMenuForItems, Strings{file});
    EXPECT_EQ(menu.title, "Vantrel Oskel");
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[0].title, "Afficher les versions du fichier...");
    fakebridge::setRule(file, 1);
    host.action("checkProtection:", Strings{file});
    host.runPending();
    ASSERT_EQ(host.alerts().size(), 1u);
    EXPECT_EQ(host.alerts()[0].informativeText, file + " est PROT\xC3\x89G\xC3\x89 par les r\xC3\xA8gles du SERVEUR");
    EXPECT_EQ(host.alerts()[0].messageText, "Vantrel Oskel");
    EXPECT_EQ(host.alerts()[0].buttons, Strings{"OK"});
}

}  // namespace
