// The window tree: who is whose parent and owner, the order of siblings front to back with the
// top-most band in front of the other top-level windows, and finding windows in it.
#include <algorithm>

#include "shared_desktop.h"
#include "window_state.h"
#include "win32/error_codes.h"

namespace win32 {
namespace {

// The desktop is the parent of every top-level window; it belongs to no program.
const HWND kDesktopWindow = reinterpret_cast<HWND>(uintptr_t(0x10000));

bool IsTopMost(const WindowRecord& Record) { return !Record.Parent && (Record.ExStyle & WS_EX_TOPMOST); }

}  // namespace

WindowRecord* RecordLocked(WindowState& State, HWND Window) {
  auto it = State.Windows.find(Window);
  if (it != State.Windows.end()) return &it->second;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

std::vector<HWND>& SiblingsLocked(WindowState& State, const WindowRecord& Record) {
  if (Record.Parent) {
    if (WindowRecord* parent = RecordLocked(State, Record.Parent)) return parent->Children;
  }
  return State.TopLevel;
}

void PlaceInZOrderLocked(WindowState& State, HWND Window, bool Front) {
  const WindowRecord& record = State.Windows.at(Window);
  std::vector<HWND>& siblings = SiblingsLocked(State, record);
  std::erase(siblings, Window);
  // The band a window belongs to: top-most windows stay in front of all others.
  auto bandEnd = siblings.begin();
  if (!record.Parent)
    bandEnd = std::find_if(siblings.begin(), siblings.end(),
                           [&](HWND w) { return !IsTopMost(State.Windows.at(w)); });
  if (IsTopMost(record))
    siblings.insert(Front ? siblings.begin() : bandEnd, Window);
  else
    siblings.insert(Front ? bandEnd : siblings.end(), Window);
}

void UnlinkWindowLocked(WindowState& State, HWND Window) {
  auto it = State.Windows.find(Window);
  if (it == State.Windows.end()) return;
  std::erase(SiblingsLocked(State, it->second), Window);
  for (auto& [thread, queue] : State.Queues) {
    if (queue->Focus == Window) queue->Focus = nullptr;
    if (queue->Capture == Window) queue->Capture = nullptr;
    if (queue->Active == Window) queue->Active = nullptr;
  }
  if (State.Foreground == Window) State.Foreground = nullptr;
  State.Windows.erase(it);
}

}  // namespace win32

namespace {

using win32::WindowRecord;
using win32::WindowState;

// Calls Visit for each window in the list and, Deep, for their children; false once Visit says stop.
template <typename Visit>
bool WalkLocked(WindowState& State, const std::vector<HWND>& Windows, bool Deep, Visit&& V) {
  for (HWND w : Windows) {
    if (!V(w)) return false;
    if (Deep && !WalkLocked(State, State.Windows.at(w).Children, true, V)) return false;
  }
  return true;
}

// Enumerates a snapshot, so that the callback may change the tree.
BOOL Enumerate(HWND Parent, bool Deep, WNDENUMPROC Callback, LPARAM Param) {
  std::vector<HWND> windows;
  {
    WindowState& state = win32::Windowing();
    std::lock_guard<std::mutex> g(state.Lock);
    const std::vector<HWND>* start = &state.TopLevel;
    if (Parent) {
      const WindowRecord* parent = win32::RecordLocked(state, Parent);
      if (!parent) return FALSE;
      start = &parent->Children;
    }
    WalkLocked(state, *start, Deep, [&](HWND w) {
      windows.push_back(w);
      return true;
    });
  }
  for (HWND w : windows)
    if (IsWindow(w) && !Callback(w, Param)) break;
  return TRUE;
}

bool Contains(const RECT& R, POINT P) { return P.x >= R.left && P.x < R.right && P.y >= R.top && P.y < R.bottom; }

}  // namespace

WINBASEAPI HWND GetDesktopWindow(void) { return win32::kDesktopWindow; }

WINBASEAPI HWND GetParent(HWND hWnd) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const WindowRecord* record = win32::RecordLocked(state, hWnd);
  if (!record) return nullptr;
  // As the classic call answers: a child's parent, else a popup's owner.
  return record->Parent ? record->Parent : (record->Style & WS_POPUP) ? record->Owner : nullptr;
}

WINBASEAPI HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  WindowRecord* record = win32::RecordLocked(state, hWndChild);
  if (!record) return nullptr;
  if (hWndNewParent == win32::kDesktopWindow) hWndNewParent = nullptr;
  // A window may not become its own descendant.
  for (HWND up = hWndNewParent; up; up = state.Windows.at(up).Parent) {
    if (!win32::RecordLocked(state, up)) return nullptr;
    if (up == hWndChild) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  const HWND previous = record->Parent;
  std::erase(win32::SiblingsLocked(state, *record), hWndChild);
  // The window keeps its place relative to its parent.
  const POINT oldOrigin = win32::ClientOriginLocked(state, previous);
  const POINT newOrigin = win32::ClientOriginLocked(state, hWndNewParent);
  const LONG dx = newOrigin.x - oldOrigin.x, dy = newOrigin.y - oldOrigin.y;
  record->Rect = {record->Rect.left + dx, record->Rect.top + dy, record->Rect.right + dx, record->Rect.bottom + dy};
  win32::ShiftChildrenLocked(state, *record, dx, dy);  // its children go with it
  record->Parent = hWndNewParent;
  win32::PlaceInZOrderLocked(state, hWndChild, true);
  return previous ? previous : win32::kDesktopWindow;
}

WINBASEAPI BOOL IsChild(HWND hWndParent, HWND hWnd) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  for (const WindowRecord* r = win32::RecordLocked(state, hWnd); r && r->Parent;
       r = win32::RecordLocked(state, r->Parent))
    if (r->Parent == hWndParent) return TRUE;
  return FALSE;
}

WINBASEAPI HWND GetWindow(HWND hWnd, UINT uCmd) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const WindowRecord* record = win32::RecordLocked(state, hWnd);
  if (!record) return nullptr;
  const std::vector<HWND>& siblings = win32::SiblingsLocked(state, *record);
  const auto at = std::find(siblings.begin(), siblings.end(), hWnd);
  switch (uCmd) {
    case GW_HWNDFIRST: return siblings.empty() ? nullptr : siblings.front();
    case GW_HWNDLAST: return siblings.empty() ? nullptr : siblings.back();
    case GW_HWNDNEXT: return at == siblings.end() || at + 1 == siblings.end() ? nullptr : *(at + 1);
    case GW_HWNDPREV: return at == siblings.begin() || at == siblings.end() ? nullptr : *(at - 1);
    case GW_OWNER: return record->Owner;
    case GW_CHILD: return record->Children.empty() ? nullptr : record->Children.front();
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

WINBASEAPI BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  return lpEnumFunc && Enumerate(nullptr, false, lpEnumFunc, lParam);
}

WINBASEAPI BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  return lpEnumFunc && hWndParent && Enumerate(hWndParent, true, lpEnumFunc, lParam);
}

WINBASEAPI HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const WindowRecord* record = win32::RecordLocked(state, hDlg);
  if (!record) return nullptr;
  for (HWND child : record->Children)
    if (state.Windows.at(child).Id == nIDDlgItem) return child;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

WINBASEAPI int GetDlgCtrlID(HWND hWnd) {
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  const WindowRecord* record = win32::RecordLocked(state, hWnd);
  return record && record->Parent ? static_cast<int>(record->Id) : 0;
}

WINBASEAPI HWND WindowFromPoint(POINT Point) {
  // The host knows which program's window is in front there; another program's children are
  // that program's own, so its top-level window is the answer.
  HWND desktop = nullptr;
  const bool asked = win32::DesktopWindowAt(Point, &desktop);
  if (asked && (!desktop || win32::IsOtherProgramsWindow(desktop))) return desktop;
  WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  HWND found = nullptr;
  const std::vector<HWND>* level = &state.TopLevel;
  std::vector<HWND> front;
  if (asked && state.Windows.count(desktop)) {
    front = {desktop};
    level = &front;
  }
  // Down from the front visible window that holds the point to its deepest such child.
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (HWND w : *level) {
      const WindowRecord& r = state.Windows.at(w);
      if (!(r.Style & WS_VISIBLE) || !Contains(r.Rect, Point)) continue;
      found = w;
      level = &r.Children;
      deeper = true;
      break;
    }
  }
  return found;
}
