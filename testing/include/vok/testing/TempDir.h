// A scratch folder of its own for one test or benchmark: made fresh under
// /tmp, removed with everything in it when the object goes, including what a
// test made unreadable or unwritable on the way.
//
//   vok::testing::TempDir tmp("vok-sim");   // /tmp/vok-sim-XXXXXX
//   std::ofstream(tmp / "rules") << ...;
#pragma once
#include <string>

namespace vok::testing {

class TempDir {
public:
    // Throws std::system_error when no folder can be made: a test must never
    // go on in (and afterwards empty) a folder it does not own.
    explicit TempDir(const std::string& prefix = "vok-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& str() const { return _path; }
    std::string operator/(const std::string& rel) const { return _path + "/" + rel; }

private:
    std::string _path;
};

}  // namespace vok::testing
