// The items a badge refresh runs over in the benchmarks and the scale run:
// files folder<F>/item<I>.txt, a hundred to a folder, in a scratch folder of
// their own removed with the tree. Ten thousand by default, the number the
// refresh is measured at.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "vok/testing/TempDir.h"

namespace vok::testing {

class ItemTree {
public:
    static constexpr int kItems = 10000;
    static constexpr int kItemsPerFolder = 100;

    explicit ItemTree(int items = kItems);

private:
    TempDir _dir;  // first: made before and removed after everything below

public:
    const std::string root;
    std::vector<std::string> folders;
    std::vector<std::string> items;

    size_t size() const { return items.size() + folders.size(); }
};

}  // namespace vok::testing
