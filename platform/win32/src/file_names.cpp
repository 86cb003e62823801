// Calls that work on a file or directory by its name: attributes, delete, rename, copy and
// directories. Each opens the name as Windows does, asks, and closes it again.
#include <nt/fileinfo.h>

#include <cstring>
#include <string>
#include <vector>

#include "ansi_text.h"
#include "drive_file.h"
#include "win32/error_codes.h"
#include "win32/file_system_api.h"
#include "win32/registry_api.h"

namespace {

using win32::DriveFile;

// Sharing everything lets these short opens work beside other handles, provided those handles' own
// sharing permits the access asked for.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Copies move this much at a time: one message of data.
constexpr DWORD kCopyChunk = hostlink::kMaxData;

// A file opened for one call, closed when it goes without touching the call's last error.
struct OpenedByName {
  // A failed open leaves File null and the reason in the last error, so callers test the object
  // and simply return FALSE.
  OpenedByName(const char* Name, ACCESS_MASK Access, ULONG Options, ULONG Share = kShareAll)
      : File(win32::OpenByName(Name, Access, Options, Share)) {}
  // Runs after the return value has been worked out, so the error set by Outcome must be saved
  // around the close.
  ~OpenedByName() {
    if (!File) return;
    DWORD error = GetLastError();
    File->Closed();
    SetLastError(error);
  }
  explicit operator bool() const { return File != nullptr; }
  std::shared_ptr<DriveFile> File;
};

// Only marks the file. It goes once its handles are closed, the one held by f among them, which
// happens as this function returns. Options make the open itself fail for the wrong kind of name.
BOOL MarkForDelete(const char* Name, ULONG Options) {
  OpenedByName f(Name, DELETE, Options);
  if (!f) return FALSE;
  FILE_DISPOSITION_INFORMATION d = {TRUE};
  return win32::Outcome(win32::SetFile(*f.File, FileDispositionInformation, &d, sizeof(d)));
}


}  // namespace

// Needs two queries: the basic one for attributes and times, the standard one for the size. The
// caller's structure is written only after both succeed.
WINBASEAPI BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                     LPVOID lpFileInformation) {
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  OpenedByName f(lpFileName, FILE_READ_ATTRIBUTES, 0);
  if (!f) return FALSE;
  FILE_BASIC_INFORMATION basic;
  FILE_STANDARD_INFORMATION standard;
  if (!win32::Outcome(win32::QueryFile(*f.File, FileBasicInformation, &basic, sizeof(basic))) ||
      !win32::Outcome(win32::QueryFile(*f.File, FileStandardInformation, &standard, sizeof(standard))))
    return FALSE;
  auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  out->dwFileAttributes = basic.FileAttributes;
  win32::ToFileTime(basic.CreationTime, &out->ftCreationTime);
  win32::ToFileTime(basic.LastAccessTime, &out->ftLastAccessTime);
  win32::ToFileTime(basic.LastWriteTime, &out->ftLastWriteTime);
  // The 64-bit size is split in two: 5 GiB, 0x140000000, gives high 1 and low 0x40000000.
  // Directories report zero.
  out->nFileSizeHigh = standard.Directory ? 0 : static_cast<DWORD>(standard.EndOfFile.QuadPart >> 32);
  out->nFileSizeLow = standard.Directory ? 0 : static_cast<DWORD>(standard.EndOfFile.QuadPart);
  return TRUE;
}

WINBASEAPI DWORD GetFileAttributesA(LPCSTR lpFileName) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // On failure data is left unset and is not read; the last error from the inner call stays for
  // the caller.
  return GetFileAttributesExA(lpFileName, GetFileExInfoStandard, &data) ? data.dwFileAttributes
                                                                         : INVALID_FILE_ATTRIBUTES;
}

WINBASEAPI BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  OpenedByName f(lpFileName, FILE_WRITE_ATTRIBUTES, 0);
  if (!f) return FALSE;
  // Zero times are left as they are; zero attributes would be too, so "none" is NORMAL.
  FILE_BASIC_INFORMATION basic = {};
  // Bits that can't be set are dropped first, so a value made only of such bits also becomes
  // NORMAL.
  basic.FileAttributes = (dwFileAttributes & FILE_ATTRIBUTE_VALID_SET_FLAGS) ? dwFileAttributes & FILE_ATTRIBUTE_VALID_SET_FLAGS
                                                                             : FILE_ATTRIBUTE_NORMAL;
  return win32::Outcome(win32::SetFile(*f.File, FileBasicInformation, &basic, sizeof(basic)));
}

WINBASEAPI BOOL DeleteFileA(LPCSTR lpFileName) { return MarkForDelete(lpFileName, FILE_NON_DIRECTORY_FILE); }

WINBASEAPI BOOL RemoveDirectoryA(LPCSTR lpPathName) { return MarkForDelete(lpPathName, FILE_DIRECTORY_FILE); }

// FILE_CREATE makes the call fail when the name is taken, by a file or a directory. The open that
// creates the directory also returns it opened, so it must be closed again.
WINBASEAPI BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  std::u16string path;
  DWORD error;
  if (!win32::DrivePathToNt(lpPathName, &path, &error)) {
    SetLastError(error);
    return FALSE;
  }
  std::shared_ptr<DriveFile> dir;
  uint32_t s = win32::OpenDriveFile(path, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                                    FILE_ATTRIBUTE_NORMAL, &dir, nullptr);
  // kNoHost is not a status to translate, so the last error is left alone for it.
  if (static_cast<int32_t>(s) < 0) return s == win32::kNoHost ? FALSE : win32::Outcome(s);
  dir->Closed();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

// The flags CopyFileExA accepts. Only COPY_FILE_FAIL_IF_EXISTS changes what it does.
constexpr DWORD kCopyFlags = COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_ALLOW_DECRYPTED_DESTINATION;

// What the caller's routine says after a stream starts or a chunk ends; continue when there is
// none or it asked for quiet.
DWORD AskProgress(LPPROGRESS_ROUTINE Routine, bool* Quiet, ULONGLONG Total, ULONGLONG Done, DWORD Reason,
                  HANDLE From, HANDLE To, LPVOID Data) {
  // Once the routine has answered PROGRESS_QUIET it is not called again during this copy.
  if (!Routine || *Quiet) return PROGRESS_CONTINUE;
  LARGE_INTEGER total = {}, done = {};
  total.QuadPart = static_cast<LONGLONG>(Total);
  done.QuadPart = static_cast<LONGLONG>(Done);
  // The file is copied as a single stream, number 1, so the stream's size and progress equal the
  // file's.
  const DWORD answer = Routine(total, done, total, done, 1, Reason, From, To, Data);
  if (answer == PROGRESS_QUIET) *Quiet = true;
  // QUIET and unknown answers count as continue; only CANCEL and STOP end the copy.
  return answer == PROGRESS_CANCEL || answer == PROGRESS_STOP ? answer : PROGRESS_CONTINUE;
}

}  // namespace

// Copies data in chunks, then the last write time, then the attributes. From the opening of the
// target on, a failure must close both handles and keep the first error.
WINBASEAPI BOOL CopyFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                            LPVOID lpData, LPBOOL pbCancel, DWORD dwCopyFlags) {
  if (dwCopyFlags & ~kCopyFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Sharing only reads keeps writers out during the copy. It also makes copying a file onto itself
  // fail when the target is opened for writing, before anything is overwritten.
  HANDLE from = CreateFileA(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) return FALSE;
  FILETIME written = {};
  WIN32_FILE_ATTRIBUTE_DATA source = {};
  LARGE_INTEGER size = {};
  GetFileTime(from, nullptr, nullptr, &written);
  GetFileAttributesExA(lpExistingFileName, GetFileExInfoStandard, &source);
  GetFileSizeEx(from, &size);
  // Sharing nothing keeps others from opening the half-written target for reading, writing or
  // deleting. CREATE_ALWAYS replaces an existing file, CREATE_NEW fails on it.
  HANDLE to = CreateFileA(lpNewFileName, GENERIC_WRITE, 0, nullptr,
                          (dwCopyFlags & COPY_FILE_FAIL_IF_EXISTS) ? CREATE_NEW : CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    CloseHandle(from);
    SetLastError(error);
    return FALSE;
  }
  const ULONGLONG total = static_cast<ULONGLONG>(size.QuadPart);
  ULONGLONG done = 0;
  bool quiet = false;
  // Cancelled by the flag or the routine: the copy ends as aborted.
  auto cancelled = [&](DWORD Reason) {
    // The caller's flag is looked at first, so it still cancels after the routine has asked for
    // quiet. When it is set, the routine is not called.
    return (pbCancel && *pbCancel) ||
           AskProgress(lpProgressRoutine, &quiet, total, done, Reason, from, to, lpData) != PROGRESS_CONTINUE;
  };
  std::vector<uint8_t> buffer(kCopyChunk);
  BOOL ok = TRUE;
  // Asked before any data moves, with done at 0. If reads fill the buffer, a source of two and a
  // half chunks gives four calls: this one and three after chunks. An empty source gives only this
  // one.
  if (cancelled(CALLBACK_STREAM_SWITCH)) {
    ok = FALSE;
    SetLastError(ERROR_REQUEST_ABORTED);
  }
  while (ok) {
    DWORD got = 0, put = 0;
    ok = ReadFile(from, buffer.data(), kCopyChunk, &got, nullptr);
    // A successful read of zero bytes is the end of the file, and leaves ok TRUE.
    if (!ok || got == 0) break;
    ok = WriteFile(to, buffer.data(), got, &put, nullptr);
    if (!ok) break;
    done += put;
    if (cancelled(CALLBACK_CHUNK_FINISHED)) {
      ok = FALSE;
      SetLastError(ERROR_REQUEST_ABORTED);
    }
  }
  // Set after the last write, since writing would move the time again.
  if (ok) ok = SetFileTime(to, nullptr, nullptr, &written);
  // Saved before the closes, which may change it. Both handles must be closed before the delete
  // below, because the target was opened without sharing and could not be opened again for
  // deletion.
  DWORD error = GetLastError();
  CloseHandle(to);
  CloseHandle(from);
  if (!ok) {
    // A copy that failed or was cancelled half-way leaves no half file behind.
    DeleteFileA(lpNewFileName);
    SetLastError(error);
    return FALSE;
  }
  // The result is not checked: the copy succeeds even if its attributes can't be set. If the
  // source's attributes could not be read they are zero, and this step is skipped.
  if (source.dwFileAttributes & ~FILE_ATTRIBUTE_DIRECTORY) SetFileAttributesA(lpNewFileName, source.dwFileAttributes);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

WINBASEAPI BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  return CopyFileExA(lpExistingFileName, lpNewFileName, nullptr, nullptr, nullptr,
                     bFailIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

namespace {

// The value under this key is a flat list of string pairs, source then target. An empty target
// means the source is to be deleted.
constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPendingRenames[] = "PendingFileRenameOperations";
// Put before a target's name to say that an existing file there may be replaced.
constexpr char kReplaceMark = '!';
// More than this in the list is taken for a damaged value rather than read on.
constexpr DWORD kMaxPendingBytes = 1u << 20;

// A full name on C: as the list holds it ("\??\C:\..."); false for another drive or name.
bool BootName(LPCSTR Name, std::string* Out) {
  // The six characters compared are the prefix and the drive, so the letter must come out of
  // DrivePathToNt as a capital C.
  std::u16string nt;
  DWORD error;
  if (!Name || !win32::DrivePathToNt(Name, &nt, &error) || nt.compare(0, 6, u"\\??\\C:") != 0) return false;
  *Out = win32::WideToAnsi(nt.data(), nt.size());
  return true;
}

// Adds the pair to the list the host carries out at its next boot. Only administrators may
// change the list, as its key is the machine's.
BOOL ScheduleAtBoot(LPCSTR From, LPCSTR To, DWORD Flags) {
  std::string source, target;
  // A null To is allowed and means delete at boot. Copying to another drive can't be put off, so
  // that flag is refused here.
  if ((Flags & MOVEFILE_COPY_ALLOWED) || !BootName(From, &source) || (To && !BootName(To, &target))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (To && (Flags & MOVEFILE_REPLACE_EXISTING)) target.insert(target.begin(), kReplaceMark);
  HKEY key = nullptr;
  LSTATUS e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                              nullptr, &key, nullptr);
  std::vector<char> list(kMaxPendingBytes);
  DWORD type = 0, size = kMaxPendingBytes;
  if (e == ERROR_SUCCESS) {
    e = RegQueryValueExA(key, kPendingRenames, nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &size);
    // A missing value, or one of another type, starts an empty list. Other errors stay, including
    // the one for a value larger than the buffer, so such a list is not overwritten.
    if (e == ERROR_FILE_NOT_FOUND || (e == ERROR_SUCCESS && type != REG_MULTI_SZ)) size = 0, e = ERROR_SUCCESS;
  }
  if (e == ERROR_SUCCESS) {
    // Cut to the bytes really read. Two strings "A" and "B" take 5 bytes with the list's
    // terminator; dropping that, adding "C" with an empty target and ending the list again gives 4
    // + 2 + 1 + 1 = 8.
    list.resize(size);
    // The list's own terminator goes; each string keeps its own, an empty target too.
    if (!list.empty() && list.back() == '\0') list.pop_back();
    for (const std::string* s : {&source, &target}) list.insert(list.end(), s->c_str(), s->c_str() + s->size() + 1);
    list.push_back('\0');
    e = RegSetValueExA(key, kPendingRenames, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                       static_cast<DWORD>(list.size()));
  }
  // The key stays null if it could not be opened.
  if (key) RegCloseKey(key);
  if (e != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(e));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// Renames through the host, and falls back to copy and delete between drives when allowed.
WINBASEAPI BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  // Comes before the null check, because only a delayed move may lack a new name.
  if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) return ScheduleAtBoot(lpExistingFileName, lpNewFileName, dwFlags);
  std::u16string target;
  DWORD error;
  if (!lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!win32::DrivePathToNt(lpNewFileName, &target, &error)) {
    SetLastError(error);
    return FALSE;
  }
  uint32_t s;
  {
    // Renaming needs DELETE access, and options of 0 let the name be a file or a directory. The
    // block ends before the copy fallback, which could not open or delete the source while this
    // handle is held.
    OpenedByName f(lpExistingFileName, DELETE, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!f) return FALSE;
    hostlink::FileRenameRequest q = {};
    q.Handle = f.File->Host();
    q.ReplaceIfExists = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
    q.PathChars = static_cast<uint32_t>(target.size());
    std::vector<uint8_t> payload, reply;
    hostlink::Append(&payload, q);
    hostlink::AppendBytes(&payload, target.data(), target.size() * sizeof(char16_t));
    s = win32::FileRequest(hostlink::Request::FileRename, payload, sizeof(hostlink::StatusReply), &reply);
  }
  // Another drive: a copy and a delete, when the caller allows it.
  if (s == static_cast<uint32_t>(STATUS_NOT_SAME_DEVICE) && (dwFlags & MOVEFILE_COPY_ALLOWED))
    return CopyFileA(lpExistingFileName, lpNewFileName, !(dwFlags & MOVEFILE_REPLACE_EXISTING)) &&
           DeleteFileA(lpExistingFileName);
  // Handled apart so that a taken name reports ERROR_ALREADY_EXISTS, where CreateDriveFile reports
  // ERROR_FILE_EXISTS for the same status.
  if (s == static_cast<uint32_t>(STATUS_OBJECT_NAME_COLLISION)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return win32::Outcome(s);
}

WINBASEAPI BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  // Without the replace flag an existing target is kept: the rename fails on the same drive, and
  // between drives the copy is made with CREATE_NEW.
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}
