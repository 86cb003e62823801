// The largest size a file may have, and the check every request that names a byte range of a
// file makes before it adds offset and length.
#pragma once
#include "filesystem/fs_records.h"

// Files take room in units of this many bytes, always to the next unit strictly above the size.
constexpr LONGLONG ALLOCATION_UNIT = 1024;
constexpr LONGLONG LARGEST_OFFSET = 0x7FFFFFFFFFFFFFFFLL;
// A whole unit past the largest size still fits, so rounding a size up never wraps.
constexpr LONGLONG MAX_FILE_SIZE = LARGEST_OFFSET - ALLOCATION_UNIT;

// TRUE when Length bytes from Offset end within the largest file size.
inline BOOLEAN RangeFitsInFile(LONGLONG Offset, ULONGLONG Length) {
  return Offset >= 0 && Offset <= MAX_FILE_SIZE && Length <= static_cast<ULONGLONG>(MAX_FILE_SIZE - Offset);
}
