// Window classes and windows of this program, all headless.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "drawing_layer_hooks.h"
#include "other_programs_windows.h"
#include "shared_desktop.h"
#include "window_snapshot.h"
#include "window_state.h"
#include "win32/broadcast_api.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

namespace win32 {
namespace {

// Window handles are never 0 and never look like the special handles (small negative values).
constexpr uintptr_t kFirstWindow = 0x10000, kWindowStep = 2;
// Process 0x1234 and window number 1 give the handle 0x123400010002: the process above bit 32,
// then 0x10000 + 1 * 2.
constexpr unsigned kProcessShift = 32;
constexpr uint64_t kSpecialHandles = 0xFFFFFFFF;

}  // namespace

// Makes the key under which classes are stored and compared, so their names ignore case. A null
// name becomes an empty string. The cast to unsigned char matters because toupper is undefined for
// negative values other than EOF.
std::string Upcased(const char* Name) {
  std::string s(Name ? Name : "");
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The caller must hold the state's lock. With Make false, a thread that has no queue gets null and
// none is created.
std::shared_ptr<MessageQueue> QueueOfLocked(WindowState& State, DWORD Thread, bool Make) {
  auto it = State.Queues.find(Thread);
  if (it != State.Queues.end()) return it->second;
  if (!Make) return nullptr;
  auto queue = std::make_shared<MessageQueue>(Thread);
  State.Queues[Thread] = queue;
  return queue;
}

HWND MakeWindowHandle(uintptr_t Number) {
  uint64_t value = kFirstWindow + Number * kWindowStep;
  // The program's process in the upper half keeps handles apart across the machine's programs.
  if (sizeof(uintptr_t) == sizeof(uint64_t)) value |= uint64_t(getpid()) << kProcessShift;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

// A handle with an empty upper half, as every handle has where pointers are 32 bits wide, never
// counts as another program's.
bool IsOtherProgramsWindow(HWND Window) {
  const uint64_t process = uint64_t(reinterpret_cast<uintptr_t>(Window)) >> kProcessShift;
  // The special handles are small negative numbers: all ones in the upper half.
  return process != 0 && process != kSpecialHandles && process != uint64_t(getpid());
}

// Looks the procedure up under the lock but calls it without, because a window procedure may call
// back into functions that take the same lock, and a std::mutex cannot be taken twice by one
// thread.
LRESULT CallProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  WNDPROC proc = nullptr;
  {
    WindowState& state = Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    auto it = state.Windows.find(Window);
    if (it != state.Windows.end()) proc = it->second.Proc;
  }
  if (!proc) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT snapshot = 0;
  // A snapshot request is answered here and does not reach the window's own procedure.
  if (TakeWindowSnapshot(Window, Message, WParam, &snapshot)) return snapshot;
  return proc(Window, Message, WParam, LParam);
}

}  // namespace win32

namespace {

using win32::WindowState;

// The window's record, copied (the lock held for the look-up only); false when there is none.
bool RecordOf(HWND Window, win32::WindowRecord* Out) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Windows.find(Window);
  if (it == state.Windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *Out = it->second;
  return true;
}

}  // namespace

// A procedure and a non-empty name are required. Names that differ only in case are the same
// class, so "Edit" is refused after "EDIT".
WINBASEAPI ATOM RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName || !*lpWndClass->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const std::string key = win32::Upcased(lpWndClass->lpszClassName);
  if (state.Classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  state.Classes[key] = *lpWndClass;
  // The copied structure still points at the caller's name, so the registered spelling is kept in
  // a string of its own.
  state.ClassNames[key] = lpWndClass->lpszClassName;
  // An atom of its own for each class; the numbers of registered classes start at 0xC000.
  return static_cast<ATOM>(0xC000 + state.Classes.size());
}

WINBASEAPI BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const std::string key = win32::Upcased(lpClassName);
  // Windows hold their class by name, so a class stays registered while one of them still uses it.
  for (const auto& [window, record] : state.Windows) {
    if (win32::Upcased(record.Class.c_str()) != key) continue;
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // A null name ends here too: it becomes the empty key, which RegisterClassA never stores.
  if (!state.Classes.erase(key)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  state.ClassNames.erase(key);
  return TRUE;
}

// Records and links the window under the lock, then releases it to ask the procedure, and only an
// accepted window is shown to the drawing layer and the desktop. The handle must be in the table
// before the first message, since CallProcedure finds the procedure there.
WINBASEAPI HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                                int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                LPVOID lpParam) {
  // A default X discards the given Y as well, and a default width discards the height.
  if (X == CW_USEDEFAULT) X = Y = 0;
  if (nWidth == CW_USEDEFAULT) nWidth = nHeight = 0;
  const bool child = dwStyle & WS_CHILD;
  HWND window = nullptr;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    auto cls = state.Classes.find(win32::Upcased(lpClassName));
    if (cls == state.Classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // A message-only window, or one whose parent is the desktop, is a top-level window.
    if (hWndParent == HWND_MESSAGE || hWndParent == GetDesktopWindow()) hWndParent = nullptr;
    const win32::WindowRecord* parent = hWndParent ? win32::RecordLocked(state, hWndParent) : nullptr;
    if (hWndParent && !parent) return nullptr;
    if (child && !parent) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    // The counter moves under the lock, so two threads creating windows at once get different
    // handles.
    window = win32::MakeWindowHandle(++state.LastWindow);
    win32::WindowRecord record;
    // The spelling used at registration, not the one passed in this call.
    record.Class = state.ClassNames[cls->first];
    record.Title = lpWindowName ? lpWindowName : "";
    record.Proc = cls->second.lpfnWndProc;
    record.ThreadId = GetCurrentThreadId();
    record.Style = dwStyle;
    // A child does not keep the topmost style.
    record.ExStyle = child ? dwExStyle & ~DWORD(WS_EX_TOPMOST) : dwExStyle;
    // A child is placed in its parent; a top-level window's owner is the top-level window of
    // the one given.
    POINT origin = {0, 0};
    // For a child, hMenu carries its identifier, and its position counts from the parent's client
    // area.
    if (child) {
      record.Parent = hWndParent;
      record.Id = reinterpret_cast<LONG_PTR>(hMenu);
      origin = win32::ClientOriginLocked(state, hWndParent);
    } else if (parent) {
      // Climbs from the given window until one has no parent, so an owner is not itself a child.
      HWND owner = hWndParent;
      while (state.Windows.at(owner).Parent) owner = state.Windows.at(owner).Parent;
      record.Owner = owner;
    }
    // Stored in screen coordinates. A parent's client origin of (100, 50) with X 10, Y 20 and size
    // 30 by 40 gives (110, 70, 140, 110). Negative sizes count as 0.
    record.Rect = {origin.x + X, origin.y + Y, origin.x + X + std::max(nWidth, 0), origin.y + Y + std::max(nHeight, 0)};
    state.Windows[window] = record;
    win32::PlaceInZOrderLocked(state, window, true);
    // Makes the thread's queue now, so that later look-ups with Make false find it.
    win32::QueueOfLocked(state, GetCurrentThreadId(), true);
  }
  // The values follow the structure's own field order, with height before width and Y before X.
  // Position, size and parent are the adjusted ones from above.
  CREATESTRUCTA create = {lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X,
                          static_cast<LONG>(dwStyle), lpWindowName, lpClassName, dwExStyle};
  const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  // WM_NCCREATE refuses with 0 and WM_CREATE with -1; after a refusal of the first the second is
  // not sent.
  if (!win32::CallProcedure(window, WM_NCCREATE, 0, createParam) ||
      win32::CallProcedure(window, WM_CREATE, 0, createParam) == -1) {
    // Destroyed before the error is set, since the calls made on the way down can change the last
    // error.
    DestroyWindow(window);
    SetLastError(ERROR_GEN_FAILURE);  // the procedure refused the window
    return nullptr;
  }
  if (const WIN32_DRAWING_LAYER* layer = win32::DrawingLayer(); layer && (dwStyle & WS_VISIBLE))
    layer->WindowChanged(window, nullptr);
  // Other programs see the desktop's windows only.
  if (!child) {
    win32::AnnounceWindow(window, GetCurrentThreadId(), lpClassName, lpWindowName ? lpWindowName : "");
    win32::PlaceOnDesktop(window, hostlink::DesktopPlace::Front, nullptr);
  }
  return window;
}

namespace {

// Destroys a window that exists: the windows it owns first, then it is told, then its
// children go, then it is told last and leaves the tree.
void DestroyTree(HWND Window) {
  // Handles are gathered under the lock and acted on after it is released, because every step
  // calls window procedures, which may take the lock or change the table.
  std::vector<HWND> owned, children;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    for (const auto& [w, r] : state.Windows)
      if (r.Owner == Window) owned.push_back(w);
  }
  for (HWND w : owned) DestroyTree(w);
  win32::CallProcedure(Window, WM_DESTROY, 0, 0);
  {
    // The children are read only after WM_DESTROY, as the procedure may have added or destroyed
    // some while handling it.
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    if (const win32::WindowRecord* r = win32::RecordLocked(state, Window)) children = r->Children;
  }
  // Destroying one child can take a sibling with it, so each is checked again before its turn.
  for (HWND w : children)
    if (IsWindow(w)) DestroyTree(w);
  win32::CallProcedure(Window, WM_NCDESTROY, 0, 0);
  win32::WindowRecord record;
  bool topLevel = false, wasVisible = false, wasActive = false;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    const win32::WindowRecord* r = win32::RecordLocked(state, Window);
    // A procedure may have destroyed this very window while handling its messages; then the work
    // is already done.
    if (!r) return;
    // Copied because the steps after the unlinking still need the owner, parent, thread and
    // rectangle.
    record = *r;
    topLevel = !r->Parent;
    // Visibility and activation have to be read before the unlinking, while the window and its
    // parents can still be looked up. A window counts as visible only if its parent shows as well.
    wasVisible = (r->Style & WS_VISIBLE) && (!r->Parent || IsVisibleLocked(state, r->Parent));
    wasActive = win32::IsOwnActiveLocked(state, Window);
    win32::UnlinkWindowLocked(state, Window);
    // What was posted to it, and its timers, go with it.
    if (auto queue = win32::QueueOfLocked(state, record.ThreadId, false)) {
      // Otherwise the thread could still be handed messages and timers for a window that no longer
      // exists.
      std::erase_if(queue->Posted, [&](const MSG& m) { return m.hwnd == Window; });
      std::erase_if(queue->Timers, [&](const win32::ThreadTimer& t) { return t.Window == Window; });
    }
  }
  // Only top-level windows were announced to the desktop, so only they are withdrawn.
  if (topLevel) win32::WithdrawWindow(Window);
  if (const WIN32_DRAWING_LAYER* layer = win32::DrawingLayer())
    layer->WindowGone(Window, record.Parent, &record.Rect, wasVisible);
  // Comes last and outside the lock: ActivateOwnerAfter takes the lock itself, and the window must
  // already be gone when a successor is chosen.
  if (wasActive) win32::ActivateOwnerAfter(Window, record.Owner, record.ThreadId);
}

}  // namespace

// Only the thread that created the window may destroy it, so its messages run on that thread.
WINBASEAPI BOOL DestroyWindow(HWND hWnd) {
  win32::WindowRecord record;
  if (!RecordOf(hWnd, &record)) return FALSE;
  if (record.ThreadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DestroyTree(hWnd);
  return TRUE;
}

WINBASEAPI BOOL IsWindow(HWND hWnd) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  return state.Windows.count(hWnd) != 0;
}

WINBASEAPI HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  // The desktop's order first, whichever program made the window.
  if (HWND found = win32::FindDesktopWindow(lpClassName, lpWindowName)) return found;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    // Covers this program's windows that the desktop search did not give. A null class or title
    // matches anything, and both comparisons ignore case.
    for (const auto& [window, record] : state.Windows) {
      if (record.Parent) continue;  // only top-level windows are found
      if (lpClassName && strcasecmp(lpClassName, record.Class.c_str()) != 0) continue;
      if (lpWindowName && strcasecmp(lpWindowName, record.Title.c_str()) != 0) continue;
      return window;
    }
  }
  return nullptr;
}

// Another program's window is told by its handle and has no record here, so its owner is looked up
// separately. On failure the answer is 0 and the caller's process id is left untouched.
WINBASEAPI DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  if (win32::IsOtherProgramsWindow(hWnd)) {
    DWORD thread = 0, process = 0;
    if (!win32::OtherProgramsWindowOwner(hWnd, &thread, &process)) return 0;
    if (lpdwProcessId) *lpdwProcessId = process;
    return thread;
  }
  win32::WindowRecord record;
  if (!RecordOf(hWnd, &record)) return 0;
  if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
  return record.ThreadId;
}

namespace {

// The field of the record a window long names; null for an index that names none.
LONG_PTR* LongFieldOf(win32::WindowRecord& Record, int Index, LONG_PTR* Scratch) {
  switch (Index) {
    case GWLP_USERDATA: return &Record.UserData;
    case GWLP_ID: return &Record.Id;
    // The procedure, styles and parent are not stored as LONG_PTR, so a converted copy is answered
    // in Scratch. Writing to it does not change the record, which is why SetWindowLongPtrA handles
    // these indexes itself.
    case GWLP_WNDPROC: *Scratch = reinterpret_cast<LONG_PTR>(Record.Proc); return Scratch;
    // Going through LONG extends the sign: a style of 0x80000000 reads as 0xFFFFFFFF80000000 where
    // LONG_PTR has 64 bits.
    case GWL_STYLE: *Scratch = static_cast<LONG>(Record.Style); return Scratch;
    case GWL_EXSTYLE: *Scratch = static_cast<LONG>(Record.ExStyle); return Scratch;
    case GWLP_HWNDPARENT:
      *Scratch = reinterpret_cast<LONG_PTR>(Record.Parent ? Record.Parent : Record.Owner);
      return Scratch;
    default:
      // Three slots addressed by byte offset: with 8-byte values 0, 8 and 16 are valid, while 4
      // and 24 are refused.
      if (Index >= 0 && Index % int(sizeof(LONG_PTR)) == 0 && Index / int(sizeof(LONG_PTR)) < 3)
        return &Record.DialogLongs[Index / sizeof(LONG_PTR)];
      return nullptr;
  }
}

}  // namespace

WINBASEAPI LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex) {
  win32::WindowRecord record;
  if (!RecordOf(hWnd, &record)) return 0;
  LONG_PTR scratch = 0;
  // Points into the local copy of the record or at scratch, so it can be read without the lock.
  const LONG_PTR* field = LongFieldOf(record, nIndex, &scratch);
  if (!field) SetLastError(ERROR_INVALID_INDEX);
  return field ? *field : 0;
}

WINBASEAPI LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  win32::WindowRecord* record = win32::RecordLocked(state, hWnd);
  if (!record) return 0;
  LONG_PTR scratch = 0;
  LONG_PTR* field = LongFieldOf(*record, nIndex, &scratch);
  if (!field) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // Read before the switch, because the field may be the very storage that is about to be
  // overwritten.
  const LONG_PTR previous = *field;
  switch (nIndex) {
    // Subclassing: the new procedure gets the window's messages from now on.
    case GWLP_WNDPROC:
      // A null procedure is ignored, so the window always keeps one that can be called.
      if (dwNewLong) record->Proc = reinterpret_cast<WNDPROC>(dwNewLong);
      break;
    case GWL_STYLE: record->Style = static_cast<DWORD>(dwNewLong); break;
    case GWL_EXSTYLE: record->ExStyle = static_cast<DWORD>(dwNewLong); break;
    case GWLP_HWNDPARENT:
      // Changes the owner of a top-level window only; a child's parent is not changed this way.
      if (!record->Parent) record->Owner = reinterpret_cast<HWND>(dwNewLong);
      break;
    // Only user data, the identifier and the three slots get here, and for those the pointer leads
    // into the record itself.
    default: *field = dwNewLong; break;
  }
  return previous;
}

// Keeps the low 32 bits only, so pointer-sized values need the Ptr form where pointers are wider.
WINBASEAPI LONG GetWindowLongA(HWND hWnd, int nIndex) { return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex)); }

WINBASEAPI LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
  return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, dwNewLong));
}

// Calls the given procedure directly. Looking it up by window would find the subclassing procedure
// again, and one that passes messages on through here would call itself without end.
WINBASEAPI LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

namespace {

// Copies text into a caller's buffer of Size bytes, cut to fit; answers the length copied.
int CopyOut(const std::string& Text, LPSTR Buffer, int Size) {
  if (!Buffer || Size <= 0) return 0;
  // One byte is kept for the terminator: "Window" into 5 bytes gives "Wind" and answers 4.
  const size_t n = std::min(Text.size(), size_t(Size - 1));
  Text.copy(Buffer, n);
  Buffer[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

WINBASEAPI int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  win32::WindowRecord record;
  return RecordOf(hWnd, &record) ? CopyOut(record.Class, lpClassName, nMaxCount) : 0;
}

// Taken straight from the record; the window is sent no message for it.
WINBASEAPI int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  win32::WindowRecord record;
  return RecordOf(hWnd, &record) ? CopyOut(record.Title, lpString, nMaxCount) : 0;
}

WINBASEAPI int GetWindowTextLengthA(HWND hWnd) {
  win32::WindowRecord record;
  return RecordOf(hWnd, &record) ? static_cast<int>(record.Title.size()) : 0;
}

WINBASEAPI BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  bool told = false;
  DWORD thread = 0;
  std::string cls;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    win32::WindowRecord* record = win32::RecordLocked(state, hWnd);
    if (!record) return FALSE;
    record->Title = lpString ? lpString : "";
    // Copied out under the lock, since the record may not be used once it is released.
    told = !record->Parent;
    thread = record->ThreadId;
    cls = record->Class;
  }
  // Other programs find a top-level window by its new title.
  if (told) win32::AnnounceWindow(hWnd, thread, cls, lpString ? lpString : "");
  // Sent after the title is stored and the lock released, so a handler that asks for the text gets
  // the new one without blocking.
  SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString));
  return TRUE;
}

WINBASEAPI ULONG_PTR GetClassLongPtrA(HWND hWnd, int nIndex) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const win32::WindowRecord* record = win32::RecordLocked(state, hWnd);
  if (!record) return 0;
  // The record keeps the registered spelling, so it has to be upcased again to serve as the key.
  auto cls = state.Classes.find(win32::Upcased(record->Class.c_str()));
  if (cls == state.Classes.end()) return 0;
  switch (nIndex) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(cls->second.hbrBackground);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(cls->second.hCursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(cls->second.hIcon);
    case GCL_STYLE: return cls->second.style;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

WINBASEAPI LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  LRESULT drawn = 0;
  // The drawing layer comes first, and a message it answers does not reach the defaults below.
  if (const WIN32_DRAWING_LAYER* layer = win32::DrawingLayer())
    if (layer->DefaultMessage(hWnd, Msg, wParam, lParam, &drawn)) return drawn;
  switch (Msg) {
    // CreateWindowExA takes 0 as a refusal, so a procedure that passes this message on needs TRUE
    // here. WM_CREATE can fall to the default 0, as only -1 refuses there.
    case WM_NCCREATE: return TRUE;
    // The system's questions are agreed to unless the window says otherwise.
    case WM_QUERYENDSESSION: return TRUE;
    case WM_DEVICECHANGE: return TRUE;
    case WM_POWERBROADCAST: return TRUE;
    // Closing destroys the window unless its procedure handles the message without passing it on.
    // DestroyWindow still requires the window's own thread.
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    default: return 0;
  }
}
