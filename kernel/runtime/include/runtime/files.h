// Synchronous file access by path and handle for kernel drivers.
//
// Paths are UTF-16: an object-manager path starting with a backslash ("\SystemRoot\...", up to
// 299 characters) is used as it stands; a drive path "X:\..." (up to 295 characters) gets the
// "\??\" prefix. Anything else is refused as if the file were missing. Names compare without
// regard to case. Handles are the kernel's handles as pointer-sized values, 0 meaning failure.
#pragma once
#include <runtime/export.h>

// Longest path accepted, in characters, of each form.
#define FILE_PATH_MAX_OBJECT 299
#define FILE_PATH_MAX_DRIVE 295

// An existing file for reading and writing with read sharing, else for reading only.
ZEVRTL_API ULONG_PTR FileOpen(const WCHAR* path);
// A new file for reading and writing with read sharing; 0 when it exists.
ZEVRTL_API ULONG_PTR FileCreateNew(const WCHAR* path);
// Creates ABQRTL.TMP, BBQRTL.TMP ... ZBQRTL.TMP in the directory, the first that does not exist.
// The buffer holds the directory and must have room for 12 more characters; on success it
// holds the new file's full path.
ZEVRTL_API ULONG_PTR FileCreateUnique(WCHAR* directory);
ZEVRTL_API NTSTATUS FileClose(ULONG_PTR handle);
// Bytes moved at the current position; 0 on failure or at the end of the file.
ZEVRTL_API ULONG FileRead(ULONG_PTR handle, PVOID buffer, ULONG count);
ZEVRTL_API ULONG FileWrite(ULONG_PTR handle, const VOID* buffer, ULONG count);
ZEVRTL_API UCHAR FileSetPointer(ULONG_PTR handle, ULONG position);
// The low 32 bits of the end of file.
ZEVRTL_API UCHAR FileGetSize(ULONG_PTR handle, PULONG size);
ZEVRTL_API UCHAR FileSetSize(ULONG_PTR handle, ULONG size);
// Opens the path for deletion on close (creating it when missing) and closes it: 1 when the
// open worked, so a missing file answers 1.
ZEVRTL_API UCHAR FileDelete(const WCHAR* path);
ZEVRTL_API UCHAR FileExists(const WCHAR* path);
// The file's attribute word (FILE_ATTRIBUTE_...).
ZEVRTL_API UCHAR FileGetFlags(const WCHAR* path, PULONG attributes);
// Sets the read-only, hidden, system and archive bits (mask 0x27) to the given values.
ZEVRTL_API UCHAR FileSetFlags(const WCHAR* path, ULONG attributes);
// Renames; fails when a file already has the new name.
ZEVRTL_API UCHAR FileRename(const WCHAR* newPath, const WCHAR* existingPath);
// Free and total bytes of the volume holding the path, each limited to 0xFFFFFFFF. Either
// pointer may be null.
ZEVRTL_API UCHAR FileGetDiskInfo(const WCHAR* path, PULONG freeBytes, PULONG totalBytes);
