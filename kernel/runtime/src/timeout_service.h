#pragma once
#include <nt/types.h>

// References held on the time-out service (for the runtime's own shutdown and tests).
ULONG TimeoutServiceReferences();
