// Thin wrappers around the system's file calls with fixed fallbacks, shared by the user-mode
// programs. A handle of null means failure (never INVALID_HANDLE_VALUE); no wrapper raises or
// sets anything but its outputs.
#pragma once
#include <windows.h>

#include <cstddef>

HANDLE FileOpen(LPCSTR Name);
HANDLE FileCreateNew(LPCSTR Name);
void FileClose(HANDLE File);
DWORD FileRead(HANDLE File, void* Buffer, DWORD Count);
DWORD FileWrite(HANDLE File, const void* Buffer, DWORD Count);
BOOL FileSetPointer(HANDLE File, DWORD Offset);
BOOL FileGetSize(HANDLE File, DWORD* Size);
BOOL FileSetSize(HANDLE File, DWORD Size);
BOOL FileGetTime(HANDLE File, FILETIME* Creation, FILETIME* LastWrite);
BOOL FileSetTime(HANDLE File, const FILETIME* Creation, const FILETIME* LastWrite);
BOOL FileDelete(LPCSTR Name);
DWORD FileGetFlags(LPCSTR Name);
BOOL FileSetFlags(LPCSTR Name, DWORD Attributes);
BOOL FileRename(LPCSTR NewName, LPCSTR ExistingName);
BOOL FileExists(LPCSTR Name);
// Looks the name up with a directory search; any output may be null.
BOOL FileFindInfo(LPCSTR Name, DWORD* Attributes, DWORD* Size, FILETIME* Creation, FILETIME* LastWrite);
HANDLE FileFindFirst(LPCSTR Pattern, DWORD* Attributes, DWORD* Size, FILETIME* Creation, FILETIME* LastWrite);
BOOL FileFindNext(HANDLE Search, DWORD* Attributes, DWORD* Size, FILETIME* Creation, FILETIME* LastWrite);
void FileFindClose(HANDLE Search);
// False when NewName exists already.
BOOL FileCopy(LPCSTR NewName, LPCSTR ExistingName);
// Creates "<Folder>\Atemp.tmp", then "Btemp.tmp", up to "Z...", the first not there yet;
// Folder (a buffer of Size bytes) then holds the file's name. Null, with Folder unchanged, when
// none could be made or the name would not fit.
HANDLE FileCreateUnique(LPSTR Folder, size_t Size);
BOOL FolderCreate(LPCSTR Name);
BOOL FolderRemove(LPCSTR Name);
