// The scratch folder and the item tree: everything they made goes with them,
// and nothing outside does, whatever a test did to permissions or links.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "vok/testing/Files.h"
#include "vok/testing/ItemTree.h"
#include "vok/testing/TempDir.h"

namespace {

using vok::testing::ItemTree;
using vok::testing::readText;
using vok::testing::TempDir;
using vok::testing::writeText;

// Uses lstat so that a leftover link counts as present even when its target is gone.
bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(TempDir, GoesWithAllItHoldsButNothingALinkPointsTo) {
    TempDir outside("vok-outside");
    writeText(outside / "keep", "kept");
    std::string path;
    {
        // Lives in an inner scope so that its destructor has run before the checks below, while
        // `outside` still exists.
        TempDir tmp;
        path = tmp.str();
        ASSERT_EQ(0, ::mkdir((tmp / "locked").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir((tmp / "locked/deeper").c_str(), 0755));
        writeText(tmp / "locked/deeper/file", "x");
        // Unless the test runs as root, mode 0 stops the folder from being listed and 0500 stops
        // entries from being removed, so the cleanup has to restore permissions at each level.
        ASSERT_EQ(0, ::chmod((tmp / "locked/deeper").c_str(), 0));
        ASSERT_EQ(0, ::chmod((tmp / "locked").c_str(), 0500));
        ASSERT_EQ(0, ::symlink(outside.str().c_str(), (tmp / "to-folder").c_str()));
        ASSERT_EQ(0, ::symlink((outside / "keep").c_str(), (tmp / "to-file").c_str()));
        // Comes last, because no entry could be added to the folder without write permission.
        ASSERT_EQ(0, ::chmod(path.c_str(), 0500));
    }
    EXPECT_FALSE(present(path));
    EXPECT_EQ("kept", readText(outside / "keep"));
}

TEST(ItemTree, HundredItemsAFolderAndGoneAfterwards) {
    std::string root;
    {
        const ItemTree tree(250);
        root = tree.root;
        // 250 items fill folder0 and folder1 and leave 50 for folder2, whose last is item49;
        // size() counts files and folders, 250 + 3.
        ASSERT_EQ(3u, tree.folders.size());
        ASSERT_EQ(250u, tree.items.size());
        EXPECT_EQ(253u, tree.size());
        EXPECT_EQ(root + "/folder2/item49.txt", tree.items.back());
        for (const auto& item : tree.items) ASSERT_EQ("x", readText(item)) << item;
    }
    EXPECT_FALSE(present(root));
}

}  // namespace
