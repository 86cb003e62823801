/*
 * Shows each trace in a scrolling window of its own and keeps all of them in one linked list. A
 * rebuild asks the device for the traces and opens those not yet shown; timer steps then refresh
 * each window's line range, scroll bars and file output. The text itself is not kept: painting
 * reads the visible lines from the device each time. A window's object is bound by the first
 * message, is freed in WM_DESTROY and must not be touched after that.
 */
#include "display_window.h"

#include <common/kernel_shell.h>
#include <common/window_helpers.h>
#include <common_dialogs/font_dialog_api.h>
#include <image_resources/image_resources.h>
#include <window_ui.h>

#include <algorithm>

#include "diag_client.h"

#ifndef WM_MOUSEWHEEL
#define WM_MOUSEWHEEL 0x020A
#endif
#ifndef CS_DBLCLKS
#define CS_DBLCLKS 0x0008
#endif
#ifndef SIZE_RESTORED
#define SIZE_RESTORED 0
#endif
#ifndef SIZE_MAXHIDE
#define SIZE_MAXHIDE 4
#endif
#ifndef SPI_GETWHEELSCROLLLINES
#define SPI_GETWHEELSCROLLLINES 0x0068
#endif

using Window::ClientSize;
using Window::Invalidate;

namespace {

constexpr char kClass[] = "ZEVDiagnosticWindow";
constexpr COLORREF kNormalText = RGB(220, 210, 150), kNormalBack = RGB(0, 0, 0);
constexpr COLORREF kMarkedText = RGB(255, 255, 255), kMarkedBack = RGB(128, 50, 50);
constexpr COLORREF kClosedText = RGB(255, 255, 120), kClosedBack = RGB(80, 20, 20);
constexpr LONG kAtEnd = 0x7FFFFFFF;

DiagWin* gHead = nullptr;
DiagWin* gCreating = nullptr;  // the object of the window being created
bool gClassRegistered = false;
// The device's count at the last rebuild; DiagTimerStep rebuilds when the two differ.
ULONG gChangeCount = 0;
bool gRebuilding = false;

void Unlink(DiagWin* W) {
  // Walks the links rather than the nodes, so removing the head needs no case of its own.
  for (DiagWin** p = &gHead; *p; p = &(*p)->Next)
    if (*p == W) {
      *p = W->Next;
      return;
    }
}

// Also serves objects that are only half built, hence the tests for font and reader. It does not
// destroy the window, and W is invalid afterwards.
void Destroy(DiagWin* W) {
  if (W->Font) DeleteObject(W->Font);
  if (W->Reader) DiagClientCloseReader(W->Reader);
  Unlink(W);
  delete W;
}

// Returns -1 when the system asks for a whole page per notch, and 3 when the setting is zero or
// cannot be read.
int ReadWheelLines() {
  UINT lines = 0;
  if (!SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0) || lines == 0) return 3;
  return lines == UINT(-1) ? -1 : int(lines);
}

// Measured before the window exists, on a device like the screen.
void TakeFontMetrics(DiagWin* W) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, W->Font);
  TEXTMETRICA m = {};
  GetTextMetricsA(dc, &m);
  SelectObject(dc, old);
  DeleteDC(dc);
  // At least 1, because painting and double-clicks divide by the line height.
  W->LineHeight = std::max<int>(1, m.tmHeight + m.tmExternalLeading);
  W->CharWidth = std::max<int>(1, m.tmAveCharWidth);
}

// Positions move by dx, dy and are clamped to the ranges the data and the client area give.
void ScrollStep(DiagWin* W, int Dx, int Dy, bool RepaintOnScroll, bool RepaintOnClamp) {
  // Positions and ranges are in pixels: 100 lines of height 8 in a client area 300 high give a
  // vertical range of 800 - 300 = 500.
  const LONG wantX = W->Horizontal.Position() + Dx;
  const LONG wantY = W->Vertical.Position() + Dy;
  W->Horizontal.SetRange(wantX, W->Widest - ClientSize(W->Window).cx);
  const bool hadVertical = W->Vertical.Range() != 0;
  W->Vertical.SetRange(wantY, LONG(W->Count) * W->LineHeight - ClientSize(W->Window).cy);
  // A vertical bar that appeared took client width.
  if (!hadVertical && W->Vertical.Range() != 0)
    W->Horizontal.SetRange(W->Horizontal.Position(), W->Widest - ClientSize(W->Window).cx);
  const bool moved = Dx != 0 || Dy != 0;
  // A position that differs from the wanted one was cut by its range, so what is on the screen may
  // no longer fit it.
  const bool clamped = W->Horizontal.Position() != wantX || W->Vertical.Position() != wantY;
  if ((RepaintOnScroll && moved) || (RepaintOnClamp && clamped)) Invalidate(W->Window, nullptr);
}

void ScrollToEnd(DiagWin* W) { W->Vertical.SetPosition(kAtEnd); }
bool AtEnd(const DiagWin* W) { return W->Vertical.Position() >= W->Vertical.Range(); }

void InvalidateLine(DiagWin* W, ULONG Line) {
  const LONG top = LONG(W->LineHeight) * LONG(Line - W->First) - W->Vertical.Position();
  if (top >= 0x7FFF) return;
  RECT strip = {0, top, 10000, top + W->LineHeight};
  Invalidate(W->Window, &strip);
}

bool ScrollBy(DiagWin* W, int Dx, int Dy) {
  const LONG x = W->Horizontal.Position(), y = W->Vertical.Position();
  ScrollStep(W, Dx, Dy, true, false);
  return x != W->Horizontal.Position() || y != W->Vertical.Position();
}

void Paint(DiagWin* W) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(W->Window, &ps);
  if (!W->Reader) {
    EndPaint(W->Window, &ps);
    return;
  }
  HGDIOBJ oldFont = SelectObject(dc, W->Font);
  COLORREF text = kNormalText, back = kNormalBack;
  const COLORREF oldText = SetTextColor(dc, text), oldBack = SetBkColor(dc, back);
  HBRUSH brush = CreateSolidBrush(back);
  const LONG y0 = W->Vertical.Position(), x0 = W->Horizontal.Position();
  // Rows count from First. With position 20, height 8 and a paint area from 0 to 40, rows 20 / 8 =
  // 2 to 59 / 8 = 7 are drawn, and row 2 starts at y = -4, partly above the edge.
  const LONG fromRow = (y0 + ps.rcPaint.top) / W->LineHeight;
  const LONG toRow = (y0 + ps.rcPaint.bottom - 1) / W->LineHeight;
  for (LONG r = fromRow; r <= toRow; ++r) {
    const int y = int(W->LineHeight * r - y0);
    int width = 0;
    char line[300];
    ULONG length = 0;
    if (r >= 0 && ULONG(r) < W->Count) {
      // One byte of the 300 is left for the space added behind the text. A line that is gone has
      // length 0 and is painted as an empty row.
      length = DiagClientReadLine(W->Reader, W->First + ULONG(r), 0, line, 299);
      line[length] = ' ';
      SIZE size = {};
      GetTextExtentPoint32A(dc, line, int(length), &size);
      width = size.cx;
      // Widths are learned only by painting, so the horizontal range grows as longer lines come
      // into view. The end position is restored because the new range can bring a bar that changes
      // the client height. No repaint is asked for here, as one is under way.
      if (width > W->Widest) {
        const bool atEnd = AtEnd(W);
        W->Widest = width;
        ScrollStep(W, 0, 0, false, false);
        if (atEnd) ScrollToEnd(W);
      }
    }
    COLORREF rowText = kNormalText, rowBack = kNormalBack;
    // A mark wins over the closed colours; the rows below the last line take the closed colours
    // too.
    if (r >= 0 && ULONG(r) < W->Count && W->Marks.count(W->First + ULONG(r))) {
      rowText = kMarkedText;
      rowBack = kMarkedBack;
    } else if (W->Closed) {
      rowText = kClosedText;
      rowBack = kClosedBack;
    }
    if (rowText != text) SetTextColor(dc, text = rowText);
    if (rowBack != back) {
      SetBkColor(dc, back = rowBack);
      DeleteObject(brush);
      brush = CreateSolidBrush(back);
    }
    if (length && width > x0 + ps.rcPaint.left) TextOutA(dc, int(-x0), y, line, int(length) + 1);
    const int from = std::max<int>(width - int(x0), 0);
    // The class has no background brush, so the rest of the row must be filled here or old pixels
    // would stay.
    if (ps.rcPaint.right > from) Window::Fill(W->Window, dc, from, y, ps.rcPaint.right - from, W->LineHeight, brush);
  }
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
  SelectObject(dc, oldFont);
  DeleteObject(brush);
  EndPaint(W->Window, &ps);
}

void ShowContextMenu(DiagWin* W, LPARAM At) {
  HMENU menu = CreatePopupMenu();
  // While a dump is still waiting to be written, neither branch applies and the menu offers no
  // file command.
  if (W->FileName.empty()) {
    AppendMenuA(menu, MF_STRING, kCmdDump, "&Dump to File");
    AppendMenuA(menu, MF_STRING, kCmdLog, "&Log to File");
  } else if (W->Logging) {
    AppendMenuA(menu, MF_STRING, kCmdStopLogging, "&Stop Logging");
  }
  AppendMenuA(menu, MF_STRING, kCmdReset, "R&eset");
  AppendMenuA(menu, MF_STRING, kCmdSelectFont, "Select &Font");
  POINT p = {short(LOWORD(At)), short(HIWORD(At))};
  ClientToScreen(W->Window, &p);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, p.x, p.y, 0, W->Window, nullptr);
  DestroyMenu(menu);
}

bool RunCommand(DiagWin* W, UINT Command) {
  switch (Command) {
    case kCmdDump:
    case kCmdLog:
      DiagFileChoose(W, Command == kCmdLog);
      return true;
    case kCmdStopLogging:
      // FileName stays set on purpose: the next DiagFileStep sees a file without logging, writes
      // the remaining lines as a dump does and then clears the name.
      W->Logging = FALSE;
      return true;
    case kCmdReset: {
      ULONG open = 0;
      DiagClientReaderState(W->Reader, &open, nullptr, nullptr);
      // DiagWinUpdate takes the larger of this and the oldest line held, so the earlier lines stay
      // hidden though the device may still have them.
      W->First = open;
      return true;
    }
    case kCmdSelectFont:
      DiagSelectFont(W);
      return true;
    default:
      return false;
  }
}

void ScrollMessage(DiagWin* W, bool Vertical, WPARAM WParam) {
  SCRState& bar = Vertical ? W->Vertical : W->Horizontal;
  const SIZE client = ClientSize(W->Window);
  // A sideways page is at most ten line heights, even in a wide window.
  const int page = Vertical ? client.cy : std::min(client.cx, 10 * W->LineHeight);
  const LONG before = bar.Position();
  switch (LOWORD(WParam)) {
    case SB_LINEUP: ScrollBy(W, Vertical ? 0 : -W->LineHeight, Vertical ? -W->LineHeight : 0); break;
    case SB_LINEDOWN: ScrollBy(W, Vertical ? 0 : W->LineHeight, Vertical ? W->LineHeight : 0); break;
    case SB_PAGEUP: ScrollBy(W, Vertical ? 0 : -page, Vertical ? -page : 0); break;
    case SB_PAGEDOWN: ScrollBy(W, Vertical ? 0 : page, Vertical ? page : 0); break;
    case SB_THUMBTRACK: bar.SetFromBar(short(HIWORD(WParam))); break;
    case SB_TOP: bar.SetFromBar(0); break;
    case SB_BOTTOM: bar.SetPosition(kAtEnd); break;
    default: break;
  }
  // The thumb, top and bottom cases only set the bar and rely on this repaint; ScrollBy has
  // already asked for its own.
  if (bar.Position() != before) Invalidate(W->Window, nullptr);
}

bool KeyDown(DiagWin* W, WPARAM Key) {
  const SIZE client = ClientSize(W->Window);
  switch (Key) {
    case VK_TAB: {
      // Goes through the list and from its last window back to the head.
      DiagWin* next = W->Next ? W->Next : gHead;
      if (next != W && next->Window) Window::Activate(next->Window);
      return true;
    }
    case VK_PRIOR: ScrollBy(W, 0, -client.cy); return true;
    case VK_NEXT: ScrollBy(W, 0, client.cy); return true;
    case VK_HOME:
    case VK_END:
      if (W->Vertical.SetPosition(Key == VK_HOME ? 0 : kAtEnd)) Invalidate(W->Window, nullptr);
      return true;
    case VK_UP: ScrollBy(W, 0, -W->LineHeight); return true;
    case VK_DOWN: ScrollBy(W, 0, W->LineHeight); return true;
    case VK_LEFT: ScrollBy(W, -W->LineHeight, 0); return true;
    case VK_RIGHT: ScrollBy(W, W->LineHeight, 0); return true;
    default: return false;
  }
}

void RecordPlacement(DiagWin* W) { W->Placement = Window::ChildRect(W->Window); }

// The first message of a new window binds it to the object waiting in the creation slot.
DiagWin* Bind(HWND Window) {
  // The window's extra bytes hold 0 before binding, then the object, and -1 once WM_DESTROY has
  // begun to free it.
  DiagWin* w = reinterpret_cast<DiagWin*>(GetWindowLongPtrA(Window, 0));
  if (w || !gCreating) return w;
  w = gCreating;
  gCreating = nullptr;
  SetWindowLongPtrA(Window, 0, reinterpret_cast<LONG_PTR>(w));
  w->Window = Window;
  ResidentAddRef();
  return nullptr;  // this first message gets no other handling
}

LRESULT DisplayProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  DiagWin* w = Bind(Window);
  // Messages that arrive after WM_DESTROY, such as WM_NCDESTROY, find -1 and must not reach the
  // freed object.
  if (!w || w == reinterpret_cast<DiagWin*>(-1)) return DefWindowProcA(Window, Message, WParam, LParam);
  switch (Message) {
    case WM_CREATE:
      w->Vertical = SCRState(Window, SB_VERT);
      w->Horizontal = SCRState(Window, SB_HORZ);
      // The bars must exist before this call, which fetches the line range the ScrollStep below
      // works with.
      DiagWinUpdate(w);
      RecordPlacement(w);
      ScrollStep(w, 0, 0, true, true);
      Invalidate(Window, nullptr);
      return 0;
    case WM_MOVE:
      RecordPlacement(w);
      return 0;
    case WM_SIZE:
      if (WParam == SIZE_RESTORED) RecordPlacement(w);
      if (WParam != SIZE_MAXHIDE) {
        // Read before ScrollStep, since a new client height changes the range and with it the
        // answer.
        const bool atEnd = AtEnd(w);
        ScrollStep(w, 0, 0, false, false);
        if (atEnd) ScrollToEnd(w);
        Invalidate(Window, nullptr);
      }
      return 0;
    case WM_PAINT:
      Paint(w);
      return 0;
    case WM_CLOSE:
      DiagWinCloseAll(nullptr);
      return 0;
    case WM_ENDSESSION:
    case WM_POWERBROADCAST:
      if ((Message == WM_ENDSESSION && WParam) || (Message == WM_POWERBROADCAST && WParam == PBT_APMSUSPEND))
        DiagWinCloseAll(w);
      else
        DiagSettingsSave(w);
      // After a suspend or session end w is already freed, so only Message may be used here.
      return Message == WM_POWERBROADCAST ? TRUE : 0;
    case WM_DESTROY:
      // Saving needs the object and its bars, so it comes first; the -1 is set before the object
      // is freed.
      DiagSettingsSave(w);
      SetWindowLongPtrA(Window, 0, -1);
      Destroy(w);
      ResidentRelease();
      return 0;
    case WM_WININICHANGE:
      if (WParam == SPI_SETWHEELSCROLLLINES) w->WheelLines = ReadWheelLines();
      return 0;
    case WM_KEYDOWN:
      if (KeyDown(w, WParam)) return 0;
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
      ScrollMessage(w, Message == WM_VSCROLL, WParam);
      return 0;
    case WM_LBUTTONDBLCLK: {
      const ULONG line = ULONG((w->Vertical.Position() + short(HIWORD(LParam))) / w->LineHeight) + w->First;
      DiagToggleMark(w, line);
      InvalidateLine(w, line);
      return 0;
    }
    case WM_RBUTTONUP:
      ShowContextMenu(w, LParam);
      return 0;
    case WM_MOUSEWHEEL: {
      if (LOWORD(WParam) & (MK_SHIFT | MK_CONTROL)) break;
      const int delta = short(HIWORD(WParam));
      const int height = ClientSize(Window).cy;
      // One notch is a delta of 120: with height 8 and 3 lines it gives 120 * 8 * 3 / 120 = 24
      // pixels, and in page mode one client height. The clamp limits a fast turn to one page.
      int amount = w->WheelLines == -1 ? delta * height / 120 : delta * w->LineHeight * w->WheelLines / 120;
      amount = std::clamp(amount, -height, height);
      ScrollBy(w, 0, -amount);
      return 0;
    }
    case WM_COMMAND:
    case WM_SYSCOMMAND:
      if (RunCommand(w, UINT(LOWORD(WParam)))) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

bool RegisterDisplayClass() {
  if (gClassRegistered) return true;
  WNDCLASSA c = {};
  c.style = CS_DBLCLKS;
  c.lpfnWndProc = DisplayProcedure;
  // Room for the object pointer that Bind stores at offset 0.
  c.cbWndExtra = sizeof(void*);
  c.hInstance = GetModuleHandleA(nullptr);
  c.hIcon = LoadIconA(c.hInstance, MAKEINTRESOURCEA(kDisplayIcon));
  c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  c.lpszClassName = kClass;
  gClassRegistered = RegisterClassA(&c) != 0;
  return gClassRegistered;
}

}  // namespace

DiagWin* DiagWindows() { return gHead; }

BOOL DiagWinOpen(ULONG TraceId, LPCSTR Name) {
  DiagWin* w = new DiagWin;
  w->TraceId = TraceId;
  w->Title = Name ? Name : "";
  w->WheelLines = ReadWheelLines();
  // Linked before anything can fail, so that Destroy can undo each of the later steps.
  w->Next = gHead;
  gHead = w;
  if (!RegisterDisplayClass()) {
    Destroy(w);
    return FALSE;
  }
  // A first font, so that line height and width are known when WM_CREATE runs; DiagSettingsLoad
  // replaces it with the stored one.
  w->Font = CreateFontA(8, 6, 0, 0, FW_NORMAL, 0, 0, 0, 255, 0, 0, 0, 1, "Terminal");
  if (!w->Font) {
    Destroy(w);
    return FALSE;
  }
  TakeFontMetrics(w);
  w->Widest = 2 * w->CharWidth;
  w->Reader = DiagClientOpenReader(TraceId);
  if (!w->Reader) {
    Destroy(w);
    return FALSE;
  }
  // CreateWindowExA sends messages before it returns, so the object must already be waiting for
  // Bind.
  gCreating = w;
  // The desktop draws a window's bars only while its style asks for them: both are always there.
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VSCROLL | WS_HSCROLL;
  HWND window = CreateWindowExA(0, kClass, w->Title.c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, 300, 300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  gCreating = nullptr;
  if (!window) {
    if (w->Window) return FALSE;  // destroyed with its window
    Destroy(w);
    return FALSE;
  }
  DiagSettingsLoad(w);
  return TRUE;
}

void DiagWinUpdate(DiagWin* W) {
  if (!W->Reader) return;
  ULONG open = 0, openLength = 0, closed = 0;
  const ULONG oldest = DiagClientReaderState(W->Reader, &open, &openLength, &closed);
  const ULONG first = std::max(oldest, W->First);
  // Marks are kept by line number; those of lines no longer shown are dropped so the set cannot
  // grow with the trace.
  W->Marks.erase(W->Marks.begin(), W->Marks.lower_bound(first));
  ULONG last = open, lastLength = openLength;
  // An open line without text is not shown: with first 10 and open 15 the last line is 14 and
  // Count is 5. If it is the only line it stays, so Count does not fall to 0.
  if (openLength == 0 && open != first) {
    last = open - 1;
    lastLength = kLastComplete;
  }
  bool changed = last != W->Last || lastLength != W->LastLength;
  const bool rangeChanged = last != W->Last || last - first + 1 != W->Count;
  // Zero or negative: when First goes from 100 to 103 at height 8 the shift is -24, which keeps
  // the same text in view while the lines above it vanish.
  const LONG shift = LONG(W->LineHeight) * LONG(W->First - first);
  W->First = first;
  W->Last = last;
  W->LastLength = lastLength;
  W->Count = last - first + 1;
  // A reader who has scrolled back keeps his place; a window at its end follows the new lines.
  if (!AtEnd(W)) {
    ScrollStep(W, 0, shift, false, true);
  } else if (rangeChanged || shift != 0) {
    ScrollStep(W, 0, 0, false, false);
    ScrollToEnd(W);
    Invalidate(W->Window, nullptr);
    // The whole window is already due for painting, so the last line needs no strip of its own.
    changed = false;
  }
  if (changed) InvalidateLine(W, W->Last);
  if (BOOL(closed != 0) != W->Closed) {
    W->Closed = closed != 0;
    Invalidate(W->Window, nullptr);
  }
  DiagFileStep(W, open);
  // Wraps after 50 updates, about five seconds at the 100 ms timer; DiagFileStep also writes a
  // small log backlog when it finds 0.
  W->Tick = (W->Tick + 1) % 50;
}

// Keep is not spared but closed last, so the window whose procedure is calling outlives the
// others. Each round must unlink one object or the loop would not end: WM_DESTROY does so through
// Destroy, and the direct call covers the rest.
void DiagWinCloseAll(DiagWin* Keep) {
  while (gHead) {
    DiagWin* w = gHead;
    if (w == Keep && w->Next) w = w->Next;
    // A window that will not go takes its object with it all the same.
    if (!w->Window || !DestroyWindow(w->Window)) Destroy(w);
  }
}

void DiagRebuildWindows() {
  // Opening a window runs message handlers, and a rebuild started from one of them would walk the
  // same list.
  if (gRebuilding) return;
  gRebuilding = true;
  // Read before the names, so a trace added during the walk changes the count again and brings
  // another rebuild.
  gChangeCount = DiagClientGetChangeCount();
  for (ULONG index = 0;; ++index) {
    char name[50];
    const ULONG id = DiagClientGetWindowName(index, name, sizeof name);
    if (!id) break;
    bool shown = false;
    for (DiagWin* w = gHead; w && !shown; w = w->Next) shown = w->TraceId == id;
    if (!shown && !DiagWinOpen(id, name)) break;
  }
  gRebuilding = false;
}

void DiagTimerStep() {
  // After a rebuild the existing windows wait for the next tick to be updated.
  if (DiagClientGetChangeCount() != gChangeCount) {
    ResidentAddRef();
    DiagRebuildWindows();
    ResidentRelease();
    return;
  }
  for (DiagWin* w = gHead; w;) {
    DiagWin* next = w->Next;
    if (w->Window) DiagWinUpdate(w);
    w = next;
  }
}

// Takes ownership of Font and deletes the previous one. The changed line height alters the
// vertical range, hence the ScrollStep.
void DiagUseFont(DiagWin* W, HFONT Font) {
  if (W->Font) DeleteObject(W->Font);
  W->Font = Font;
  TakeFontMetrics(W);
  if (!W->Window) return;
  ScrollStep(W, 0, 0, false, false);
  Invalidate(W->Window, nullptr);
}

void DiagSelectFont(DiagWin* W) {
  LOGFONTA font = {};
  DiagSettingsReadFont(W, &font);
  CHOOSEFONTA c = {};
  c.lStructSize = sizeof c;
  c.hwndOwner = W->Window;
  c.lpLogFont = &font;
  c.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_INITTOLOGFONTSTRUCT;
  if (!ChooseFontA(&c)) return;
  HFONT chosen = CreateFontIndirectA(&font);
  if (!chosen) return;
  // Stored only once the font could be made, so a failed choice leaves both settings and display
  // as they were.
  DiagSettingsWriteFont(W, font);
  DiagUseFont(W, chosen);
}

void DiagToggleMark(DiagWin* W, ULONG Line) {
  // erase returns how many entries it removed; 0 means the line was unmarked and is marked now.
  if (!W->Marks.erase(Line)) W->Marks.insert(Line);
}

void DiagDisplayReset() {
  // The windows go first, because a class cannot be unregistered while windows of it exist.
  DiagWinCloseAll(nullptr);
  gChangeCount = 0;
  gRebuilding = false;
  if (gClassRegistered) UnregisterClassA(kClass, GetModuleHandleA(nullptr));
  gClassRegistered = false;
}
