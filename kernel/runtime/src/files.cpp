// File services over the kernel's Zw calls.
#include <nt/zw.h>
#include <runtime/files.h>

#include "file_replace.h"

namespace {

// Without FILE_NON_DIRECTORY_FILE this also opens directories, which the attribute and volume
// queries rely on.
constexpr ULONG SyncOptions = FILE_SYNCHRONOUS_IO_NONALERT;
constexpr ULONG FileOptions = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE;
constexpr ULONG SettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// A path turned into the object-manager name the Zw calls take.
struct ObjectPath {
  // The structure points into itself: attributes refers to name, and name to text. It must stay
  // where it was filled in and outlive the call that uses it.
  WCHAR text[FILE_PATH_MAX_OBJECT + 1];
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
};

// Length of a path, or a value past the limit when it is longer (the scan stops there).
ULONG BoundedLength(const WCHAR* s, ULONG limit) {
  // At most limit + 1 units are read, so a result of limit + 1 means too long, not an exact
  // length.
  ULONG n = 0;
  while (n <= limit && s[n] != 0) n++;
  return n;
}

bool IsDriveLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Accepts a path that starts with a backslash, taken as it is, or a drive path, which gets a
// four-unit prefix. Relative paths and a bare "C:" are refused.
bool MakeObjectPath(const WCHAR* path, ObjectPath* out) {
  if (path == nullptr) return false;
  ULONG n = BoundedLength(path, FILE_PATH_MAX_OBJECT);
  ULONG at = 0;
  if (path[0] == u'\\') {
    if (n > FILE_PATH_MAX_OBJECT) return false;
  } else if (n >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && path[2] == u'\\') {
    if (n > FILE_PATH_MAX_DRIVE) return false;
    for (WCHAR c : u"\\??\\") {
      if (c == 0) break;
      out->text[at++] = c;
    }
  } else {
    return false;
  }
  for (ULONG i = 0; i < n; i++) out->text[at++] = path[i];
  out->text[at] = 0;
  // Both lengths are in bytes and Length leaves out the final zero. "C:\a" becomes 8 units with
  // its prefix, so Length is 16 and MaximumLength 18.
  out->name.Length = static_cast<USHORT>(at * sizeof(WCHAR));
  out->name.MaximumLength = static_cast<USHORT>((at + 1) * sizeof(WCHAR));
  out->name.Buffer = out->text;
  // A kernel handle does not belong to the current process's handle table, so it can be used and
  // closed in another process's context.
  InitializeObjectAttributes(&out->attributes, &out->name,
                             OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return true;
}

// Null stands for both a refused path and a failed open. SYNCHRONIZE is added here because the
// synchronous options require it.
HANDLE Open(const WCHAR* path, ACCESS_MASK access, ULONG share, ULONG disposition,
            ULONG options) {
  ObjectPath p;
  if (!MakeObjectPath(path, &p)) return nullptr;
  HANDLE h = nullptr;
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status = ZwCreateFile(&h, access | SYNCHRONIZE, &p.attributes, &iosb, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0);
  return NT_SUCCESS(status) ? h : nullptr;
}

HANDLE ToHandle(ULONG_PTR handle) { return reinterpret_cast<HANDLE>(handle); }
ULONG_PTR FromHandle(HANDLE h) { return reinterpret_cast<ULONG_PTR>(h); }

bool SetInformation(HANDLE h, PVOID info, ULONG length, FILE_INFORMATION_CLASS kind) {
  IO_STATUS_BLOCK iosb{};
  return NT_SUCCESS(ZwSetInformationFile(h, &iosb, info, length, kind));
}

bool QueryInformation(HANDLE h, PVOID info, ULONG length, FILE_INFORMATION_CLASS kind) {
  IO_STATUS_BLOCK iosb{};
  return NT_SUCCESS(ZwQueryInformationFile(h, &iosb, info, length, kind));
}

// The new name is checked before the existing file is opened. Renaming needs DELETE access on the
// handle, and every path after the open must close it.
bool Rename(const WCHAR* newPath, const WCHAR* existingPath, bool replace) {
  ObjectPath target;
  if (!MakeObjectPath(newPath, &target)) return false;
  HANDLE h = Open(existingPath, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                  FileOptions);
  if (h == nullptr) return false;
  // The record ends in the name; size it for the longest path.
  union {
    FILE_RENAME_INFORMATION info;
    UCHAR bytes[sizeof(FILE_RENAME_INFORMATION) + sizeof target.text];
  } rename{};
  rename.info.ReplaceIfExists = replace;
  rename.info.RootDirectory = nullptr;
  // In bytes, without a final zero; it marks the end of the name, since the size passed below is
  // that of the whole union.
  rename.info.FileNameLength = target.name.Length;
  // The record declares only the start of the name, so the copy goes through the byte view, which
  // has room for the rest.
  auto* name = reinterpret_cast<WCHAR*>(rename.bytes + offsetof(FILE_RENAME_INFORMATION, FileName));
  for (ULONG i = 0; i < target.name.Length / sizeof(WCHAR); i++) name[i] = target.text[i];
  bool ok = SetInformation(h, &rename, sizeof rename, FileRenameInformation);
  ZwClose(h);
  return ok;
}

ULONG Clamp32(ULONGLONG v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(v); }

// a * b * c in 64 bits, saturating instead of wrapping.
ULONGLONG SaturatingProduct(ULONGLONG a, ULONGLONG b, ULONGLONG c) {
  const ULONGLONG max = ~0ull;
  // Dividing first tests for overflow without causing it: a * b exceeds max exactly when a > max /
  // b. The zero checks only guard the division.
  if (b != 0 && a > max / b) return max;
  ULONGLONG ab = a * b;
  if (c != 0 && ab > max / c) return max;
  return ab * c;
}

}  // namespace

bool FileReplace(const WCHAR* newPath, const WCHAR* existingPath) {
  return Rename(newPath, existingPath, true);
}

ULONG_PTR FileOpen(const WCHAR* path) {
  // Read and write access is tried first, then read alone, so a read-only file still opens; writes
  // through that handle then fail. Sharing only reads keeps other writers out while it is open.
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_OPEN, FileOptions);
  if (h == nullptr) h = Open(path, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, FileOptions);
  return FromHandle(h);
}

// FILE_CREATE fails when the name exists, so the test and the creation are one step.
// FileCreateUnique depends on this to claim a name.
ULONG_PTR FileCreateNew(const WCHAR* path) {
  return FromHandle(
      Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE, FileOptions));
}

// The buffer is also the output: it receives the full path of the file and must have room for a
// separator, the ten-unit name and a final zero. It may be changed even when the result is 0.
ULONG_PTR FileCreateUnique(WCHAR* directory) {
  if (directory == nullptr) return 0;
  static const WCHAR Name[] = u"@BQRTL.TMP";
  constexpr ULONG NameLength = sizeof Name / sizeof(WCHAR) - 1;
  ULONG n = BoundedLength(directory, FILE_PATH_MAX_OBJECT);
  // A path that could never be accepted is refused before the buffer is touched.
  if (n + 1 + NameLength > FILE_PATH_MAX_OBJECT) return 0;
  if (n > 0 && directory[n - 1] != u'\\') directory[n++] = u'\\';
  // The bound includes NameLength so that the final zero is copied too.
  for (ULONG i = 0; i <= NameLength; i++) directory[n + i] = Name[i];
  for (WCHAR c = u'A'; c <= u'Z'; c++) {
    // The letter replaces the name's first character, giving at most 26 candidates, from
    // ABQRTL.TMP to ZBQRTL.TMP.
    directory[n] = c;
    ULONG_PTR h = FileCreateNew(directory);
    if (h != 0) return h;
    // A missing file means creation itself is refused there, not a name already taken.
    if (!FileExists(directory)) return 0;
  }
  return 0;
}

NTSTATUS FileClose(ULONG_PTR handle) { return ZwClose(ToHandle(handle)); }

// With no offset given, reading starts at the handle's current position and moves it on. End of
// file and errors both return 0.
ULONG FileRead(ULONG_PTR handle, PVOID buffer, ULONG count) {
  if (buffer == nullptr || count == 0) return 0;
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status =
      ZwReadFile(ToHandle(handle), nullptr, nullptr, nullptr, &iosb, buffer, count, nullptr, nullptr);
  return NT_SUCCESS(status) ? static_cast<ULONG>(iosb.Information) : 0;
}

ULONG FileWrite(ULONG_PTR handle, const VOID* buffer, ULONG count) {
  if (buffer == nullptr || count == 0) return 0;
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status = ZwWriteFile(ToHandle(handle), nullptr, nullptr, nullptr, &iosb,
                                const_cast<PVOID>(buffer), count, nullptr, nullptr);
  return NT_SUCCESS(status) ? static_cast<ULONG>(iosb.Information) : 0;
}

UCHAR FileSetPointer(ULONG_PTR handle, ULONG position) {
  FILE_POSITION_INFORMATION info{};
  // The unsigned position is widened without a sign, so offsets from 2 GB up to 4 GB stay
  // positive.
  info.CurrentByteOffset.QuadPart = position;
  return SetInformation(ToHandle(handle), &info, sizeof info, FilePositionInformation);
}

UCHAR FileGetSize(ULONG_PTR handle, PULONG size) {
  if (size == nullptr) return 0;
  FILE_STANDARD_INFORMATION info{};
  if (!QueryInformation(ToHandle(handle), &info, sizeof info, FileStandardInformation)) return 0;
  *size = info.EndOfFile.u.LowPart;
  return 1;
}

UCHAR FileSetSize(ULONG_PTR handle, ULONG size) {
  FILE_END_OF_FILE_INFORMATION info{};
  info.EndOfFile.QuadPart = size;
  return SetInformation(ToHandle(handle), &info, sizeof info, FileEndOfFileInformation);
}

UCHAR FileDelete(const WCHAR* path) {
  // The file goes away through delete-on-close, so the ZwClose below is what removes it.
  // Superseding creates a missing file first, so deleting one that is not there also succeeds.
  HANDLE h = Open(path, DELETE, FILE_SHARE_READ, FILE_SUPERSEDE,
                  FileOptions | FILE_DELETE_ON_CLOSE);
  if (h == nullptr) return 0;
  ZwClose(h);
  return 1;
}

UCHAR FileExists(const WCHAR* path) {
  ULONG attributes;
  return FileGetFlags(path, &attributes);
}

UCHAR FileGetFlags(const WCHAR* path, PULONG attributes) {
  if (attributes == nullptr) return 0;
  // Sharing nothing is harmless here: access to attributes alone takes no part in the sharing
  // check, so files open elsewhere can still be queried.
  HANDLE h = Open(path, FILE_READ_ATTRIBUTES, 0, FILE_OPEN, SyncOptions);
  if (h == nullptr) return 0;
  FILE_BASIC_INFORMATION info{};
  bool ok = QueryInformation(h, &info, sizeof info, FileBasicInformation);
  ZwClose(h);
  if (!ok) return 0;
  *attributes = info.FileAttributes;
  return 1;
}

UCHAR FileSetFlags(const WCHAR* path, ULONG attributes) {
  HANDLE h = Open(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, FILE_OPEN, SyncOptions);
  if (h == nullptr) return 0;
  FILE_BASIC_INFORMATION info{};
  bool ok = QueryInformation(h, &info, sizeof info, FileBasicInformation);
  if (ok) {
    // Bits outside the settable four survive: a read-only directory, 0x11, asked for hidden, 0x02,
    // becomes 0x12. Settable bits missing from the request are cleared.
    ULONG value = (info.FileAttributes & ~SettableAttributes) | (attributes & SettableAttributes);
    // "Normal" stands alone; and 0 would mean "leave unchanged" to the file system.
    if (value & ~FILE_ATTRIBUTE_NORMAL) value &= ~FILE_ATTRIBUTE_NORMAL;
    else value = FILE_ATTRIBUTE_NORMAL;
    FILE_BASIC_INFORMATION change{};  // zero times are left as they are
    change.FileAttributes = value;
    ok = SetInformation(h, &change, sizeof change, FileBasicInformation);
  }
  ZwClose(h);
  return ok;
}

UCHAR FileRename(const WCHAR* newPath, const WCHAR* existingPath) {
  // Without replacement, the rename fails when the new name is already taken.
  return Rename(newPath, existingPath, false);
}

UCHAR FileGetDiskInfo(const WCHAR* path, PULONG freeBytes, PULONG totalBytes) {
  // The path may name a directory such as a drive's root; the query answers for the volume that
  // holds it.
  HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, SyncOptions);
  if (h == nullptr) return 0;
  FILE_FS_SIZE_INFORMATION info{};
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status = ZwQueryVolumeInformationFile(h, &iosb, &info, sizeof info, FileFsSizeInformation);
  ZwClose(h);
  if (!NT_SUCCESS(status)) return 0;
  ULONGLONG unit = static_cast<ULONGLONG>(info.SectorsPerAllocationUnit);
  ULONGLONG sector = static_cast<ULONGLONG>(info.BytesPerSector);
  ULONGLONG total = info.TotalAllocationUnits.QuadPart < 0 ? 0 : info.TotalAllocationUnits.QuadPart;
  ULONGLONG avail =
      info.AvailableAllocationUnits.QuadPart < 0 ? 0 : info.AvailableAllocationUnits.QuadPart;
  // Results past 32 bits read as 0xFFFFFFFF: 2,000,000 free units of 8 sectors of 512 bytes are
  // 8,192,000,000 bytes and are clamped.
  if (freeBytes != nullptr) *freeBytes = Clamp32(SaturatingProduct(avail, unit, sector));
  if (totalBytes != nullptr) *totalBytes = Clamp32(SaturatingProduct(total, unit, sector));
  return 1;
}
