// Opening files and directories of the machine's drives, as CreateFileA and the calls that
// work on a name open them.
#include <nt/fileinfo.h>

#include "drive_file.h"
#include "win32/error_codes.h"
#include "win32/file_system_api.h"

namespace win32 {

namespace {

// Pairs each CreateFileA disposition with its NT create disposition. The numbers differ, so a
// value can't be passed through unchanged.
struct DispositionRow {
  DWORD Win32;
  ULONG Nt;
};
constexpr DispositionRow kDispositions[] = {
    {CREATE_NEW, FILE_CREATE},    {CREATE_ALWAYS, FILE_OVERWRITE_IF}, {OPEN_EXISTING, FILE_OPEN},
    {OPEN_ALWAYS, FILE_OPEN_IF}, {TRUNCATE_EXISTING, FILE_OVERWRITE},
};

// A flag and the NT create option it turns into. Flags in no row and not handled by
// CreateDriveFile itself are ignored.
struct FlagRow {
  DWORD Flag;
  ULONG Option;
};
constexpr FlagRow kFlagOptions[] = {
    {FILE_FLAG_WRITE_THROUGH, FILE_WRITE_THROUGH},  {FILE_FLAG_NO_BUFFERING, FILE_NO_INTERMEDIATE_BUFFERING},
    {FILE_FLAG_RANDOM_ACCESS, FILE_RANDOM_ACCESS},  {FILE_FLAG_SEQUENTIAL_SCAN, FILE_SEQUENTIAL_ONLY},
    {FILE_FLAG_DELETE_ON_CLOSE, FILE_DELETE_ON_CLOSE},
};

}  // namespace

// Checks the arguments, turns the name into an NT path, opens it through OpenDriveFile and puts
// the result in the handle table. Failures return INVALID_HANDLE_VALUE, not null.
HANDLE CreateDriveFile(const char* Name, DWORD Access, DWORD Share, DWORD Disposition, DWORD FlagsAndAttributes) {
  // All bits set marks "no row matched". Zero would not do, as it is itself an NT disposition,
  // FILE_SUPERSEDE.
  ULONG disposition = ~0u;
  for (const auto& row : kDispositions)
    if (row.Win32 == Disposition) disposition = row.Nt;
  // Requests here are synchronous, so overlapped handles are refused. Truncating needs write
  // access asked for by the caller.
  if (disposition == ~0u || (FlagsAndAttributes & FILE_FLAG_OVERLAPPED) || (Share & ~FILE_SHARE_VALID_FLAGS) ||
      (Disposition == TRUNCATE_EXISTING && !(Access & (GENERIC_WRITE | FILE_WRITE_DATA)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string path;
  DWORD error;
  if (!DrivePathToNt(Name, &path, &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Every handle may read its attributes and is waited on as the requests are synchronous.
  ACCESS_MASK access = Access | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
  // Only backup semantics open directories.
  if (!(FlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) options |= FILE_NON_DIRECTORY_FILE;
  for (const auto& row : kFlagOptions)
    if (FlagsAndAttributes & row.Flag) options |= row.Option;
  // NT refuses delete-on-close on a handle that lacks DELETE access.
  if (options & FILE_DELETE_ON_CLOSE) access |= DELETE;
  // Flags and attributes share one DWORD, so the flag bits are masked off. A directory can't be
  // made by passing its attribute.
  ULONG attributes = FlagsAndAttributes & FILE_ATTRIBUTE_VALID_FLAGS & ~FILE_ATTRIBUTE_DIRECTORY;
  std::shared_ptr<DriveFile> file;
  ULONG information = 0;
  uint32_t s = OpenDriveFile(path, access, Share, disposition, options, attributes, &file, &information);
  // NT failures have the top bit set, which makes them negative as signed numbers. For kNoHost the
  // last error is left as it stands.
  if (static_cast<int32_t>(s) < 0) {
    if (s == kNoHost) return INVALID_HANDLE_VALUE;
    // A create that finds the name taken says the file exists.
    SetLastError(s == static_cast<uint32_t>(STATUS_OBJECT_NAME_COLLISION) ? ERROR_FILE_EXISTS : ErrorOfStatus(s));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(file);
  // No handle will ever close this file, so it is closed here. The error is set afterwards, as
  // closing may change it.
  if (!handle) {
    file->Closed();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // "Always" dispositions say when the file was there already.
  const bool existed = information == FILE_OPENED || information == FILE_OVERWRITTEN;
  SetLastError((Disposition == CREATE_ALWAYS || Disposition == OPEN_ALWAYS) && existed ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
  return handle;
}

// Opens an existing file or directory for one call, without a handle in the table: the caller must
// call Closed() on the result. Null means failure. Options decide whether a file, a directory or
// either is accepted.
std::shared_ptr<DriveFile> OpenByName(const char* Name, ACCESS_MASK Access, ULONG Options, ULONG Share) {
  std::u16string path;
  DWORD error;
  if (!DrivePathToNt(Name, &path, &error)) {
    SetLastError(error);
    return nullptr;
  }
  std::shared_ptr<DriveFile> file;
  uint32_t s = OpenDriveFile(path, Access | SYNCHRONIZE, Share, FILE_OPEN, Options | FILE_SYNCHRONOUS_IO_NONALERT, 0,
                             &file, nullptr);
  if (static_cast<int32_t>(s) < 0) {
    if (s != kNoHost) SetLastError(ErrorOfStatus(s));
    return nullptr;
  }
  return file;
}

}  // namespace win32
