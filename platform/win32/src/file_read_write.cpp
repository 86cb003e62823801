// Reading, writing and the file pointer, sizes, times and byte-range locks of open files on
// the machine's drives. Transfers larger than one message go as several, in order.
#include <nt/fileinfo.h>

#include <algorithm>
#include <cstring>

#include "drive_file.h"
#include "win32/error_codes.h"
#include "win32/file_system_api.h"

namespace {

using win32::DriveFile;

// Carries out the Win32 calls on open drive files by turning each handle into a shared DriveFile
// and sending the host a request for it. Reads and writes meet in Transfer, pointer moves in
// MovePointer and range locks in LockRange. The file pointer lives on this side, in
// DriveFile::Position, and its value goes along with each transfer. Code that reads or moves
// Position holds the file's Lock while it does so. The shared pointer keeps the object alive for
// the length of a call.
std::shared_ptr<DriveFile> FileOf(HANDLE Handle) { return win32::ObjectAs<DriveFile>(Handle); }

// Moves the whole transfer, message by message; stops short at the end of a file being read.
BOOL Transfer(HANDLE File, bool Write, void* Buffer, DWORD Length, LPDWORD Done, LPOVERLAPPED Overlapped) {
  // Cleared before any check, so a call refused early still reports 0 bytes.
  if (Done) *Done = 0;
  std::shared_ptr<DriveFile> file = FileOf(File);
  if (!file) return FALSE;
  if ((Length && !Buffer) || Overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held across all pieces, so two threads using the same file cannot interleave their messages or
  // move Position between one piece and the next.
  std::lock_guard<std::mutex> g(file->Lock);
  DWORD total = 0;
  uint32_t status = STATUS_SUCCESS;
  // The test comes last so that a transfer of zero bytes still sends one request and gets its
  // status from it.
  do {
    // With Length at twice kMaxData plus 10, the pieces are kMaxData, kMaxData and 10.
    const ULONG piece = std::min<ULONG>(Length - total, hostlink::kMaxData);
    ULONG moved = 0;
    status = win32::TransferFile(*file, Write, static_cast<uint8_t*>(Buffer) + total, piece,
                                 file->Position, &moved);
    // A status with the top bit set is a failure. Pieces moved before it stay counted in total,
    // and Position stays just past them.
    if (static_cast<int32_t>(status) < 0) break;
    total += moved;
    file->Position += moved;
    // A short piece ends the transfer without an error; asking again would only run into the same
    // end.
    if (moved < piece) break;
  } while (total < Length);
  // Written on failure too, so the caller learns how much went through before the error.
  if (Done) *Done = total;
  // Reading at the end is a success that reads nothing.
  if (!Write && status == static_cast<uint32_t>(STATUS_END_OF_FILE)) status = STATUS_SUCCESS;
  return win32::Outcome(status);
}

// MovePointer calls this with the file's Lock held. The mutex is not recursive, so nothing on this
// path may take it again.
bool StandardInfo(const DriveFile& File, FILE_STANDARD_INFORMATION* Info) {
  return win32::Outcome(win32::QueryFile(File, FileStandardInformation, Info, sizeof(*Info)));
}

// Works out the new pointer from one of three bases and stores it only when every check has
// passed; on failure Position and NewPosition keep their values. The result may lie past the end
// of the file, as it is not compared with the size.
BOOL MovePointer(HANDLE File, LONGLONG Distance, DWORD Method, LONGLONG* NewPosition) {
  std::shared_ptr<DriveFile> file = FileOf(File);
  if (!file) return FALSE;
  std::lock_guard<std::mutex> g(file->Lock);
  LONGLONG base;
  switch (Method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = file->Position; break;
    case FILE_END: {
      FILE_STANDARD_INFORMATION info;
      // Only a move from the end needs to ask the host, since the size is not kept here. With a
      // size of 100, a distance of -10 gives 90.
      if (!StandardInfo(*file, &info)) return FALSE;
      base = info.EndOfFile.QuadPart;
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  // A target before the start is refused: from position 5, a distance of -8 would give -3.
  if ((Distance < 0 && base + Distance < 0)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  file->Position = base + Distance;
  if (NewPosition) *NewPosition = file->Position;
  // The low half that SetFilePointer returns can equal INVALID_SET_FILE_POINTER for a valid
  // position. Callers tell the two apart by the last error, so success has to clear it.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Sends a lock or unlock request for a byte range. It does not take the file's Lock, so a request
// that waits for a busy range does not hold up transfers on the same object.
BOOL LockRange(HANDLE File, hostlink::FileLockAction Action, uint8_t Flags, DWORD OffsetLow, DWORD OffsetHigh,
               DWORD LengthLow, DWORD LengthHigh) {
  std::shared_ptr<DriveFile> file = FileOf(File);
  if (!file) return FALSE;
  hostlink::FileLockRequest q = {};
  q.Handle = file->Host();
  q.Action = static_cast<uint8_t>(Action);
  q.Flags = Flags;
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 0x10 give 0x100000010.
  q.Offset = (uint64_t(OffsetHigh) << 32) | OffsetLow;
  q.Length = (uint64_t(LengthHigh) << 32) | LengthLow;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, q);
  return win32::Outcome(
      win32::FileRequest(hostlink::Request::FileLock, payload, sizeof(hostlink::StatusReply), &reply));
}


// A time left as it is in a basic-information record that is set.
LONGLONG Unchanged(const FILETIME* T) { return T ? win32::NtTimeOf(T->dwLowDateTime, T->dwHighDateTime) : 0; }

}  // namespace

WINBASEAPI BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                         LPOVERLAPPED lpOverlapped) {
  return Transfer(hFile, false, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

WINBASEAPI BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  // The const is cast away only because Transfer takes one pointer type for both directions.
  return Transfer(hFile, true, const_cast<LPVOID>(lpBuffer), nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                  lpOverlapped);
}

WINBASEAPI DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  // With a high half given, the two halves form one signed 64-bit distance: high -1 and low
  // 0xFFFFFFF6 make -10. The casts to uint32_t keep a negative low half from spreading its sign
  // over the high one. Without a high half, the 32-bit distance is itself signed.
  LONGLONG distance = lpDistanceToMoveHigh
                          ? static_cast<LONGLONG>((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) |
                                                  uint32_t(lDistanceToMove))
                          : lDistanceToMove;
  LONGLONG position = 0;
  if (!MovePointer(hFile, distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
  // The high pointer is both input and output, so it is overwritten only after the move has
  // succeeded.
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  return static_cast<DWORD>(position);
}

WINBASEAPI BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                 DWORD dwMoveMethod) {
  LONGLONG position = 0;
  if (!MovePointer(hFile, liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

WINBASEAPI BOOL SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<DriveFile> file = FileOf(hFile);
  if (!file) return FALSE;
  // Keeps Position from moving between reading it and the host's answer. The file is cut or
  // extended to the pointer, which itself stays put.
  std::lock_guard<std::mutex> g(file->Lock);
  FILE_END_OF_FILE_INFORMATION end;
  end.EndOfFile.QuadPart = file->Position;
  return win32::Outcome(win32::SetFile(*file, FileEndOfFileInformation, &end, sizeof(end)));
}

WINBASEAPI BOOL FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<DriveFile> file = FileOf(hFile);
  if (!file) return FALSE;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::HandleRequest{file->Host()});
  return win32::Outcome(
      win32::FileRequest(hostlink::Request::FileFlush, payload, sizeof(hostlink::StatusReply), &reply));
}

WINBASEAPI BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  std::shared_ptr<DriveFile> file = FileOf(hFile);
  if (!file) return FALSE;
  if (!lpFileSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FILE_STANDARD_INFORMATION info;
  if (!StandardInfo(*file, &info)) return FALSE;
  lpFileSize->QuadPart = info.EndOfFile.QuadPart;
  return TRUE;
}

WINBASEAPI DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  // GetFileSizeEx does the handle check and the query. A size of 0x100000005 comes back as 5 with
  // 1 in the high half.
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  return static_cast<DWORD>(size.QuadPart);
}

WINBASEAPI BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                            LPFILETIME lpLastWriteTime) {
  std::shared_ptr<DriveFile> file = FileOf(hFile);
  if (!file) return FALSE;
  FILE_BASIC_INFORMATION basic;
  // One query supplies all three times, so they belong to the same moment.
  if (!win32::Outcome(win32::QueryFile(*file, FileBasicInformation, &basic, sizeof(basic)))) return FALSE;
  win32::ToFileTime(basic.CreationTime, lpCreationTime);
  win32::ToFileTime(basic.LastAccessTime, lpLastAccessTime);
  win32::ToFileTime(basic.LastWriteTime, lpLastWriteTime);
  return TRUE;
}

WINBASEAPI BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                            const FILETIME* lpLastWriteTime) {
  std::shared_ptr<DriveFile> file = FileOf(hFile);
  if (!file) return FALSE;
  // Zero in a time and in the attributes leaves each as it is.
  FILE_BASIC_INFORMATION basic = {};
  // A null pointer becomes 0, which keeps that time. The change time and the attributes are not
  // set here and keep the zero of the initialiser.
  basic.CreationTime.QuadPart = Unchanged(lpCreationTime);
  basic.LastAccessTime.QuadPart = Unchanged(lpLastAccessTime);
  basic.LastWriteTime.QuadPart = Unchanged(lpLastWriteTime);
  return win32::Outcome(win32::SetFile(*file, FileBasicInformation, &basic, sizeof(basic)));
}

WINBASEAPI BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
                         DWORD nNumberOfBytesToLockHigh) {
  // This older form has no flags: the lock is exclusive and fails at once if the range is taken.
  return LockRange(hFile, hostlink::FileLockAction::Lock, hostlink::kLockFailImmediately | hostlink::kLockExclusive,
                   dwFileOffsetLow, dwFileOffsetHigh, nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh);
}

WINBASEAPI BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                           DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
  // The OVERLAPPED is required because it carries the range's offset; nothing else in it is read,
  // and the call returns only when the host has answered.
  if (dwReserved || !lpOverlapped || (dwFlags & ~(LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The Win32 flags are mapped to the host's own bits one by one. With neither set, the request is
  // for a shared lock that may wait.
  uint8_t flags = ((dwFlags & LOCKFILE_FAIL_IMMEDIATELY) ? hostlink::kLockFailImmediately : 0) |
                  ((dwFlags & LOCKFILE_EXCLUSIVE_LOCK) ? hostlink::kLockExclusive : 0);
  return LockRange(hFile, hostlink::FileLockAction::Lock, flags, lpOverlapped->Offset, lpOverlapped->OffsetHigh,
                   nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh);
}

WINBASEAPI BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
                           DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh) {
  return LockRange(hFile, hostlink::FileLockAction::Unlock, 0, dwFileOffsetLow, dwFileOffsetHigh,
                   nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh);
}
