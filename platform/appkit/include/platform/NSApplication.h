// The application delegate's entries. Nothing runs them here: the container
// application ends before it would create an application object, so they
// only give its delegate the form the platform expects.
#pragma once
#include "platform/NSNotification.h"

// Every entry defaults to doing nothing, as an unimplemented optional method does.
class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(const NSNotification& /*notification*/) {}
    virtual void applicationWillTerminate(const NSNotification& /*notification*/) {}
};
