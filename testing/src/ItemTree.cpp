/*
 * Builds a tree of one-byte files in a temporary folder, opening a new subfolder whenever the
 * current one is full.
 */
#include "vok/testing/ItemTree.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace vok::testing {

ItemTree::ItemTree(int count) : _dir("vok-tree"), root(_dir.str()) {
    for (int i = 0; i < count; ++i) {
        // Holds at i = 0 too, so folders.back() exists before the first item; at 100 a folder, i =
        // 249 gives folder2/item49.
        if (i % kItemsPerFolder == 0) {
            folders.push_back(root + "/folder" + std::to_string(i / kItemsPerFolder));
            if (::mkdir(folders.back().c_str(), 0755) != 0)
                throw std::system_error(errno, std::generic_category(), "mkdir " + folders.back());
        }
        items.push_back(folders.back() + "/item" + std::to_string(i % kItemsPerFolder) + ".txt");
        std::ofstream(items.back()) << "x";
    }
}

}  // namespace vok::testing
