// The records of windows and message queues: the classes this program registered, its windows,
// and a queue for each thread that uses one.
#pragma once
#include <nt/ke.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/window_tree_api.h"

namespace win32 {

// A message another thread sends: the sender waits for Done.
struct SentMessage {
  SentMessage(HWND W, UINT M, WPARAM Wp, LPARAM Lp) : Window(W), Message(M), WParam(Wp), LParam(Lp) {
    KeInitializeEvent(&Done, NotificationEvent, FALSE);
  }
  HWND Window;
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result = 0;
  KEVENT Done;
  // A message from another program: who sent it, as the host says; 0 for this program.
  uint32_t SenderProcessId = 0;
  std::string SenderUserName;
  // Its sender waits through the host for the answer to this delivery.
  bool AnsweredToHost = false;
  uint32_t HostToken = 0;
  // What lParam points at when the message carries a record (WM_COPYDATA's block and data).
  std::vector<uint8_t> Carried;
  COPYDATASTRUCT Block = {};
};

struct ThreadTimer {
  HWND Window;
  UINT_PTR Id;
  UINT PeriodMs;
  TIMERPROC Proc;
  uint64_t DueMs;  // on the one clock
};

struct MessageQueue {
  explicit MessageQueue(DWORD Thread) : ThreadId(Thread) { KeInitializeEvent(&Arrived, SynchronizationEvent, FALSE); }
  DWORD ThreadId;
  KEVENT Arrived;  // set whenever something is posted or sent to the thread
  // Guarded by the window state's lock.
  std::deque<MSG> Posted;
  std::deque<std::shared_ptr<SentMessage>> Sent;
  std::vector<ThreadTimer> Timers;
  bool QuitPosted = false;
  int QuitCode = 0;
  // What belongs to the thread, not the window.
  HWND Focus = nullptr, Capture = nullptr, Active = nullptr;
};

struct WindowRecord {
  std::string Class, Title;
  WNDPROC Proc = nullptr;
  DWORD ThreadId = 0;
  LONG_PTR UserData = 0;
  // The dialog manager's longs at the non-negative indices 0, 8, 16 (its result, procedure and
  // user value), which the classic dialog class keeps in its extra bytes.
  LONG_PTR DialogLongs[3] = {0, 0, 0};
  DWORD Style = 0, ExStyle = 0;
  HWND Parent = nullptr, Owner = nullptr;
  LONG_PTR Id = 0;            // a child's id (its hMenu at creation)
  RECT Rect = {0, 0, 0, 0};   // in screen coordinates
  std::vector<HWND> Children;  // front first
  bool SessionNotices = false;  // registered for WM_WTSSESSION_CHANGE
};

struct WindowState {
  std::mutex Lock;  // guards all below, and the messages of every queue
  std::map<std::string, WNDCLASSA> Classes;  // by upcased name; the name pointer is not kept
  std::map<std::string, std::string> ClassNames;  // upcased name -> name as registered
  std::map<HWND, WindowRecord> Windows;
  std::vector<HWND> TopLevel;  // front first: the top-most band, then the others
  HWND Foreground = nullptr;
  std::map<DWORD, std::shared_ptr<MessageQueue>> Queues;  // by thread
  uintptr_t LastWindow = 0;
  UINT_PTR LastTimer = 0;
};
WindowState& Windowing();

// The thread's queue, made on first use (with the lock held).
std::shared_ptr<MessageQueue> QueueOfLocked(WindowState& State, DWORD Thread, bool Make);
// Calls the window's procedure; 0 (ERROR_INVALID_WINDOW_HANDLE set) when there is no window.
LRESULT CallProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
// Handles every message other threads sent to this thread's queue.
void HandleSentMessages(MessageQueue& Queue);
// The calling thread's queue, made on first use.
std::shared_ptr<MessageQueue> OwnQueue();
// Waits for Done while handling what is sent to the calling thread, until DueMs on the one
// clock (UINT64_MAX: no limit); false when the time came first.
bool WaitServingSentMessages(PKEVENT Done, uint64_t DueMs);
// Puts the message into the queue of the window's thread without waiting; false (the error set)
// when the window or its thread has gone.
bool QueueSentMessage(const std::shared_ptr<SentMessage>& Sent);
// Has the window's own thread handle the message, and waits for it: at once on this thread,
// else by that thread while this one handles what is sent to it. With a limit (ms on the one
// clock), *TimedOut tells that it came first: the answer is then 0.
LRESULT SendToWindowThread(std::shared_ptr<SentMessage> Sent, uint32_t LimitMs = INFINITE, bool* TimedOut = nullptr);
// Whether a window handle names a window of another program (its process in the upper half).
bool IsOtherProgramsWindow(HWND Window);
HWND MakeWindowHandle(uintptr_t Number);
// The record of a window, with the lock held; null when there is none (the error set).
WindowRecord* RecordLocked(WindowState& State, HWND Window);
// The list a window is kept in for the z-order: its parent's children or the top-level windows.
std::vector<HWND>& SiblingsLocked(WindowState& State, const WindowRecord& Record);
// Puts the window into its sibling list: in front of the others of its band, or behind them all.
void PlaceInZOrderLocked(WindowState& State, HWND Window, bool Front);
// Takes the window out of the tree and of the thread state that names it.
void UnlinkWindowLocked(WindowState& State, HWND Window);
// The calling thread is ending: its windows are destroyed and its queue goes.
void EndThreadWindows();
std::string Upcased(const char* Name);
// Whether the window is the active window of its own thread, with the lock held.
bool IsOwnActiveLocked(WindowState& State, HWND Window);
// The active window Gone of thread Thread was hidden or destroyed: its owner takes the
// activation when it shows and takes input, and a window of no owner hands it to the frontmost
// window of the thread that does, as the classic system hands it on. Hidden from another
// thread, the hand-on happens on the window's own thread.
void ActivateOwnerAfter(HWND Gone, HWND Owner, DWORD Thread);
// Whether the window and every parent of it has WS_VISIBLE, with the lock held.
bool IsVisibleLocked(WindowState& State, HWND Window);
// Moves the window's children (and theirs) with it on the screen.
void ShiftChildrenLocked(WindowState& State, const WindowRecord& Record, LONG Dx, LONG Dy);
// How far the frame and caption the styles ask for reach into the window on each side.
RECT FrameInsets(DWORD Style, DWORD ExStyle);
// The top-left corner of the window's client area on the screen ({0, 0} for none), with the
// lock held: a child's position is given relative to it.
POINT ClientOriginLocked(WindowState& State, HWND Window);

}  // namespace win32
