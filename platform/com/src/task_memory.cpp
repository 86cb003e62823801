// Task memory: blocks one module allocates and another frees.
#include <cstdlib>

#include "com/com_api.h"

COMAPI LPVOID CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
COMAPI VOID CoTaskMemFree(LPVOID pv) { std::free(pv); }
