// Messages: posted ones wait in the receiving thread's queue; a sent one is handled at once on
// the window's own thread, or by that thread the next time it looks at its queue while the
// sender handles what is sent to it meanwhile. Waits follow the one clock, as do timers.
#include <nt/clock.h>

#include <algorithm>
#include <cstring>

#include "drawing_layer_hooks.h"
#include "other_programs_windows.h"
#include "window_state.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

namespace win32 {

namespace {

// The message from another thread this thread handles now (the innermost one).
thread_local const SentMessage* tHandling = nullptr;

constexpr LONGLONG kUnitsPerMs = 10000;  // kernel time-outs count 100 ns

// The sender learns the answer: a thread of this program by Done, another program through the host.
void FinishSent(SentMessage& Sent, LRESULT Result) {
  Sent.Result = Result;
  KeSetEvent(&Sent.Done, 0, FALSE);
  if (Sent.AnsweredToHost) AnswerOtherProgram(Sent.HostToken, Result);
}

}  // namespace

std::shared_ptr<MessageQueue> OwnQueue() {
  WindowState& state = Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  return QueueOfLocked(state, GetCurrentThreadId(), true);
}

bool WaitServingSentMessages(PKEVENT Done, uint64_t DueMs) {
  std::shared_ptr<MessageQueue> own = OwnQueue();
  for (;;) {
    LARGE_INTEGER timeout;
    PLARGE_INTEGER limit = nullptr;
    if (DueMs != UINT64_MAX) {
      const uint64_t now = NtClockNowMs();
      timeout.QuadPart = -static_cast<LONGLONG>(DueMs > now ? DueMs - now : 0) * kUnitsPerMs;
      limit = &timeout;
    }
    PVOID objects[] = {Done, &own->Arrived};
    const NTSTATUS s = KeWaitForMultipleObjects(2, objects, WaitAny, UserRequest, UserMode, FALSE, limit, nullptr);
    if (s == STATUS_WAIT_0) return true;
    if (s == STATUS_TIMEOUT) return KeReadStateEvent(Done) != 0;
    // A wake for a posted message is not lost: GetMessageA looks at the queue before it waits.
    HandleSentMessages(*own);
  }
}

void HandleSentMessages(MessageQueue& Queue) {
  WindowState& state = Windowing();
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard<std::mutex> g(state.Lock);
      if (Queue.Sent.empty()) return;
      sent = Queue.Sent.front();
      Queue.Sent.pop_front();
    }
    const SentMessage* outer = tHandling;
    tHandling = sent.get();
    const LRESULT result = CallProcedure(sent->Window, sent->Message, sent->WParam, sent->LParam);
    tHandling = outer;
    FinishSent(*sent, result);
  }
}

}  // namespace win32

namespace {

using win32::MessageQueue;
using win32::WindowState;

using win32::OwnQueue;

// Thread messages only, as a filter.
const HWND kThreadMessages = reinterpret_cast<HWND>(intptr_t(-1));

bool Post(DWORD Thread, const MSG& Message) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  auto queue = win32::QueueOfLocked(state, Thread, false);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  queue->Posted.push_back(Message);
  KeSetEvent(&queue->Arrived, 0, FALSE);
  return true;
}

bool Matches(HWND Window, UINT Message, HWND Filter, UINT Min, UINT Max) {
  if (Filter == kThreadMessages ? Window != nullptr : (Filter && Filter != Window)) return false;
  return (Min == 0 && Max == 0) || (Message >= Min && Message <= Max);
}

MSG MessageOf(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  return {Window, Message, WParam, LParam, GetTickCount(), {0, 0}};
}

// The next message for the filter, after the sent ones are handled: posted ones first, then
// WM_QUIT, then a due timer's WM_TIMER. Waits (Wait) until there is one.
bool NextMessage(MSG* Out, HWND Filter, UINT Min, UINT Max, bool Remove, bool Wait) {
  std::shared_ptr<MessageQueue> queue = OwnQueue();
  WindowState& state = win32::Windowing();
  for (;;) {
    win32::HandleSentMessages(*queue);
    uint64_t nextDue = UINT64_MAX;
    {
      std::lock_guard<std::mutex> g(state.Lock);
      auto posted = std::find_if(queue->Posted.begin(), queue->Posted.end(),
                                 [&](const MSG& m) { return Matches(m.hwnd, m.message, Filter, Min, Max); });
      if (posted != queue->Posted.end()) {
        *Out = *posted;
        if (Remove) queue->Posted.erase(posted);
        return true;
      }
      if (queue->QuitPosted) {
        *Out = MessageOf(nullptr, WM_QUIT, static_cast<WPARAM>(queue->QuitCode), 0);
        if (Remove) queue->QuitPosted = false;
        return true;
      }
    }
    // A window to paint comes after what was posted: WM_PAINT stays until the window is
    // validated, so it is never taken out of a queue.
    if (const WIN32_DRAWING_LAYER* layer = win32::DrawingLayer(); layer && Matches(Filter, WM_PAINT, Filter, Min, Max)) {
      if (HWND toPaint = layer->NextWindowToPaint(queue->ThreadId, Filter == kThreadMessages ? nullptr : Filter)) {
        *Out = MessageOf(toPaint, WM_PAINT, 0, 0);
        return true;
      }
    }
    {
      std::lock_guard<std::mutex> g(state.Lock);
      const uint64_t now = NtClockNowMs();
      for (win32::ThreadTimer& t : queue->Timers) {
        if (!Matches(t.Window, WM_TIMER, Filter, Min, Max)) continue;
        if (t.DueMs <= now) {
          *Out = MessageOf(t.Window, WM_TIMER, t.Id, reinterpret_cast<LPARAM>(t.Proc));
          if (Remove) t.DueMs = now + t.PeriodMs;
          return true;
        }
        nextDue = std::min(nextDue, t.DueMs);
      }
    }
    if (!Wait) return false;
    LARGE_INTEGER timeout;
    PLARGE_INTEGER limit = nullptr;
    if (nextDue != UINT64_MAX) {
      const uint64_t now = NtClockNowMs();
      timeout.QuadPart = -static_cast<LONGLONG>(nextDue > now ? nextDue - now : 0) * win32::kUnitsPerMs;
      limit = &timeout;
    }
    KeWaitForSingleObject(&queue->Arrived, UserRequest, UserMode, FALSE, limit);
  }
}

}  // namespace

void win32::EndThreadWindows() {
  const DWORD self = GetCurrentThreadId();
  std::vector<HWND> own;
  WindowState& state = win32::Windowing();
  {
    std::lock_guard<std::mutex> g(state.Lock);
    for (const auto& [window, record] : state.Windows)
      if (record.ThreadId == self) own.push_back(window);
  }
  for (HWND window : own) DestroyWindow(window);
  std::shared_ptr<MessageQueue> queue;
  {
    std::lock_guard<std::mutex> g(state.Lock);
    auto it = state.Queues.find(self);
    if (it == state.Queues.end()) return;
    queue = it->second;
    state.Queues.erase(it);
  }
  // Whoever still waits for this thread to handle a message is let go, with 0.
  for (const auto& sent : queue->Sent) win32::FinishSent(*sent, 0);
}

WINBASEAPI BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return Post(GetCurrentThreadId(), MessageOf(nullptr, Msg, wParam, lParam));
  LRESULT ignored = 0;
  if (win32::IsOtherProgramsWindow(hWnd))
    return win32::MessageToOtherProgram(hWnd, Msg, wParam, lParam, true, INFINITE, &ignored);
  const DWORD thread = GetWindowThreadProcessId(hWnd, nullptr);
  return thread && Post(thread, MessageOf(hWnd, Msg, wParam, lParam));
}

WINBASEAPI BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return Post(idThread, MessageOf(nullptr, Msg, wParam, lParam));
}

WINBASEAPI VOID PostQuitMessage(int nExitCode) {
  std::shared_ptr<MessageQueue> queue = OwnQueue();
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  queue->QuitPosted = true;
  queue->QuitCode = nExitCode;
  KeSetEvent(&queue->Arrived, 0, FALSE);
}

bool win32::QueueSentMessage(const std::shared_ptr<SentMessage>& Sent) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  // The window's thread may have ended since: its windows went first, then its queue.
  auto window = state.Windows.find(Sent->Window);
  auto target = window == state.Windows.end() ? nullptr : win32::QueueOfLocked(state, window->second.ThreadId, false);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  target->Sent.push_back(Sent);
  KeSetEvent(&target->Arrived, 0, FALSE);
  return true;
}

LRESULT win32::SendToWindowThread(std::shared_ptr<SentMessage> Sent, uint32_t LimitMs, bool* TimedOut) {
  if (TimedOut) *TimedOut = false;
  const DWORD thread = GetWindowThreadProcessId(Sent->Window, nullptr);
  if (!thread) return 0;
  if (thread == GetCurrentThreadId())
    return win32::CallProcedure(Sent->Window, Sent->Message, Sent->WParam, Sent->LParam);
  const uint64_t due = LimitMs == INFINITE ? UINT64_MAX : NtClockNowMs() + LimitMs;
  if (!QueueSentMessage(Sent)) return 0;
  // While the other thread handles it, what is sent to this one is handled here, so that two
  // threads sending to each other both go on.
  if (WaitServingSentMessages(&Sent->Done, due)) return Sent->Result;
  // Still queued there: its answer, when it comes, goes to nobody.
  if (TimedOut) *TimedOut = true;
  SetLastError(ERROR_TIMEOUT);
  return 0;
}

WINBASEAPI LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  SendMessageTimeoutA(hWnd, Msg, wParam, lParam, SMTO_NORMAL, INFINITE, reinterpret_cast<PDWORD_PTR>(&result));
  return result;
}

WINBASEAPI LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT uTimeout,
                                       PDWORD_PTR lpdwResult) {
  LRESULT result = 0;
  bool delivered = false;
  if (win32::IsOtherProgramsWindow(hWnd)) {
    delivered = Msg == WM_COPYDATA ? win32::SendCopyDataToOtherProgram(hWnd, wParam, lParam, uTimeout, &result)
                                   : win32::MessageToOtherProgram(hWnd, Msg, wParam, lParam, false, uTimeout, &result);
  } else if (IsWindow(hWnd)) {
    bool timedOut = false;
    result = win32::SendToWindowThread(std::make_shared<win32::SentMessage>(hWnd, Msg, wParam, lParam), uTimeout,
                                       &timedOut);
    delivered = !timedOut;
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  }
  if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(result);
  return delivered ? TRUE : FALSE;
}

WINBASEAPI BOOL GetCopyDataSender(LPDWORD lpProcessId, LPSTR lpUserName, DWORD nSize) {
  const win32::SentMessage* sent = win32::tHandling;
  if (!sent || !sent->SenderProcessId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpProcessId) *lpProcessId = sent->SenderProcessId;
  if (lpUserName && nSize) {
    const size_t n = std::min<size_t>(sent->SenderUserName.size(), nSize - 1);
    std::memcpy(lpUserName, sent->SenderUserName.data(), n);
    lpUserName[n] = '\0';
  }
  return TRUE;
}

WINBASEAPI BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  NextMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
  return lpMsg->message != WM_QUIT;
}

WINBASEAPI BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return NextMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg & PM_REMOVE, false);
}

WINBASEAPI BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard, so nothing to translate

WINBASEAPI LRESULT DispatchMessageA(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, lpMsg->time);
    return 0;
  }
  if (!lpMsg->hwnd) return 0;
  return win32::CallProcedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

WINBASEAPI UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  if (hWnd && !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::shared_ptr<MessageQueue> queue = OwnQueue();
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  // A timer without a window gets an id of its own.
  const UINT_PTR id = hWnd ? nIDEvent : ++state.LastTimer;
  std::erase_if(queue->Timers, [&](const win32::ThreadTimer& t) { return t.Window == hWnd && t.Id == id; });
  queue->Timers.push_back({hWnd, id, uElapse, lpTimerFunc, NtClockNowMs() + uElapse});
  KeSetEvent(&queue->Arrived, 0, FALSE);  // a waiting GetMessageA takes the new deadline
  return id;
}

WINBASEAPI BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  std::shared_ptr<MessageQueue> queue = OwnQueue();
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const size_t removed =
      std::erase_if(queue->Timers, [&](const win32::ThreadTimer& t) { return t.Window == hWnd && t.Id == uIDEvent; });
  return removed != 0;
}
