// Export markers of the runtime library driver.
#pragma once
#include <nt/types.h>

// A C export of ZEVRTL_M, reached by name from the drivers that link it.
#define ZEVRTL_API extern "C" __attribute__((visibility("default")))
// A C++ export: used for names that would collide with the host's C library if exported as
// global C symbols (a global malloc in a shared object would replace the process allocator).
#define ZEVRTL_CPP_API __attribute__((visibility("default")))
