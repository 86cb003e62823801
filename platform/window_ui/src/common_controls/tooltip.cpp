// Tooltips: the tip window follows the mouse messages relayed to it; resting on a tool for the
// initial delay shows the tool's text below the pointer, the auto-pop delay hides it again.
// The tip window itself never takes the mouse.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common_control_support.h"

namespace ui {
namespace {

constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2;
constexpr int kDefaultInitialMs = 500, kPadding = 4, kBelowPointer = 20, kMaxTextLength = 1024;

struct Tool {
  UINT Flags = 0;
  HWND Window = nullptr;
  UINT_PTR Id = 0;
  RECT Rect = {0, 0, 0, 0};
  std::string Text;
};

struct TooltipRecord {
  std::vector<Tool> Tools;
  bool Active = true, Shown = false;
  int Current = -1;        // the tool under the pointer
  bool Popped = false;     // hidden by a click or the auto-pop delay: no tip again on this tool
  POINT Pointer = {0, 0};  // on the screen, as last relayed
  int InitialMs = kDefaultInitialMs, AutoPopMs = 10 * kDefaultInitialMs, ReshowMs = kDefaultInitialMs / 5;
  int MaxWidth = -1;
};

bool Same(const Tool& T, const TOOLINFOA* Info) { return T.Window == Info->hwnd && T.Id == Info->uId; }

int FindTool(const TooltipRecord& R, const TOOLINFOA* Info) {
  if (!Info) return -1;
  for (size_t i = 0; i < R.Tools.size(); ++i)
    if (Same(R.Tools[i], Info)) return static_cast<int>(i);
  return -1;
}

// A text given as a string id is loaded from the tool's module.
std::string ToolTextOf(const TOOLINFOA* Info) {
  if (!Info->lpszText || Info->lpszText == reinterpret_cast<LPSTR>(-1)) return "";
  if (IS_INTRESOURCE(Info->lpszText)) {
    char text[kMaxTextLength] = "";
    LoadStringA(Info->hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(Info->lpszText)), text, sizeof text);
    return text;
  }
  return std::string(Info->lpszText, strnlen(Info->lpszText, kMaxTextLength));
}

// The tool under a point of a window's client area: a tool that is the window itself, or one
// whose rectangle in that window holds the point.
int ToolAt(const TooltipRecord& R, HWND Window, POINT Client) {
  for (size_t i = 0; i < R.Tools.size(); ++i) {
    const Tool& t = R.Tools[i];
    if ((t.Flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.Id) == Window
                                 : t.Window == Window && PtInRect(&t.Rect, Client))
      return static_cast<int>(i);
  }
  return -1;
}

void Hide(HWND W, TooltipRecord& R) {
  KillTimer(W, kShowTimer);
  KillTimer(W, kPopTimer);
  if (!R.Shown) return;
  R.Shown = false;
  ShowWindow(W, SW_HIDE);
}

// The tip sized to its text (wrapped at the maximum width when one is set), below the pointer
// and on the screen.
void Show(HWND W, TooltipRecord& R) {
  if (R.Current < 0 || R.Tools[R.Current].Text.empty()) return;
  const std::string& text = R.Tools[R.Current].Text;
  SetWindowTextA(W, text.c_str());
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, FontOf(W));
  const bool noPrefix = GetWindowLongA(W, GWL_STYLE) & TTS_NOPREFIX;
  const UINT format = DT_CALCRECT | (noPrefix ? DT_NOPREFIX : 0) | (R.MaxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  RECT area = {0, 0, R.MaxWidth > 0 ? R.MaxWidth : 0, 0};
  DrawTextA(dc, text.c_str(), -1, &area, format);
  DeleteDC(dc);
  const int width = area.right + 2 * kPadding, height = area.bottom + 2 * kPadding;
  const int x = std::clamp(static_cast<int>(R.Pointer.x), 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - width));
  const int y = std::clamp(static_cast<int>(R.Pointer.y + kBelowPointer), 0,
                           std::max(0, GetSystemMetrics(SM_CYSCREEN) - height));
  SetWindowPos(W, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(W, nullptr, TRUE);
  R.Shown = true;
  KillTimer(W, kShowTimer);
  if (R.AutoPopMs > 0) SetTimer(W, kPopTimer, static_cast<UINT>(R.AutoPopMs), nullptr);
}

// The pointer came to a tool (or off all of them): the tip shows after the initial delay, or
// the reshow delay while one is already showing.
void PointerOn(HWND W, TooltipRecord& R, int ToolIndex) {
  if (ToolIndex == R.Current) return;
  const bool wasShown = R.Shown;
  Hide(W, R);
  R.Current = ToolIndex;
  R.Popped = false;
  if (ToolIndex < 0 || !R.Active) return;
  const int delay = wasShown ? R.ReshowMs : R.InitialMs;
  if (delay <= 0) Show(W, R);
  else SetTimer(W, kShowTimer, static_cast<UINT>(delay), nullptr);
}

void Relay(HWND W, TooltipRecord& R, const MSG* Msg) {
  if (!Msg) return;
  switch (Msg->message) {
    case WM_MOUSEMOVE: {
      const POINT client = PointOf(Msg->lParam);
      R.Pointer = client;
      ClientToScreen(Msg->hwnd, &R.Pointer);
      if (R.Popped && ToolAt(R, Msg->hwnd, client) == R.Current) return;
      PointerOn(W, R, ToolAt(R, Msg->hwnd, client));
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      Hide(W, R);
      R.Popped = true;
      return;
    default: return;
  }
}

void SetDelay(TooltipRecord& R, WPARAM Which, LPARAM Value) {
  const int ms = static_cast<short>(LOWORD(Value)) < 0 ? kDefaultInitialMs : LOWORD(Value);
  switch (Which) {
    case TTDT_AUTOMATIC:
      R.InitialMs = ms;
      R.AutoPopMs = 10 * ms;
      R.ReshowMs = ms / 5;
      break;
    case TTDT_INITIAL: R.InitialMs = ms; break;
    case TTDT_AUTOPOP: R.AutoPopMs = ms; break;
    case TTDT_RESHOW: R.ReshowMs = ms; break;
    default: break;
  }
}

void Paint(HWND W) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(W, &ps);
  if (dc) {
    RECT client;
    GetClientRect(W, &client);
    HBRUSH back = CreateSolidBrush(RGB(255, 255, 225));
    FillRect(dc, &client, back);
    DeleteObject(back);
    FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
    SelectObject(dc, FontOf(W));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const std::string text = TextOf(W);
    RECT inside = client;
    InflateRect(&inside, -kPadding, -kPadding);
    const bool noPrefix = GetWindowLongA(W, GWL_STYLE) & TTS_NOPREFIX;
    DrawTextA(dc, text.c_str(), -1, &inside, DT_WORDBREAK | (noPrefix ? DT_NOPREFIX : 0));
  }
  EndPaint(W, &ps);
}

}  // namespace

LRESULT TooltipProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) Records().Make<TooltipRecord>(W);
  TooltipRecord* r = Records().Find<TooltipRecord>(W);
  if (!r) return DefWindowProcA(W, Message, WParam, LParam);
  const auto* info = reinterpret_cast<const TOOLINFOA*>(LParam);
  switch (Message) {
    case WM_NCDESTROY:
      KillTimer(W, kShowTimer);
      KillTimer(W, kPopTimer);
      Records().Drop(W);
      break;
    case WM_PAINT: Paint(W); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_TIMER:
      if (WParam == kShowTimer) Show(W, *r);
      if (WParam == kPopTimer) {
        Hide(W, *r);
        r->Popped = true;
      }
      return 0;
    case TTM_ACTIVATE:
      r->Active = WParam != 0;
      if (!r->Active) Hide(W, *r);
      return 0;
    case TTM_SETDELAYTIME: SetDelay(*r, WParam, LParam); return 0;
    case TTM_GETDELAYTIME:
      return WParam == TTDT_INITIAL ? r->InitialMs : WParam == TTDT_AUTOPOP ? r->AutoPopMs
                                                   : WParam == TTDT_RESHOW  ? r->ReshowMs
                                                                            : r->InitialMs;
    case TTM_SETMAXTIPWIDTH: {
      const int before = r->MaxWidth;
      r->MaxWidth = static_cast<int>(LParam);
      return before;
    }
    case TTM_GETMAXTIPWIDTH: return r->MaxWidth;
    case TTM_ADDTOOLA: {
      if (!info || FindTool(*r, info) >= 0) return FALSE;
      r->Tools.push_back({info->uFlags, info->hwnd, info->uId, info->rect, ToolTextOf(info)});
      return TRUE;
    }
    case TTM_DELTOOLA: {
      const int at = FindTool(*r, info);
      if (at < 0) return 0;
      if (at == r->Current) Hide(W, *r);
      r->Tools.erase(r->Tools.begin() + at);
      r->Current = at == r->Current ? -1 : r->Current > at ? r->Current - 1 : r->Current;
      return 0;
    }
    case TTM_NEWTOOLRECTA: {
      const int at = FindTool(*r, info);
      if (at >= 0) r->Tools[at].Rect = info->rect;
      return 0;
    }
    case TTM_UPDATETIPTEXTA: {
      const int at = FindTool(*r, info);
      if (at < 0) return 0;
      r->Tools[at].Text = ToolTextOf(info);
      if (at == r->Current && r->Shown) Show(W, *r);
      return 0;
    }
    case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(r->Tools.size());
    case TTM_GETTOOLINFOA: {
      const int at = FindTool(*r, info);
      if (at < 0) return FALSE;
      auto* out = reinterpret_cast<TOOLINFOA*>(LParam);
      const Tool& t = r->Tools[at];
      out->uFlags = t.Flags;
      out->rect = t.Rect;
      // The caller's buffer takes the text (80 characters, as the classic control gives).
      if (out->lpszText && !IS_INTRESOURCE(out->lpszText) && out->lpszText != reinterpret_cast<LPSTR>(-1)) {
        const size_t n = std::min<size_t>(t.Text.size(), 79);
        t.Text.copy(out->lpszText, n);
        out->lpszText[n] = '\0';
      }
      return TRUE;
    }
    case TTM_RELAYEVENT: Relay(W, *r, reinterpret_cast<const MSG*>(LParam)); return 0;
    case TTM_POP:
      Hide(W, *r);
      r->Popped = true;
      return 0;
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui
