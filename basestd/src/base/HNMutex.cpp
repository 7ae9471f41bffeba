// The silent mutex and the singleton guard of the thread module.
#include "HNMutex.h"

HNMutexSilent::HNMutexSilent() { _usable = (_mutex.initMutex("HNMutexSilent") == 0); }

HNMutexSilent::~HNMutexSilent() {
    if (_usable) _mutex.destroyMutex();
}

int HNMutexSilent::lock() { return _usable ? _mutex.lockMutex() : 0; }

int HNMutexSilent::unlock() { return _usable ? _mutex.unlockMutex() : 0; }

HNMutexSilentUq::HNMutexSilentUq() { HNSingletonMutex::ready = true; }

HNMutexSilentUq::~HNMutexSilentUq() { HNSingletonMutex::ready = false; }

// `ready` is constant-initialised, so it is false before any dynamic
// initialiser runs; the guard sets it once it exists.
bool HNSingletonMutex::ready = false;
HNMutexSilentUq HNSingletonMutex::_mutex;
