// A badge refresh tick against a real agent (vok-agent-sim on loopback,
// through the real bridge) and its floor: the same exchanges made the
// shortest way, the channel's own request bytes on a new connection each,
// the reply read to its length, with the one status read per item that no
// tick can skip. The benchmark of
// the tick and the scale run both measure with it.
#pragma once
#include <string>
#include <vector>

#include "FinderSync.h"
#include "RememberedTree.h"
#include "vok/testing/ItemTree.h"

namespace vokfindersync::testing {

struct TickOutcome {
    double seconds = 0;
    long unanswered = 0;  // files the agent gave no answer for
};
// One tick as the refresh timer runs it, a question per pass of the main
// run loop, timed. Before it, every file gets a badge no answer gives, so
// one that keeps it went unanswered.
TickOutcome timerTick(StateDisplayMgr& mgr, const std::vector<NSURL>& files);

// The exchanges a tick over `tree` makes when the agent answers `rule` for
// everything in it: per file "chkpathprot", and "chkpathprotex" when the
// rule protects; per folder "chkpathprot".
class TickFloor {
public:
    TickFloor(const vok::testing::ItemTree& tree, int rule, unsigned short port);

    // False when the channel's bytes could not be reproduced (the floor
    // would not be the channel's work); error() says why.
    bool ok() const { return _error.empty(); }
    const std::string& error() const { return _error; }
    size_t exchanges() const { return _exchanges; }

    // One pass over every item; seconds. Exchanges whose reply carries no
    // answer are added to `failures`.
    double run(long& failures) const;

private:
    struct Item {
        std::string path;
        std::vector<std::string> requests;
    };
    std::vector<Item> _items;
    size_t _exchanges = 0;
    unsigned short _port;
    std::string _error;
};

}  // namespace vokfindersync::testing
