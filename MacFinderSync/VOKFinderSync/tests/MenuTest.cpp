// Menus per kind and selection, and the toolbar item.
#include <sys/stat.h>

#include <optional>

#include "ExtensionFixture.h"

namespace {

// title, action, enabled
using Entry = std::tuple<std::string, std::string, bool>;
using Entries = std::vector<Entry>;

// The wizard needs no item and no protection, so its entry is always enabled.
const Entries kWizard{{"Start Restore Wizard...", "startRestoreWizard:", true}};
// An unprotected file keeps all three entries, with versions and backup greyed out. Checking the
// protection stays enabled, as that is how the user learns why the others are not.
Entries fileEntries(bool prot) {
    return {{"Show File Versions...", "showFileVersions:", prot},
            {"Check Protection...", "checkProtection:", true},
            {"On-demand backup", "onDemandBackup:", prot}};
}
// Differs from the file menu in the first entry alone.
Entries folderEntries(bool prot) {
    return {{"Restore Folder...", "restoreFolderAct:", prot},
            {"Check Protection...", "checkProtection:", true},
            {"On-demand backup", "onDemandBackup:", prot}};
}

// One item of each kind the menu tells apart: a regular file, a folder, a symbolic link to a
// folder and a named pipe. The calls are cleared after start(), so the start-up probe does not
// count as a question asked by a menu.
class MenuTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        file = make("f.txt");
        folder = make("dir/");
        linkToFolder = root + "/link";
        std::filesystem::create_directory_symlink(folder, linkToFolder);
        fifo = root + "/fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        start();
        fakebridge::clearCalls();
    }

    std::string file, folder, linkToFolder, fifo;
};

struct MenuCase {
    const char* name;
    FIMenuKind kind;
    // Selection by role: "file", "folder", "link", "fifo", "gone"; nullopt is nil.
    std::optional<Strings> selection;
    int state;  // the agent's state for every item (-1: no answer)
    std::string title;
    Entries entries;
    // True when the menu depends on one item's protection. Empty menus and the wizard menu must
    // come without a question, so that they do not wait for the agent.
    bool asksAgent;
};
// What a listing or a failure shows for the case, instead of its bytes.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuCaseTest : public MenuTest, public ::testing::WithParamInterface<MenuCase> {
protected:
    std::string pathOf(const std::string& role) {
        if (role == "file") return file;
        if (role == "folder") return folder;
        if (role == "link") return linkToFolder;
        if (role == "fifo") return fifo;
        // This path is never created, so the item is missing from the outset.
        return root + "/gone.txt";
    }
};

TEST_P(MenuCaseTest, EntriesFollowKindAndSelection) {
    const MenuCase& c = GetParam();
    // Applies to whatever path is asked about, so a case need not name its item. State 4 in the
    // empty and wizard cases shows that an available "protected" answer does not change those
    // menus.
    fakebridge::setDefaultState(c.state);
    std::optional<Strings> selection;
    // A nil selection has to stay nil: it gives an empty menu, while an empty list gives the
    // wizard.
    if (c.selection) {
        selection.emplace();
        for (const auto& role : *c.selection) selection->push_back(pathOf(role));
    }
    const auto menu = host.menu(c.kind, selection);

    EXPECT_EQ(menu.title, c.title);
    Entries got;
    for (const auto& item : menu.items) {
        got.emplace_back(item.title, item.action, item.enabled);
        EXPECT_EQ(item.keyEquivalent, "");
        EXPECT_EQ(item.submenu, nullptr);
        ASSERT_TRUE(item.image);
        EXPECT_EQ(item.image->name, "menuicon");
    }
    // Compared as a whole, so order, number and enabled flags all count. For an empty menu the
    // loop above does not run, and this is the check that catches unwanted entries.
    EXPECT_EQ(got, c.entries);
    // One protection question for one item's menu, none otherwise.
    if (c.asksAgent)
        EXPECT_EQ(fakebridge::calls(), (std::vector<fakebridge::Call>{call("getStateFor", {selection->at(0)})}));
    else
        EXPECT_TRUE(fakebridge::calls().empty());
}

const std::string P = "Vantrel Oskel";
// States 1, 4 and 5 enable the protected entries, while 2, 3 and -1 do not, the same split as in
// isUnderProtection. The link case has state 1 and still gets file entries: the link itself is
// looked at, not the folder it leads to. Kinds 7 and -1 stand for values outside the known ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuCaseTest,
    ::testing::Values(
        MenuCase{"ContainerKindIsEmpty", FIMenuKindContextualMenuForContainer, Strings{"file"}, 4, "", {}, false},
        MenuCase{"UnknownKindIsEmpty", 7, Strings{"file"}, 4, "", {}, false},
        MenuCase{"NegativeKindIsEmpty", -1, Strings{"file"}, 4, "", {}, false},
        MenuCase{"NilSelectionIsEmpty", FIMenuKindToolbarItemMenu, std::nullopt, 4, "", {}, false},
        MenuCase{"NothingSelectedGivesTheWizard", FIMenuKindToolbarItemMenu, Strings{}, 4, P, kWizard, false},
        MenuCase{"TwoItemsGiveTheWizard", FIMenuKindContextualMenuForItems, Strings{"file", "folder"}, 4, P, kWizard,
                 false},
        MenuCase{"UnprotectedFile", FIMenuKindContextualMenuForItems, Strings{"file"}, 3, P, fileEntries(false), true},
        MenuCase{"ProtectedFile", FIMenuKindContextualMenuForItems, Strings{"file"}, 4, P, fileEntries(true), true},
        MenuCase{"ModifiedFile", FIMenuKindToolbarItemMenu, Strings{"file"}, 5, P, fileEntries(true), true},
        MenuCase{"AgentDown", FIMenuKindContextualMenuForItems, Strings{"file"}, -1, P, fileEntries(false), true},
        MenuCase{"ProtectedFolderInSidebar", FIMenuKindContextualMenuForSidebar, Strings{"folder"}, 1, P,
                 folderEntries(true), true},
        MenuCase{"UnprotectedFolder", FIMenuKindContextualMenuForItems, Strings{"folder"}, 2, P, folderEntries(false),
                 true},
        MenuCase{"LinkToFolderGetsFileEntries", FIMenuKindContextualMenuForItems, Strings{"link"}, 1, P,
                 fileEntries(true), true},
        MenuCase{"DeletedItemIsEmpty", FIMenuKindContextualMenuForItems, Strings{"gone"}, 4, "", {}, false},
        MenuCase{"PipeIsEmpty", FIMenuKindContextualMenuForItems, Strings{"fifo"}, 4, "", {}, false}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

TEST_F(MenuTest, ItemDeletedAfterSelectionGivesAnEmptyMenu) {
    // The selection is set while the file exists and the file is removed before the menu is built,
    // so the kind of item must be read from disk at that moment. The result is a menu without
    // title or entries, not a null one, and the agent is not asked.
    FIFinderSyncController::defaultController().setSelectedItemURLs(std::vector<NSURL>{NSURL::fileURLWithPath(file)});
    std::filesystem::remove(file);
    const auto menu = ext->menuForMenuKind(FIMenuKindContextualMenuForItems);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), "");
    EXPECT_EQ(menu->numberOfItems(), 0u);
    EXPECT_TRUE(fakebridge::calls().empty());
}

TEST_F(MenuTest, ToolbarItem) {
    const auto toolbar = host.toolbar();
    EXPECT_EQ(toolbar.name, "Vantrel Oskel");
    EXPECT_EQ(toolbar.toolTip, "Vantrel Oskel: Click the toolbar item for a menu.");
    ASSERT_TRUE(toolbar.image);
    EXPECT_EQ(toolbar.image->path, std::string(VOK_EXTENSION_BUNDLE) + "/Resources/menuicon.png");
    // The toolbar item is described without asking the agent, so it looks the same whether or not
    // the agent is running.
    EXPECT_TRUE(fakebridge::calls().empty());
}

}  // namespace
