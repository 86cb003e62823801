/*
 * Wraps the Win32 file calls so that a null handle is the one sign of failure, and the calls that
 * take a handle answer null with FALSE, 0 or nothing done. Sizes and offsets are 32-bit. Handles
 * from FileOpen and the two create calls go back through FileClose, those from FileFindFirst
 * through FileFindClose.
 */
#include <common/file_io.h>

#include <cstring>

namespace {

// INVALID_HANDLE_VALUE is not zero and would pass the plain tests used throughout.
HANDLE Valid(HANDLE H) { return H == INVALID_HANDLE_VALUE ? nullptr : H; }

HANDLE OpenExisting(LPCSTR Name, DWORD Access, DWORD Share) {
  return Valid(CreateFileA(Name, Access, Share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void FillFound(const WIN32_FIND_DATAA& Found, DWORD* Attributes, DWORD* Size, FILETIME* Creation,
               FILETIME* LastWrite) {
  if (Attributes) *Attributes = Found.dwFileAttributes;
  // Carries the low 32 bits of the size: a file of 4 GB and 10 bytes reports 10.
  if (Size) *Size = Found.nFileSizeLow;
  if (Creation) *Creation = Found.ftCreationTime;
  if (LastWrite) *LastWrite = Found.ftLastWriteTime;
}

// The first character is a slot for the letters A to Z; sizeof counts the terminator, 10 bytes in
// all.
constexpr char kUniqueName[] = "@temp.tmp";

}  // namespace

// Falls back to reading when writing is denied. The handle does not tell which attempt succeeded;
// a later FileWrite on a read-only one returns 0.
HANDLE FileOpen(LPCSTR Name) {
  if (!Name) return nullptr;
  constexpr DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = OpenExisting(Name, GENERIC_READ | GENERIC_WRITE, kShareBoth);
  if (!h) h = OpenExisting(Name, GENERIC_READ, kShareBoth);
  if (!h) h = OpenExisting(Name, GENERIC_READ, FILE_SHARE_READ);
  return h;
}

// CREATE_NEW fails on an existing file, so finding a free name and claiming it are one step for
// FileCreateUnique.
HANDLE FileCreateNew(LPCSTR Name) {
  if (!Name) return nullptr;
  return Valid(CreateFileA(Name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void FileClose(HANDLE File) {
  if (File) CloseHandle(File);
}

// 0 is both a failure and the end of the file, so callers compare the result with the count they
// wanted.
DWORD FileRead(HANDLE File, void* Buffer, DWORD Count) {
  DWORD done = 0;
  return File && ReadFile(File, Buffer, Count, &done, nullptr) ? done : 0;
}

DWORD FileWrite(HANDLE File, const void* Buffer, DWORD Count) {
  DWORD done = 0;
  return File && WriteFile(File, Buffer, Count, &done, nullptr) ? done : 0;
}

BOOL FileSetPointer(HANDLE File, DWORD Offset) {
  if (!File) return FALSE;
  LARGE_INTEGER to = {}, now = {};
  // The unsigned offset is widened to 64 bits, so 0x80000000 and above do not turn negative.
  to.QuadPart = Offset;
  return SetFilePointerEx(File, to, &now, FILE_BEGIN) && now.QuadPart == Offset;
}

// Leaves the file pointer at the end; a caller that goes on to read must set it back first. A file
// of 4 GB or more fails and reports size 0.
BOOL FileGetSize(HANDLE File, DWORD* Size) {
  LARGE_INTEGER zero = {}, end = {};
  BOOL ok = File && SetFilePointerEx(File, zero, &end, FILE_END) && end.QuadPart <= 0xFFFFFFFFll;
  if (Size) *Size = ok ? static_cast<DWORD>(end.QuadPart) : 0;
  return ok;
}

BOOL FileSetSize(HANDLE File, DWORD Size) { return FileSetPointer(File, Size) && SetEndOfFile(File); }

BOOL FileGetTime(HANDLE File, FILETIME* Creation, FILETIME* LastWrite) {
  return File && GetFileTime(File, Creation, nullptr, LastWrite);
}

BOOL FileSetTime(HANDLE File, const FILETIME* Creation, const FILETIME* LastWrite) {
  return File && SetFileTime(File, Creation, nullptr, LastWrite);
}

BOOL FileDelete(LPCSTR Name) { return Name && DeleteFileA(Name); }

// 0 means missing or unreadable; a file with no special attributes reports FILE_ATTRIBUTE_NORMAL,
// which is not 0.
DWORD FileGetFlags(LPCSTR Name) {
  DWORD a = Name ? GetFileAttributesA(Name) : INVALID_FILE_ATTRIBUTES;
  return a == INVALID_FILE_ATTRIBUTES ? 0 : a;
}

BOOL FileSetFlags(LPCSTR Name, DWORD Attributes) { return Name && SetFileAttributesA(Name, Attributes); }

// The new name comes first, the reverse of MoveFileA; an existing target makes it fail.
BOOL FileRename(LPCSTR NewName, LPCSTR ExistingName) { return NewName && ExistingName && MoveFileA(ExistingName, NewName); }

BOOL FileExists(LPCSTR Name) { return Name && GetFileAttributesA(Name) != INVALID_FILE_ATTRIBUTES; }

// Reads the directory entry without opening the file; with a wildcard the first match counts.
BOOL FileFindInfo(LPCSTR Name, DWORD* Attributes, DWORD* Size, FILETIME* Creation, FILETIME* LastWrite) {
  HANDLE search = FileFindFirst(Name, Attributes, Size, Creation, LastWrite);
  FileFindClose(search);
  return search != nullptr;
}

HANDLE FileFindFirst(LPCSTR Pattern, DWORD* Attributes, DWORD* Size, FILETIME* Creation, FILETIME* LastWrite) {
  if (!Pattern) return nullptr;
  WIN32_FIND_DATAA found = {};
  HANDLE search = Valid(FindFirstFileA(Pattern, &found));
  if (search) FillFound(found, Attributes, Size, Creation, LastWrite);
  return search;
}

// The end of the search and an error both give FALSE and leave the outputs as they were.
BOOL FileFindNext(HANDLE Search, DWORD* Attributes, DWORD* Size, FILETIME* Creation, FILETIME* LastWrite) {
  WIN32_FIND_DATAA found = {};
  if (!Search || !FindNextFileA(Search, &found)) return FALSE;
  FillFound(found, Attributes, Size, Creation, LastWrite);
  return TRUE;
}

void FileFindClose(HANDLE Search) {
  if (Search) FindClose(Search);
}

BOOL FileCopy(LPCSTR NewName, LPCSTR ExistingName) {
  // TRUE makes the copy fail rather than overwrite an existing file.
  return NewName && ExistingName && CopyFileA(ExistingName, NewName, TRUE);
}

// Folder comes in as the folder and leaves as the full name of the new file, unchanged on failure;
// Size is its whole buffer. "C:\t" has 4 characters, so the name starts at 5, 15 bytes are needed
// and the first try is "C:\t\Atemp.tmp". An empty folder means the root of the current drive.
HANDLE FileCreateUnique(LPSTR Folder, size_t Size) {
  if (!Folder) return nullptr;
  const size_t folder = strnlen(Folder, Size);
  const bool separator = folder > 0 && (Folder[folder - 1] == '\\' || Folder[folder - 1] == '/');
  const size_t nameAt = folder + (separator ? 0 : 1);
  // A length equal to Size means that no terminator was found.
  if (folder == Size || nameAt + sizeof kUniqueName > Size) return nullptr;
  char name[MAX_PATH + sizeof kUniqueName];
  if (nameAt + sizeof kUniqueName > sizeof name) return nullptr;
  std::memcpy(name, Folder, folder);
  if (!separator) name[folder] = '\\';
  std::memcpy(name + nameAt, kUniqueName, sizeof kUniqueName);
  for (char first = 'A'; first <= 'Z'; ++first) {
    name[nameAt] = first;
    if (HANDLE h = FileCreateNew(name)) {
      std::memcpy(Folder, name, nameAt + sizeof kUniqueName);
      return h;
    }
    if (!FileExists(name)) return nullptr;  // a failure that another name will not mend
  }
  return nullptr;
}

BOOL FolderCreate(LPCSTR Name) { return Name && CreateDirectoryA(Name, nullptr); }

BOOL FolderRemove(LPCSTR Name) { return Name && RemoveDirectoryA(Name); }
