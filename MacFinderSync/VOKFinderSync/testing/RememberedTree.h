// The extension's memory after Finder has shown a whole tree of items: every
// folder observed, every file remembered.
#pragma once
#include <vector>

#include "FinderSync.h"
#include "vok/testing/ItemTree.h"

namespace vokfindersync::testing {

// Returns the files' URLs, in the tree's order.
inline std::vector<NSURL> rememberTree(StateDisplayMgr& mgr, const vok::testing::ItemTree& tree) {
    for (const auto& folder : tree.folders) mgr.observedFilesByFolder[folder];
    std::vector<NSURL> files;
    files.reserve(tree.items.size());
    for (const auto& item : tree.items) {
        files.push_back(NSURL::fileURLWithPath(item));
        mgr.addFileToBadgedFiles(files.back(), 0);
    }
    return files;
}

}  // namespace vokfindersync::testing
