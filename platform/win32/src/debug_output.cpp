// OutputDebugStringA: one line of the machine's log, written by its host.
#include <cstring>

#include "drive_file.h"
#include "win32/debug_api.h"

WINBASEAPI VOID OutputDebugStringA(LPCSTR lpOutputString) {
  if (!lpOutputString) return;
  const size_t length = strnlen(lpOutputString, hostlink::kMaxDebugOutput);
  std::vector<uint8_t> payload, reply;
  hostlink::AppendBytes(&payload, lpOutputString, length);
  // The caller's last error is its own; the debugger's output never changes it.
  const DWORD error = GetLastError();
  win32::FileRequest(hostlink::Request::DebugOutput, payload, sizeof(hostlink::StatusReply), &reply);
  SetLastError(error);
}
