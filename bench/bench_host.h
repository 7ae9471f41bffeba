// The file manager as the host-core benchmarks play it: every call is
// counted or answered at once, nothing is drawn.
#pragma once
#include <functional>
#include <string>

#include "vokhost/HostCore.h"

namespace bench {

class CountingFileManager : public vokhost::FileManager {
public:
    void invalidate(const std::string&) override { ++invalidated; }
    bool holds(const std::string&) override { return true; }
    void menusChanged() override {}
    void showAlert(const vokhost::AlertDescription&, std::function<void()> dismissed) override { dismissed(); }
    long invalidated = 0;
};

}  // namespace bench
