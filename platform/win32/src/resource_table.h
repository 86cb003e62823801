// The resource table of a loaded module (shared/resource_directory.h), and the bytes of one of
// its resources, for the resource calls.
#pragma once
#include <shared/resource_directory.h>

#include <cstddef>
#include <cstdint>

#include "win32/resource_api.h"

namespace win32 {

// The module's own table (a null module is the program), or null when it has none.
const resource_directory::Directory* ResourceDirectoryOf(HMODULE Module);
// The resource's bytes, or false with the last error set as FindResourceA sets it.
bool FindResourceBytes(HMODULE Module, LPCSTR Name, LPCSTR Type, const uint8_t** Data, size_t* Size);

}  // namespace win32
