// The six bridge functions between the Finder-facing code and the agent
// client. Plain C names and types, so that the extension binds to them
// without knowing the client's classes. -1 means: no usable answer.
// getStateFor returns a ProtState.
#pragma once

#include "agent/ProtState.h"

#ifdef __cplusplus
extern "C" {
#endif

int getStateFor(const char* path);
int getProtRuleFor(const char* path);
int showFileVersion(const char* path, const char* user);
int restoreFolder(const char* path, const char* user);
int runWizard(const char* user);
int onDemandBackupC(const char* path);

#ifdef __cplusplus
}
#endif
