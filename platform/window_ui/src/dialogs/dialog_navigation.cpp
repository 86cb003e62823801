// The dialog's keyboard: Tab and Shift+Tab through the tab stops, the arrows within a group,
// Enter for the default button (or the focused push button), Esc for Cancel.
#include <vector>

#include "dialog_record.h"
#include "window_ui/control_api.h"
#include "window_ui/input_api.h"

namespace {

constexpr WPARAM kEscapeChar = 0x1B;

// A control that can take the focus: shown (its dialog may still be hidden) and enabled.
bool Takes(HWND Control) {
  const LONG style = GetWindowLongA(Control, GWL_STYLE);
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

bool IsControlParent(HWND Window) {
  return (GetWindowLongA(Window, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && (GetWindowLongA(Window, GWL_STYLE) & WS_VISIBLE);
}

// The dialog's controls in order; a shown child holding controls of its own (WS_EX_CONTROLPARENT:
// a property sheet's page) gives its controls in its place.
void CollectControls(HWND Parent, std::vector<HWND>* Out) {
  for (HWND c = GetWindow(Parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (IsControlParent(c)) CollectControls(c, Out);
    else Out->push_back(c);
  }
}

std::vector<HWND> ControlsOf(HWND Dialog) {
  std::vector<HWND> controls;
  CollectControls(Dialog, &controls);
  return controls;
}

// Whether the window's parent lists its children among the dialog's controls.
bool ParentListsControls(HWND Dialog, HWND Window) {
  HWND parent = GetParent(Window);
  if (parent == Dialog) return true;
  return parent && IsControlParent(parent) && IsChild(Dialog, parent) && ParentListsControls(Dialog, parent);
}

// The control of the dialog that holds the window (the window itself, or its parent for a
// control's own child).
HWND ControlOf(HWND Dialog, HWND Window) {
  while (Window && !ParentListsControls(Dialog, Window) && (GetWindowLongA(Window, GWL_STYLE) & WS_CHILD))
    Window = GetParent(Window);
  return Window && ParentListsControls(Dialog, Window) ? Window : nullptr;
}

size_t IndexOf(const std::vector<HWND>& Controls, HWND Control) {
  for (size_t i = 0; i < Controls.size(); ++i)
    if (Controls[i] == Control) return i;
  return Controls.size();
}

void Click(HWND Dialog, int Id) {
  HWND button = GetDlgItem(Dialog, Id);
  if (button && !IsWindowEnabled(button)) return;
  SendMessageA(Dialog, WM_COMMAND, (WPARAM(BN_CLICKED) << 16) | (Id & 0xFFFF), reinterpret_cast<LPARAM>(button));
}

}  // namespace

WINUSERAPI HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  const std::vector<HWND> controls = ControlsOf(hDlg);
  const size_t count = controls.size(), at = IndexOf(controls, hCtl);
  // From the control given (or the start), round the dialog to the next tab stop that takes input.
  for (size_t n = 1; n <= count; ++n) {
    const size_t start = at == count ? (bPrevious ? 0 : count - 1) : at;
    const size_t i = bPrevious ? (start + count - n) % count : (start + n) % count;
    if ((GetWindowLongA(controls[i], GWL_STYLE) & WS_TABSTOP) && Takes(controls[i])) return controls[i];
  }
  return hCtl;
}

WINUSERAPI HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  const std::vector<HWND> controls = ControlsOf(hDlg);
  const size_t count = controls.size(), at = IndexOf(controls, hCtl);
  if (at == count) return nullptr;
  // The group: from its WS_GROUP control up to the next one.
  size_t first = at;
  while (first > 0 && !(GetWindowLongA(controls[first], GWL_STYLE) & WS_GROUP)) --first;
  size_t end = at + 1;
  while (end < count && !(GetWindowLongA(controls[end], GWL_STYLE) & WS_GROUP)) ++end;
  const size_t size = end - first;
  for (size_t n = 1; n <= size; ++n) {
    const size_t i = first + (bPrevious ? (at - first + size - n) % size : (at - first + n) % size);
    if (Takes(controls[i])) return controls[i];
  }
  return hCtl;
}

WINUSERAPI BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
  if (!lpMsg || !hDlg || (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd))) return FALSE;
  const UINT message = lpMsg->message;
  if (message == WM_KEYDOWN || message == WM_CHAR) {
    const LRESULT code = SendMessageA(lpMsg->hwnd, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg));
    const WPARAM key = lpMsg->wParam;
    const bool all = code & DLGC_WANTALLKEYS;
    if (message == WM_KEYDOWN) {
      HWND focus = ControlOf(hDlg, GetFocus());
      switch (key) {
        case VK_TAB:
          if (all || (code & DLGC_WANTTAB)) break;
          ui::FocusControl(hDlg, GetNextDlgTabItem(hDlg, focus, GetKeyState(VK_SHIFT) < 0));
          return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (all || (code & DLGC_WANTARROWS)) break;
          HWND next = GetNextDlgGroupItem(hDlg, focus, key == VK_LEFT || key == VK_UP);
          if (!next || next == focus) return TRUE;
          ui::FocusControl(hDlg, next);
          // Moving onto an automatic radio button chooses it.
          if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) SendMessageA(next, BM_CLICK, 0, 0);
          return TRUE;
        }
        case VK_RETURN: {
          if (all) break;
          const bool pushButton = focus && (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON));
          const int id = pushButton ? GetDlgCtrlID(focus)
                                    : static_cast<int>(SendMessageA(hDlg, DM_GETDEFID, 0, 0) & 0xFFFF);
          Click(hDlg, id ? id : IDOK);
          return TRUE;
        }
        case VK_ESCAPE:
          if (all) break;
          Click(hDlg, IDCANCEL);
          return TRUE;
        default: break;
      }
    } else if ((key == '\t' || key == '\r' || key == kEscapeChar) && !all) {
      return TRUE;  // the character of a key the dialog took
    }
  }
  TranslateMessage(lpMsg);
  DispatchMessageA(lpMsg);
  return TRUE;
}
