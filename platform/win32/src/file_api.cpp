// Files and devices opened through the host: names become NT paths, each open handle of this
// process stands for a file object the host keeps for it.
#include <cstring>
#include <string>
#include <vector>

#include "ansi_text.h"
#include "drive_file.h"
#include "handle_table.h"
#include "host_connection.h"
#include "status_to_error.h"
#include "win32/error_codes.h"
#include "win32/file_api.h"

namespace {

using hostlink::Request;

uint32_t ReplyStatus(const std::vector<uint8_t>& Reply);

// An open file: the host's number for the file object it keeps for this process.
class HostFile : public win32::KernelObject {
 public:
  explicit HostFile(uint32_t Host) : Host_(Host) {}
  uint32_t Host() const { return Host_; }
  BOOL Closed() override {
    win32::HostConnection* host = win32::HostConnection::Get();
    if (!host) return FALSE;
    std::vector<uint8_t> payload, reply;
    hostlink::Append(&payload, hostlink::HandleRequest{Host_});
    if (!host->Call(Request::Close, payload, &reply)) return FALSE;
    return win32::Outcome(ReplyStatus(reply));
  }

 private:
  uint32_t Host_;
};

// "\\.\NAME" and "\\?\..." name the object directory of DOS devices; "X:\..." a drive.
bool NtPath(const char* Name, std::u16string* Path) {
  const size_t n = std::strlen(Name);
  std::string rest;
  if (n > 4 && Name[0] == '\\' && Name[1] == '\\' && (Name[2] == '.' || Name[2] == '?') && Name[3] == '\\')
    rest = Name + 4;
  else if (n >= 2 && Name[1] == ':' && ((Name[0] >= 'A' && Name[0] <= 'Z') || (Name[0] >= 'a' && Name[0] <= 'z')))
    rest = Name;
  else
    return false;
  // Names are text of the machine's ANSI code page.
  *Path = u"\\??\\" + win32::AnsiToWide(rest);
  for (char16_t& c : *Path)
    if (c == u'/') c = u'\\';
  return true;
}

// "\\?\E:" alone names the drive's volume, as "\\.\E:" does, not a file on it.
bool IsVolumeName(const char* Name) {
  return std::strlen(Name) == 6 && Name[0] == '\\' && Name[1] == '\\' && (Name[2] == '.' || Name[2] == '?') &&
         Name[3] == '\\' && Name[5] == ':';
}

uint32_t NtDisposition(DWORD Disposition) {
  switch (Disposition) {
    case CREATE_NEW: return 2;         // FILE_CREATE
    case CREATE_ALWAYS: return 5;      // FILE_OVERWRITE_IF
    case OPEN_EXISTING: return 1;      // FILE_OPEN
    case OPEN_ALWAYS: return 3;        // FILE_OPEN_IF
    case TRUNCATE_EXISTING: return 4;  // FILE_OVERWRITE
    default: return 0xFFFFFFFF;
  }
}

uint32_t ReplyStatus(const std::vector<uint8_t>& Reply) {
  uint32_t status = 0xC0000001;  // a reply without its status is a failure
  if (Reply.size() >= 4) std::memcpy(&status, Reply.data(), 4);
  return status;
}

}  // namespace

WINBASEAPI HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                              HANDLE) {
  if (win32::IsDrivePath(lpFileName) && !IsVolumeName(lpFileName))
    return win32::CreateDriveFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                  dwFlagsAndAttributes);
  std::u16string path;
  const uint32_t disposition = NtDisposition(dwCreationDisposition);
  if (!lpFileName || disposition == 0xFFFFFFFF || (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!NtPath(lpFileName, &path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  win32::HostConnection* host = win32::HostConnection::Get();
  if (!host) return INVALID_HANDLE_VALUE;
  hostlink::OpenRequest q = {};
  // Opened for synchronous requests, as this stand-in serves them.
  q.DesiredAccess = dwDesiredAccess | 0x00100000;  // SYNCHRONIZE
  q.ShareAccess = dwShareMode;
  q.Disposition = disposition;
  q.Options = 0x00000020;  // FILE_SYNCHRONOUS_IO_NONALERT
  q.PathChars = static_cast<uint32_t>(path.size());
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, q);
  hostlink::AppendBytes(&payload, path.data(), path.size() * 2);
  if (!host->Call(Request::Open, payload, &reply)) return INVALID_HANDLE_VALUE;
  hostlink::OpenReply r = {};
  if (reply.size() >= sizeof(r)) std::memcpy(&r, reply.data(), sizeof(r));
  else r.Status = ReplyStatus(reply);
  if (!win32::Outcome(r.Status) || r.Handle == 0) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = win32::InsertHandle(std::make_shared<HostFile>(r.Handle));
  if (!handle) {
    HostFile(r.Handle).Closed();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

namespace {

// A control whose input is one of the program's handles (as a handle, or its low 32 bits) goes
// to the host with the connection's number of that handle, the only one the host knows.
bool HostNumberInput(std::vector<uint8_t>* Input) {
  ULONG_PTR value = 0;
  if (Input->empty()) return true;  // names nothing
  if (Input->size() == sizeof(uint32_t)) {
    uint32_t low;
    std::memcpy(&low, Input->data(), sizeof(low));
    value = low;
  } else if (Input->size() == sizeof(HANDLE)) {
    std::memcpy(&value, Input->data(), sizeof(value));
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::shared_ptr<HostFile> named = win32::ObjectAs<HostFile>(reinterpret_cast<HANDLE>(value));
  if (!named) return false;
  const hostlink::ControlHandleInput number = named->Host();
  Input->assign(reinterpret_cast<const uint8_t*>(&number), reinterpret_cast<const uint8_t*>(&number) + sizeof(number));
  return true;
}

}  // namespace

WINBASEAPI BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped) {
  std::shared_ptr<HostFile> file = win32::ObjectAs<HostFile>(hDevice);
  if (!file) return FALSE;
  const uint32_t hostHandle = file->Host();
  if (lpOverlapped || (nInBufferSize && !lpInBuffer) || (nOutBufferSize && !lpOutBuffer) ||
      nInBufferSize > hostlink::kMaxData || nOutBufferSize > hostlink::kMaxData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint8_t> input(static_cast<const uint8_t*>(lpInBuffer),
                             static_cast<const uint8_t*>(lpInBuffer) + nInBufferSize);
  if (dwIoControlCode == hostlink::kInvalidateVolumesCode && !HostNumberInput(&input)) return FALSE;
  win32::HostConnection* host = win32::HostConnection::Get();
  if (!host) return FALSE;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::ControlRequest{hostHandle, dwIoControlCode,
                                                      static_cast<uint32_t>(input.size()), nOutBufferSize});
  hostlink::AppendBytes(&payload, input.data(), input.size());
  if (!host->Call(Request::DeviceControl, payload, &reply)) return FALSE;
  hostlink::ControlReply r = {ReplyStatus(reply), 0};
  if (reply.size() >= sizeof(r)) std::memcpy(&r, reply.data(), sizeof(r));
  // Only what came back, and never more than the caller's buffer holds.
  DWORD returned = 0;
  if (reply.size() >= sizeof(r)) {
    returned = r.Returned;
    if (returned > reply.size() - sizeof(r)) returned = static_cast<DWORD>(reply.size() - sizeof(r));
    if (returned > nOutBufferSize) returned = nOutBufferSize;
    if (returned) std::memcpy(lpOutBuffer, reply.data() + sizeof(r), returned);
  }
  if (lpBytesReturned) *lpBytesReturned = returned;
  return win32::Outcome(r.Status);
}
