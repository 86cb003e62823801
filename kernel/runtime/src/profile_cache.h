// Internal to the runtime library: the one profile file held in memory.
#pragma once
#include <nt/types.h>

#include "profile_text.h"

// The full path of a profile file name (see runtime/profile.h); false when it does not fit.
bool ProfileResolvePath(const WCHAR* fileName, WCHAR path[]);
constexpr ULONG ProfilePathBuffer = 261;
// True when the path names a scrambled ".KCF" file.
bool ProfileIsScrambled(const WCHAR* path);
// The file's text, from the cache or read now (a missing file is created empty). The text
// stays valid until the cache is dropped or another file is loaded.
bool ProfileLoad(const WCHAR* path, ProfileText* text);
void ProfileDrop();
