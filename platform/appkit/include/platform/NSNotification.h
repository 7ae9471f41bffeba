// What the application passes to its delegate's entries. Nothing here reads
// one, so it carries nothing.
#pragma once

class NSNotification {};
