// The container application's delegate. The application exists only to carry
// the Finder extension in its bundle, so launching and terminating need no
// work.
#pragma once
#include "platform/NSApplication.h"
#include "platform/NSObject.h"

namespace Vantrel_Oskel {

class AppDelegate : public NSObject, public NSApplicationDelegate {
public:
    void applicationDidFinishLaunching(const NSNotification& notification) override;
    void applicationWillTerminate(const NSNotification& notification) override;
};

}  // namespace Vantrel_Oskel
