#include "other_programs_windows.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host_connection.h"
#include "status_to_error.h"
#include "window_state.h"
#include "win32/error_codes.h"

namespace win32 {
namespace {

using hostlink::Request;

constexpr uint32_t kStatusCancelled = 0xC0000120;

uint32_t StatusOf(const std::vector<uint8_t>& Reply) {
  uint32_t status = 0xC0000001;  // a reply without its status is a failure
  if (Reply.size() >= 4) std::memcpy(&status, Reply.data(), 4);
  return status;
}

std::vector<uint8_t> RecordPayload(uint64_t Window, DWORD Thread, const char* Class, const char* Title) {
  const size_t classLength = Class ? std::min<size_t>(std::strlen(Class), hostlink::kMaxWindowText) : 0;
  const size_t titleLength = Title ? std::min<size_t>(std::strlen(Title), hostlink::kMaxWindowText) : 0;
  std::vector<uint8_t> payload;
  hostlink::Append(&payload, hostlink::WindowRecordRequest{
                                 Window, Thread, uint32_t(classLength),
                                 Title ? uint32_t(titleLength) : hostlink::kMaxWindowText + 1});
  hostlink::AppendBytes(&payload, Class, classLength);
  hostlink::AppendBytes(&payload, Title, Title ? titleLength : 0);
  return payload;
}

// Takes what other programs send to this one's windows, one at a time, for as long as the
// host serves: each is handled by its window's thread, and the answer goes back to the sender.
void TakeWhatOthersSend() {
  for (;;) {
    HostConnection* connection = HostConnection::Borrow();
    if (!connection) return;
    std::vector<uint8_t> reply;
    hostlink::CopyDataDelivery d = {};
    const bool served = connection->Call(Request::WindowReceive, {}, &reply);
    if (!served || reply.size() < sizeof d) {
      HostConnection::GiveBack(connection, false);
      return;
    }
    std::memcpy(&d, reply.data(), sizeof d);
    if (d.Status != 0 || reply.size() != sizeof d + d.Length) {
      HostConnection::GiveBack(connection, true);
      if (d.Status == kStatusCancelled) return;  // the host stops
      continue;
    }
    COPYDATASTRUCT block = {static_cast<ULONG_PTR>(d.Data), d.Length, reply.data() + sizeof d};
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(d.Window));
    auto sent = std::make_shared<SentMessage>(window, WM_COPYDATA, static_cast<WPARAM>(d.WParam),
                                              reinterpret_cast<LPARAM>(&block));
    sent->SenderProcessId = d.SenderProcessId;
    sent->SenderUserName.assign(d.SenderUserName, strnlen(d.SenderUserName, sizeof d.SenderUserName));
    const LRESULT result = IsWindow(window) ? SendToWindowThread(sent) : 0;
    std::vector<uint8_t> answer;
    hostlink::Append(&answer, hostlink::CopyDataAnswer{d.Token, static_cast<int64_t>(result)});
    HostConnection::GiveBack(connection, connection->Call(Request::WindowAnswer, answer, &reply));
  }
}

}  // namespace

void AnnounceWindow(HWND Window, DWORD Thread, const std::string& Class, const std::string& Title) {
  HostConnection* host = HostConnection::Get();
  if (!host) return;
  std::vector<uint8_t> reply;
  if (!host->Call(Request::WindowAdd,
                  RecordPayload(reinterpret_cast<uintptr_t>(Window), Thread, Class.c_str(), Title.c_str()), &reply) ||
      StatusOf(reply) != 0)
    return;
  static std::once_flag listening;
  std::call_once(listening, [] { std::thread(TakeWhatOthersSend).detach(); });
}

void WithdrawWindow(HWND Window) {
  HostConnection* host = HostConnection::Get();
  if (!host) return;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::WindowRequest{reinterpret_cast<uintptr_t>(Window)});
  host->Call(Request::WindowRemove, payload, &reply);
}

HWND FindOtherProgramsWindow(LPCSTR Class, LPCSTR Title) {
  HostConnection* host = HostConnection::Get();
  if (!host) return nullptr;
  std::vector<uint8_t> reply;
  hostlink::WindowFindReply r = {};
  if (!host->Call(Request::WindowFind, RecordPayload(0, 0, Class, Title), &reply) || reply.size() < sizeof r)
    return nullptr;
  std::memcpy(&r, reply.data(), sizeof r);
  return r.Status == 0 ? reinterpret_cast<HWND>(static_cast<uintptr_t>(r.Window)) : nullptr;
}

LRESULT SendCopyDataToOtherProgram(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(LParam);
  if (Message != WM_COPYDATA) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (!block || (block->cbData && !block->lpData) || block->cbData > hostlink::kMaxData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The answer may be long in coming: the wait has a connection of its own.
  HostConnection* connection = HostConnection::Borrow();
  if (!connection) return 0;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::CopyDataRequest{reinterpret_cast<uintptr_t>(Window), WParam, block->dwData,
                                                       block->cbData});
  hostlink::AppendBytes(&payload, block->lpData, block->cbData);
  const bool served = connection->Call(Request::WindowCopyData, payload, &reply);
  HostConnection::GiveBack(connection, served);
  hostlink::CopyDataReply r = {StatusOf(reply), 0};
  if (served && reply.size() >= sizeof r) std::memcpy(&r, reply.data(), sizeof r);
  if (!served || r.Status != 0) {
    SetLastError(r.Status == 0xC0000008 ? ERROR_INVALID_WINDOW_HANDLE : ErrorOfStatus(r.Status));
    return 0;
  }
  return static_cast<LRESULT>(r.Result);
}

}  // namespace win32
