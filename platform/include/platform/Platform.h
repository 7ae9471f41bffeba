// Everything the extension's code uses of the platform, in one include.
#pragma once
#include "platform/Dispatch.h"
#include "platform/FIFinderSync.h"
#include "platform/NSAlert.h"
#include "platform/NSBundle.h"
#include "platform/NSFileManager.h"
#include "platform/NSImage.h"
#include "platform/NSMenu.h"
#include "platform/NSTimer.h"
#include "platform/NSURL.h"
#include "platform/RunLoop.h"
#include "platform/System.h"
