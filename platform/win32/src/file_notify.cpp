// Waiting for changes in a directory of a system drive: the host sends the request to the
// volume's file system and answers when it completes.
#include <nt/fileinfo.h>

#include <algorithm>
#include <cstring>

#include "drive_file.h"
#include "win32/error_codes.h"
#include "win32/file_system_api.h"

// Asks the host to watch a directory and blocks until the reply arrives, then copies the change
// records it brought into the caller's buffer. Only this waiting form is offered, so an OVERLAPPED
// or a completion routine is refused along with an empty filter or unknown filter bits.
WINBASEAPI BOOL ReadDirectoryChangesW(HANDLE hDirectory, LPVOID lpBuffer, DWORD nBufferLength, BOOL bWatchSubtree,
                                      DWORD dwNotifyFilter, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped,
                                      LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  std::shared_ptr<win32::DriveFile> dir = win32::ObjectAs<win32::DriveFile>(hDirectory);
  if (!dir) return FALSE;
  if (!lpBuffer || !nBufferLength || nBufferLength > hostlink::kMaxData || lpOverlapped || lpCompletionRoutine ||
      !dwNotifyFilter || (dwNotifyFilter & ~FILE_NOTIFY_VALID_MASK)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hostlink::FileNotifyRequest q = {};
  q.Handle = dir->Host();
  q.Filter = dwNotifyFilter;
  q.Length = nBufferLength;
  q.WatchTree = bWatchSubtree ? 1 : 0;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, q);
  uint32_t s = win32::FileRequest(hostlink::Request::FileNotify, payload, sizeof(hostlink::FileInfoReply), &reply);
  DWORD returned = 0;
  if (static_cast<int32_t>(s) >= 0) {
    hostlink::FileInfoReply r;
    std::memcpy(&r, reply.data(), sizeof(r));
    // The smallest of the three counts wins, so the copy overruns neither the caller's buffer nor
    // the reply: a stated 100 bytes with a 64-byte buffer copies 64.
    returned = std::min<DWORD>({r.Returned, nBufferLength, static_cast<DWORD>(reply.size() - sizeof(r))});
    std::memcpy(lpBuffer, reply.data() + sizeof(r), returned);
  }
  // A failed request reports 0 bytes here.
  if (lpBytesReturned) *lpBytesReturned = returned;
  return win32::Outcome(s);
}
