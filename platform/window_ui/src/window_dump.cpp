// The window tree as text, for tests to assert on.
#include <cstdio>
#include <string>

#include "common_controls/common_control_support.h"
#include "ui_state.h"
#include "window_ui/control_api.h"
#include "window_ui/window_dump.h"

namespace {

// Writes a window and its descendants as text, one line per window, indented two spaces a level.
// WindowUiDumpTree starts Dump at the given window; Dump goes depth first, printing each window
// before its children, and StateOf adds the words for its state. Control state is asked for with
// SendMessageA, so the windows themselves must answer before the dump can finish.
std::string ClassOf(HWND Window) {
  char name[64] = "";
  GetClassNameA(Window, name, sizeof name);
  return name;
}

// What a window of the standard classes shows of its state, as words.
std::string StateOf(HWND Window, const std::string& Class) {
  std::string state;
  auto add = [&](const std::string& Word) { state += " " + Word; };
  const DWORD style = GetWindowLongA(Window, GWL_STYLE);
  if (!(style & WS_VISIBLE)) add("hidden");
  if (style & WS_DISABLED) add("disabled");
  if (GetFocus() == Window) add("focus");
  if (Class == "Button") {
    // The low four bits of a button's style hold one type number, not separate flags, so they are
    // compared as a whole.
    const DWORD type = style & 0x0F;
    if (type == BS_DEFPUSHBUTTON) add("default");
    const LRESULT check = SendMessageA(Window, BM_GETCHECK, 0, 0);
    if (check == BST_CHECKED) add("checked");
    if (check == BST_INDETERMINATE) add("indeterminate");
  } else if (Class == "ListBox" || Class == "ComboBox") {
    const bool list = Class == "ListBox";
    add("selected=" + std::to_string(SendMessageA(Window, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0)));
    add("count=" + std::to_string(SendMessageA(Window, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0)));
  } else if (Class == "ScrollBar") {
    add("pos=" + std::to_string(SendMessageA(Window, SBM_GETPOS, 0, 0)));
  }
  return state + ui::CommonControlStateOf(Window, Class);
}

void Dump(HWND Window, int Depth, std::string* Out) {
  const std::string cls = ClassOf(Window);
  RECT r = ui::ScreenRectOf(Window, false);
  // A child's rectangle is given in its parent's client coordinates, so moving the top-level
  // window leaves its line unchanged; a top-level window keeps screen coordinates.
  if (GetWindowLongA(Window, GWL_STYLE) & WS_CHILD) {
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(nullptr, GetParent(Window), corners, 2);
    r = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  }
  char text[256] = "";
  GetWindowTextA(Window, text, sizeof text);
  char line[512];
  // snprintf cuts the line at 511 characters, but the state and line break are appended afterwards
  // and so are kept whole.
  std::snprintf(line, sizeof line, "%*s%s %d (%ld,%ld,%ld,%ld) \"%s\"", Depth * 2, "", cls.c_str(),
                GetDlgCtrlID(Window), static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom), text);
  *Out += line + StateOf(Window, cls) + "\n";
  for (HWND c = GetWindow(Window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) Dump(c, Depth + 1, Out);
}

}  // namespace

WINUSERAPI DWORD WindowUiDumpTree(HWND hWnd, LPSTR Buffer, DWORD Size) {
  std::string dump;
  if (IsWindow(hWnd)) Dump(hWnd, 0, &dump);
  if (Buffer && Size) {
    const size_t n = std::min<size_t>(dump.size(), Size - 1);
    dump.copy(Buffer, n);
    Buffer[n] = '\0';
  }
  // The full size with the terminator is returned even when the copy was cut: a dump of 300
  // characters gives 301, and a buffer of 100 receives 99 and a terminator. A caller can pass a
  // null buffer first to learn the size.
  return static_cast<DWORD>(dump.size() + 1);
}
