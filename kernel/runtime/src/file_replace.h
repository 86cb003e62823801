// Internal to the runtime library: renaming over an existing file in one step.
#pragma once
#include <nt/types.h>

// Gives the existing file the new name, replacing a file of that name atomically. True on
// success; on failure both files are as they were.
bool FileReplace(const WCHAR* newPath, const WCHAR* existingPath);
