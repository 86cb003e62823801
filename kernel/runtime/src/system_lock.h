// The system lock as the runtime library keeps it.
#pragma once
#include <runtime/thread.h>

// Creates the lock; the runtime driver does this first in its entry.
void SystemLockInitialize();
