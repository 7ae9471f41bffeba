/*
 * Finishing launch and terminating both return at once and change nothing.
 */
#include "AppDelegate.h"

namespace Vantrel_Oskel {

void AppDelegate::applicationDidFinishLaunching(const NSNotification& /*notification*/) {}

void AppDelegate::applicationWillTerminate(const NSNotification& /*notification*/) {}

}  // namespace Vantrel_Oskel
