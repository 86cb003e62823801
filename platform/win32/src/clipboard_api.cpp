// The clipboard calls: each a request to the host, which keeps the machine's one clipboard. The
// blocks programs hand over or are handed are this program's copies, freed when it closes or
// empties the clipboard, as the system frees the blocks it owns.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host_connection.h"
#include "status_to_error.h"
#include "win32/clipboard_api.h"
#include "win32/error_codes.h"

namespace {

using hostlink::Request;

constexpr uint32_t kStatusNotFound = 0xC0000225, kStatusInvalidDeviceState = 0xC0000184;

std::mutex gBlocksLock;
std::vector<HGLOBAL> gBlocks;  // guarded by gBlocksLock

void FreeBlocks() {
  std::lock_guard<std::mutex> hold(gBlocksLock);
  for (HGLOBAL block : gBlocks) GlobalFree(block);
  gBlocks.clear();
}

void Keep(HGLOBAL Block) {
  std::lock_guard<std::mutex> hold(gBlocksLock);
  gBlocks.push_back(Block);
}

// Sends a request; the reply's status (a general failure when there is no answer).
uint32_t Ask(Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply) {
  win32::HostConnection* host = win32::HostConnection::Get();
  uint32_t status = 0xC0000001;
  if (host && host->Call(R, Payload, Reply) && Reply->size() >= 4) std::memcpy(&status, Reply->data(), 4);
  return status;
}

// The status as the last error: a clipboard not open to this program has its own.
BOOL Answer(uint32_t Status) {
  if (static_cast<int32_t>(Status) >= 0) return TRUE;
  SetLastError(Status == kStatusInvalidDeviceState ? ERROR_CLIPBOARD_NOT_OPEN : win32::ErrorOfStatus(Status));
  return FALSE;
}

std::vector<uint8_t> FormatPayload(UINT Format) {
  std::vector<uint8_t> payload;
  hostlink::Append(&payload, hostlink::ClipboardFormatRequest{Format});
  return payload;
}

}  // namespace

WINBASEAPI BOOL OpenClipboard(HWND) {
  std::vector<uint8_t> reply;
  return Answer(Ask(Request::ClipboardOpen, {}, &reply));
}

WINBASEAPI BOOL CloseClipboard() {
  std::vector<uint8_t> reply;
  const BOOL closed = Answer(Ask(Request::ClipboardClose, {}, &reply));
  if (closed) FreeBlocks();
  return closed;
}

WINBASEAPI BOOL EmptyClipboard() {
  std::vector<uint8_t> reply;
  const BOOL emptied = Answer(Ask(Request::ClipboardEmpty, {}, &reply));
  if (emptied) FreeBlocks();
  return emptied;
}

WINBASEAPI HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  const size_t size = hMem ? GlobalSize(hMem) : 0;
  const void* data = hMem ? GlobalLock(hMem) : nullptr;
  if (!hMem || !data || size > hostlink::kMaxData) {
    if (data) GlobalUnlock(hMem);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<uint8_t> payload = FormatPayload(uFormat), reply;
  hostlink::AppendBytes(&payload, data, size);
  GlobalUnlock(hMem);
  if (!Answer(Ask(Request::ClipboardSet, payload, &reply))) return nullptr;
  Keep(hMem);
  return hMem;
}

WINBASEAPI HANDLE GetClipboardData(UINT uFormat) {
  std::vector<uint8_t> reply;
  const uint32_t status = Ask(Request::ClipboardGet, FormatPayload(uFormat), &reply);
  if (status == kStatusNotFound) {
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  if (!Answer(status)) return nullptr;
  const size_t size = reply.size() - 4;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  void* bytes = block ? GlobalLock(block) : nullptr;
  if (!bytes) {
    if (block) GlobalFree(block);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (size) std::memcpy(bytes, reply.data() + 4, size);
  GlobalUnlock(block);
  Keep(block);
  return block;
}

WINBASEAPI BOOL IsClipboardFormatAvailable(UINT format) {
  std::vector<uint8_t> reply;
  const uint32_t status = Ask(Request::ClipboardHas, FormatPayload(format), &reply);
  SetLastError(ERROR_SUCCESS);
  return static_cast<int32_t>(status) >= 0;
}

WINBASEAPI UINT RegisterClipboardFormatA(LPCSTR lpszFormat) {
  const size_t length = lpszFormat ? std::strlen(lpszFormat) : 0;
  if (length == 0 || length > hostlink::kMaxFormatName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<uint8_t> payload, reply;
  hostlink::AppendBytes(&payload, lpszFormat, length);
  const uint32_t status = Ask(Request::ClipboardRegister, payload, &reply);
  hostlink::ClipboardFormatReply r = {};
  if (!Answer(status) || reply.size() < sizeof r) return 0;
  std::memcpy(&r, reply.data(), sizeof r);
  return r.Format;
}
