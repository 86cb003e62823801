#include "other_programs_windows.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host_connection.h"
#include "served_host_call.h"
#include "shared_desktop.h"
#include "status_to_error.h"
#include "window_state.h"
#include "win32/broadcast_api.h"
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

// The message a delivery stands for, with lParam pointing into Bytes where it carries a record;
// false for one this program does not take from another (it is answered 0).
bool MessageOfDelivery(const hostlink::CopyDataDelivery& D, uint8_t* Bytes, COPYDATASTRUCT* Block, UINT* Message,
                       LPARAM* LParam) {
  *Message = D.Message;
  if (D.Message == WM_COPYDATA) {
    *Block = {static_cast<ULONG_PTR>(D.Data), D.Length, Bytes};
    *LParam = reinterpret_cast<LPARAM>(Block);
    return true;
  }
  // The host's device broadcasts carry their volume record; nothing else carries an address.
  if (D.Length) {
    const bool volume = D.SenderProcessId == 0 && D.Message == WM_DEVICECHANGE &&
                        D.Length == sizeof(hostlink::DeviceVolumeRecord);
    *LParam = reinterpret_cast<LPARAM>(Bytes);
    return volume;
  }
  *LParam = static_cast<LPARAM>(D.LParam);
  return D.SenderProcessId == 0 || hostlink::CrossesAsIntegers(D.Message);
}

// Hands one delivery to its window's thread without waiting for it, so that deliveries to this
// program's other threads go on meanwhile: each thread takes what is sent to it one at a time,
// in order, and the answer goes back to the host once its window has handled it.
void Deliver(const hostlink::CopyDataDelivery& D, const uint8_t* Bytes) {
  const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(D.Window));
  const bool posted = D.Flags & hostlink::kDeliveryPosted;
  auto sent = std::make_shared<SentMessage>(window, 0, static_cast<WPARAM>(D.WParam), 0);
  sent->Carried.assign(Bytes, Bytes + D.Length);
  UINT message = 0;
  LPARAM lParam = 0;
  bool taken = MessageOfDelivery(D, sent->Carried.data(), &sent->Block, &message, &lParam) && IsWindow(window);
  if (taken && message == WM_WTSSESSION_CHANGE && !WantsSessionNotices(window)) taken = false;
  if (posted) {
    // The host's word that another program's window came forward; any other posted message
    // outlives this delivery, so it may carry no record.
    if (taken && D.SenderProcessId == 0 && message == WM_ACTIVATE)
      ForegroundTakenByOtherProgram(window, reinterpret_cast<HWND>(lParam));
    else if (taken && !D.Length)
      PostMessageA(window, message, sent->WParam, lParam);
    return;
  }
  sent->Message = message;
  sent->LParam = lParam;
  sent->SenderProcessId = D.SenderProcessId;
  sent->SenderUserName.assign(D.SenderUserName, strnlen(D.SenderUserName, sizeof D.SenderUserName));
  sent->AnsweredToHost = true;
  sent->HostToken = D.Token;
  if (!taken || !QueueSentMessage(sent)) AnswerOtherProgram(D.Token, 0);
}

// Takes what other programs and the host send to this one's windows for as long as the host
// serves, and hands each to its window's thread. The thread never waits on the one clock, so
// that it does not count as running while it waits for the host.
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
    HostConnection::GiveBack(connection, true);
    std::memcpy(&d, reply.data(), sizeof d);
    if (d.Status != 0 || reply.size() != sizeof d + d.Length) {
      if (d.Status == kStatusCancelled) return;  // the host stops
      continue;
    }
    Deliver(d, reply.data() + sizeof d);
  }
}

// Asks the host on a connection of its own, since the answer may be long in coming; false
// when no host answers.
bool CallOnOwnConnection(Request What, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply) {
  HostConnection* connection = HostConnection::Borrow();
  if (!connection) return false;
  const bool served = connection->Call(What, Payload, Reply);
  HostConnection::GiveBack(connection, served);
  return served;
}

// The error a failed message to another program's window leaves.
void SetMessageError(uint32_t Status) {
  SetLastError(Status == 0xC0000008 ? ERROR_INVALID_WINDOW_HANDLE : ErrorOfStatus(Status));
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

HWND FindDesktopWindow(LPCSTR Class, LPCSTR Title) {
  HostConnection* host = HostConnection::Get();
  if (!host) return nullptr;
  std::vector<uint8_t> reply;
  hostlink::WindowFindReply r = {};
  if (!host->Call(Request::WindowFind, RecordPayload(0, 0, Class, Title), &reply) || reply.size() < sizeof r)
    return nullptr;
  std::memcpy(&r, reply.data(), sizeof r);
  return r.Status == 0 ? reinterpret_cast<HWND>(static_cast<uintptr_t>(r.Window)) : nullptr;
}

bool SendCopyDataToOtherProgram(HWND Window, WPARAM WParam, LPARAM LParam, uint32_t LimitMs, LRESULT* Result) {
  const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(LParam);
  if (!block || (block->cbData && !block->lpData) || block->cbData > hostlink::kMaxData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::CopyDataRequest{reinterpret_cast<uintptr_t>(Window), WParam, block->dwData,
                                                       block->cbData});
  hostlink::AppendBytes(&payload, block->lpData, block->cbData);
  const bool served = CallServingSentMessages(Request::WindowCopyData, payload, &reply, LimitMs);
  if (!served && GetLastError() == ERROR_TIMEOUT) return false;
  hostlink::CopyDataReply r = {StatusOf(reply), 0};
  if (served && reply.size() >= sizeof r) std::memcpy(&r, reply.data(), sizeof r);
  if (!served || r.Status != 0) {
    SetMessageError(r.Status);
    return false;
  }
  *Result = static_cast<LRESULT>(r.Result);
  return true;
}

void AnswerOtherProgram(uint32_t Token, LRESULT Result) {
  std::vector<uint8_t> answer, reply;
  hostlink::Append(&answer, hostlink::CopyDataAnswer{Token, static_cast<int64_t>(Result)});
  CallOnOwnConnection(Request::WindowAnswer, answer, &reply);
}

bool MessageToOtherProgram(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam, bool Post, uint32_t LimitMs,
                           LRESULT* Result) {
  // An address means nothing in another program.
  if (!hostlink::CrossesAsIntegers(Message)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::WindowMessageRequest{reinterpret_cast<uintptr_t>(Window), Message,
                                                            Post ? hostlink::kDeliveryPosted : 0u,
                                                            static_cast<uint64_t>(WParam), static_cast<uint64_t>(LParam)});
  const bool served = Post ? CallOnOwnConnection(Request::WindowMessage, payload, &reply)
                           : CallServingSentMessages(Request::WindowMessage, payload, &reply, LimitMs);
  if (!served && GetLastError() == ERROR_TIMEOUT) return false;
  hostlink::CopyDataReply r = {StatusOf(reply), 0};
  if (served && reply.size() >= sizeof r) std::memcpy(&r, reply.data(), sizeof r);
  if (!served || r.Status != 0) {
    SetMessageError(r.Status);
    return false;
  }
  *Result = static_cast<LRESULT>(r.Result);
  return true;
}

bool OtherProgramsWindowOwner(HWND Window, DWORD* Thread, DWORD* Process) {
  HostConnection* host = HostConnection::Get();
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::WindowRequest{reinterpret_cast<uintptr_t>(Window)});
  hostlink::WindowFindReply r = {};
  if (!host || !host->Call(Request::WindowQuery, payload, &reply) || reply.size() < sizeof r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::memcpy(&r, reply.data(), sizeof r);
  if (r.Status != 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *Thread = r.ThreadId;
  *Process = r.ProcessId;
  return true;
}

bool BroadcastToOtherPrograms(UINT Message, WPARAM WParam, LPARAM LParam, bool Query, bool Post, bool* Denied) {
  *Denied = false;
  if (!hostlink::CrossesAsIntegers(Message)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  // Without a host this program is the whole desktop.
  if (!HostConnection::Get()) return true;
  std::vector<uint8_t> payload, reply;
  const uint32_t flags = Post ? hostlink::kBroadcastPost : Query ? hostlink::kBroadcastQuery : 0u;
  hostlink::Append(&payload, hostlink::WindowBroadcastRequest{Message, flags, static_cast<uint64_t>(WParam),
                                                              static_cast<uint64_t>(LParam)});
  const bool served = Post ? CallOnOwnConnection(Request::WindowBroadcast, payload, &reply)
                           : CallServingSentMessages(Request::WindowBroadcast, payload, &reply, INFINITE);
  hostlink::WindowBroadcastReply r = {StatusOf(reply), 0, 0};
  if (served && reply.size() >= sizeof r) std::memcpy(&r, reply.data(), sizeof r);
  if (!served || r.Status != 0) {
    SetMessageError(r.Status);
    return false;
  }
  *Denied = r.Denied != 0;
  return true;
}

}  // namespace win32
