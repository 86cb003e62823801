// The path argument of every file slot: a request's Unicode name split into a null-terminated
// list of zero-terminated UTF-16 components, in one fixed-size record.
#pragma once
#include <fscore/core.h>

constexpr ULONG PATH_RECORD_TAG = TAG4('P', 'A', 'T', 'H');
constexpr ULONG PATH_MAX_CHARACTERS = 263;
constexpr ULONG PATH_MAX_COMPONENTS = 130;

struct PathRecord {
  ULONG Tag;  // PATH_RECORD_TAG
  ULONG ComponentCount;
  ULONG Reserved;
  UCHAR NamesFile;  // not the root and no trailing backslash
  UCHAR Pad[3];
  const WCHAR* Components[PATH_MAX_COMPONENTS + 1];  // null after the last
  WCHAR Text[PATH_MAX_CHARACTERS + 1];               // the components, each zero-terminated
};
LAYOUT_32(sizeof(PathRecord) == 1068);
LAYOUT_32(offsetof(PathRecord, Components) == 16);

// A record of the name (Length in bytes, as a counted string has it), or null when the name is
// longer than PATH_MAX_CHARACTERS, has more than PATH_MAX_COMPONENTS components, or no record
// can be had. Called under the system lock.
FSCORE_API PathRecord* CreatePathRecord(const WCHAR* Name, ULONG Length);
FSCORE_API VOID FreePathRecord(PathRecord* Path);

// Fills a record: an empty name or "\" is the root (no components); a leading "\" is skipped;
// every "\" ends a component and a trailing one also marks a directory; the first ":" starts
// the stream component (and is dropped right after a "\"); a second ":" ends the name.
FSCORE_API BOOLEAN ParsePathName(PathRecord* Path, const WCHAR* Name, ULONG Length);
