// What the standard controls share, and their classes.
#include "control_support.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "control_classes.h"
#include "window_ui/cursor_api.h"

namespace ui {

// Made on the first call and never deleted, so a window that ends during exit can still look up
// and drop its record.
ControlRecords& Records() {
  static ControlRecords* records = new ControlRecords;  // outlives windows ended at exit
  return *records;
}

void NotifyParent(HWND Control, UINT Code) {
  HWND parent = GetParent(Control);
  if (!parent) return;
  // The code goes in the high word and the control's id in the low word: code 1 from control 100
  // gives 0x10064.
  const WPARAM wParam = (WPARAM(Code & 0xFFFF) << 16) | (GetDlgCtrlID(Control) & 0xFFFF);
  SendMessageA(parent, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(Control));
}

std::string TextOf(HWND Window) {
  // The extra character is room for the terminating null. GetWindowTextA returns the count copied
  // without it, and the resize cuts the string to that.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(Window)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(Window, text.data(), static_cast<int>(text.size()))));
  return text;
}

int LineHeight(HWND Window) {
  // A memory DC lets this be called outside painting, as when a combo box sizes itself.
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, FontOf(Window));
  TEXTMETRICA tm = {};
  GetTextMetricsA(dc, &tm);
  DeleteDC(dc);
  // tm starts as zeros, so a failed measurement ends in the fallback. The result is always above
  // zero, which DropList needs because it divides by it.
  return tm.tmHeight > 0 ? tm.tmHeight : 13;
}

// At is -1 for the end or an index up to the item count; anything else is refused with -1. In a
// sorted list the text decides the place, after items that compare equal without regard to case:
// "b" put into "a", "B", "c" goes to index 2.
int ItemList::Insert(int At, const char* Text) {
  if (!Text) Text = "";
  if (At < -1 || At > static_cast<int>(Items.size())) return -1;
  if (At == -1) At = static_cast<int>(Items.size());
  if (Sorted) {
    At = 0;
    while (At < static_cast<int>(Items.size()) && strcasecmp(Items[At].Text.c_str(), Text) <= 0) ++At;
  }
  Items.insert(Items.begin() + At, Item{Text, 0});
  // Keeps the same item selected when the new one lands at or before it. With nothing selected, -1
  // is below every At and stays.
  if (Selected >= At) ++Selected;
  return At;
}

// Starts just after After, goes round and tries After itself last: with 4 items and After = 2 the
// order is 3, 0, 1, 2. A negative After starts at item 0. An empty list skips the loop, so there
// is no division by zero.
int ItemList::FindExact(int After, const char* Text) const {
  const int count = static_cast<int>(Items.size());
  for (int n = 1; Text && n <= count; ++n) {
    const int i = ((After < 0 ? -1 : After) + n) % count;
    if (strcasecmp(Items[i].Text.c_str(), Text) == 0) return i;
  }
  return -1;
}

LRESULT ItemList::Serve(ListOp Op, WPARAM WParam, LPARAM LParam, bool* Changed) {
  constexpr LRESULT kNone = -1;  // LB_ERR and CB_ERR
  // count is taken before any change, which is why Delete answers count - 1 for the items left.
  const int at = static_cast<int>(WParam), count = static_cast<int>(Items.size());
  const char* text = reinterpret_cast<const char*>(LParam);
  *Changed = false;
  switch (Op) {
    case ListOp::Add:
    case ListOp::Insert: {
      const int placed = Insert(Op == ListOp::Add ? -1 : at, text);
      *Changed = placed >= 0;
      return placed >= 0 ? placed : kNone;
    }
    case ListOp::Delete:
      if (!Valid(at)) return kNone;
      Items.erase(Items.begin() + at);
      // Deleting the selected item leaves no selection; deleting one before it moves the index
      // down, so 3 becomes 2.
      if (Selected == at) Selected = -1;
      else if (Selected > at) --Selected;
      *Changed = true;
      return count - 1;
    case ListOp::Reset:
      Items.clear();
      Selected = -1;
      *Changed = true;
      return 0;
    case ListOp::SetSelection:
      Selected = Valid(at) ? at : -1;
      *Changed = true;
      return Selected >= 0 || at == -1 ? Selected : kNone;
    case ListOp::GetSelection: return Selected;
    case ListOp::Count: return count;
    case ListOp::TextLength: return Valid(at) ? static_cast<LRESULT>(Items[at].Text.size()) : kNone;
    case ListOp::Text: {
      if (!Valid(at) || !LParam) return kNone;
      const std::string& item = Items[at].Text;
      char* out = reinterpret_cast<char*>(LParam);
      // Writes the text and a null, size() + 1 bytes in all. The caller's buffer must have that
      // room; TextLength gives the size without the null.
      item.copy(out, item.size());
      out[item.size()] = '\0';
      return static_cast<LRESULT>(item.size());
    }
    case ListOp::GetData: return Valid(at) ? Items[at].Data : kNone;
    case ListOp::SetData:
      if (!Valid(at)) return kNone;
      Items[at].Data = LParam;
      return TRUE;
    case ListOp::FindExact: return FindExact(at, text);
    default: return kNone;
  }
}

void DrawArrow(HDC Dc, const RECT& Box, int Direction, bool Enabled) {
  // For a box from 0 to 16 both ways the centre is (8,8), and the down arrow has its corners at
  // (5,7), (11,7) and (8,10).
  const int cx = (Box.left + Box.right) / 2, cy = (Box.top + Box.bottom) / 2, half = 3;
  std::vector<POINT> points;
  switch (Direction) {
    case kArrowUp: points = {{cx - half, cy + 1}, {cx + half, cy + 1}, {cx, cy + 1 - half}}; break;
    case kArrowDown: points = {{cx - half, cy - 1}, {cx + half, cy - 1}, {cx, cy - 1 + half}}; break;
    case kArrowLeft: points = {{cx + 1, cy - half}, {cx + 1, cy + half}, {cx + 1 - half, cy}}; break;
    default: points = {{cx - 1, cy - half}, {cx - 1, cy + half}, {cx - 1 + half, cy}}; break;
  }
  const COLORREF colour = GetSysColor(Enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  HBRUSH brush = CreateSolidBrush(colour);
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ oldBrush = SelectObject(Dc, brush), oldPen = SelectObject(Dc, pen);
  Polygon(Dc, points.data(), static_cast<int>(points.size()));
  SelectObject(Dc, oldBrush);
  SelectObject(Dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

void RegisterClassList(const ControlClass* Classes, size_t Count) {
  for (size_t i = 0; i < Count; ++i) {
    // The zeroed fields leave the class with no background brush and no extra window bytes: the
    // controls paint their own background and keep their state in Records().
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Classes[i].Procedure;
    wc.lpszClassName = Classes[i].Name;
    // Text is typed into an edit; every other control shows the arrow.
    wc.hCursor = LoadCursorA(nullptr, std::strcmp(Classes[i].Name, "Edit") == 0 ? IDC_IBEAM : IDC_ARROW);
    RegisterClassA(&wc);
  }
}

void RegisterControlClasses() {
  const ControlClass classes[] = {{"Button", ButtonProcedure},   {"Static", StaticProcedure},
                                  {"Edit", EditProcedure},       {"ListBox", ListBoxProcedure},
                                  {"ComboBox", ComboBoxProcedure}, {"ScrollBar", ScrollBarProcedure}};
  RegisterClassList(classes, std::size(classes));
}

}  // namespace ui
