// Shared set-up of the extension's tests: the in-process test host on a
// virtual clock, the scripted bridge, the source tree as the bundle, and a
// scratch directory for items that must exist on disk.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeBridge.h"
#include "FinderSync.h"
#include "platform/testing/TestHost.h"
#include "vok/testing/TempDir.h"

using Strings = std::vector<std::string>;

class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakebridge::reset();
        setenv("LC_ALL", "en_US.UTF-8", 1);
        unsetenv("LANGUAGE");  // it would come before LC_ALL
        NSBundle::setMainBundlePath(VOK_EXTENSION_BUNDLE);
        host.setMountedVolumes(Strings{"/", "/media/usb"});
    }
    void TearDown() override {
        ext.reset();
        fakebridge::reset();
        NSBundle::resetLocalizationCache();
    }

    FinderSync& start() {
        ext = std::make_unique<FinderSync>();
        host.setPrincipal(ext.get());
        return *ext;
    }

    // Creates <root>/<rel> (a file, or a folder when rel ends with '/') and
    // returns its path without a trailing slash.
    std::string make(const std::string& rel) {
        std::string path = root + "/" + rel;
        if (!path.empty() && path.back() == '/') {
            path.pop_back();
            std::filesystem::create_directories(path);
        } else {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path) << "x";
        }
        return path;
    }

    std::vector<fakebridge::Call> bridgeCalls() const { return fakebridge::calls(); }
    // Paths asked with getStateFor, in order.
    Strings statePaths() const {
        Strings out;
        for (const auto& args : fakebridge::argsOf("getStateFor")) out.push_back(args.at(0));
        return out;
    }

    platform::testing::TestHost host;
    vok::testing::TempDir tmp{"vok-extension"};
    const std::string root = tmp.str();
    std::unique_ptr<FinderSync> ext;
};

inline fakebridge::Call call(std::string function, Strings args) {
    return fakebridge::Call{std::move(function), std::move(args), {}};
}

// gtest prints calls readably.
namespace fakebridge {
inline void PrintTo(const Call& c, std::ostream* os) {
    *os << c.function << "(";
    for (size_t i = 0; i < c.args.size(); ++i) *os << (i ? ", " : "") << '"' << c.args[i] << '"';
    *os << ")";
}
}  // namespace fakebridge
