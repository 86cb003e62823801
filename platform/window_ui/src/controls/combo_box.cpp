// The combo box class as a drop-down list: the chosen item shown in a field with a drop button;
// a click drops the list (a list box in a popup below it), the arrow keys choose without it, and
// a character typed into the field chooses the next item that begins with it.
// CBS_SIMPLE and CBS_DROPDOWN are served as drop-down lists: the field takes no free text.
#include <strings.h>

#include <algorithm>

#include "list_box.h"

namespace ui {
namespace {

constexpr int kButtonWidth = 16, kEdge = 2, kPadding = 2, kMinDroppedLines = 1;

const ListMessage kListMessages[] = {
    {CB_ADDSTRING, ListOp::Add},          {CB_INSERTSTRING, ListOp::Insert},     {CB_DELETESTRING, ListOp::Delete},
    {CB_RESETCONTENT, ListOp::Reset},     {CB_SETCURSEL, ListOp::SetSelection}, {CB_GETCURSEL, ListOp::GetSelection},
    {CB_GETCOUNT, ListOp::Count},         {CB_GETLBTEXTLEN, ListOp::TextLength}, {CB_GETLBTEXT, ListOp::Text},
    {CB_GETITEMDATA, ListOp::GetData},    {CB_SETITEMDATA, ListOp::SetData},    {CB_FINDSTRINGEXACT, ListOp::FindExact}};

struct ComboRecord {
  ItemList List;
  HWND Dropped = nullptr;
  int DroppedHeight = 0;  // the height the template gave: field and list together
  bool Focus = false;
};

void Redraw(HWND W) { InvalidateRect(W, nullptr, TRUE); }

// The window's text follows the chosen item, as a drop-down list's does.
void ShowChoice(HWND W, ComboRecord& C) {
  SetWindowTextA(W, C.List.Valid(C.List.Selected) ? C.List.Items[C.List.Selected].Text.c_str() : "");
  Redraw(W);
}

void CloseList(HWND W, ComboRecord& C) {
  if (!C.Dropped) return;
  HWND list = C.Dropped;
  C.Dropped = nullptr;
  DestroyWindow(list);
  NotifyParent(W, CBN_CLOSEUP);
  Redraw(W);
}

void DropList(HWND W, ComboRecord& C) {
  NotifyParent(W, CBN_DROPDOWN);
  const RECT r = ScreenRectOf(W, false);
  const int line = LineHeight(W);
  const int lines = std::max<int>(kMinDroppedLines, std::min<int>(static_cast<int>(C.List.Items.size()),
                                                                  (C.DroppedHeight - (r.bottom - r.top)) / line));
  C.Dropped = CreateWindowExA(WS_EX_TOPMOST, "ListBox", "", WS_POPUP | WS_BORDER | WS_VISIBLE, r.left, r.bottom,
                              r.right - r.left, lines * line + 2, TopLevelOf(W), nullptr, nullptr, nullptr);
  if (!C.Dropped) return;
  SendMessageA(C.Dropped, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(W)), FALSE);
  BindListToCombo(C.Dropped, W, C.List);
  Redraw(W);
}

void Choose(HWND W, ComboRecord& C, int Index) {
  if (!C.List.Valid(Index) || Index == C.List.Selected) return;
  C.List.Selected = Index;
  ShowChoice(W, C);
  NotifyParent(W, CBN_SELCHANGE);
}

// The first item after the chosen one (going round) whose text begins with Typed, in either
// case; -1 for none.
int NextBeginningWith(const ItemList& List, char Typed) {
  const int count = static_cast<int>(List.Items.size());
  for (int step = 1; step <= count; ++step) {
    const int i = (std::max(List.Selected, -1) + step) % count;
    if (strncasecmp(List.Items[i].Text.c_str(), &Typed, 1) == 0) return i;
  }
  return -1;
}

void Draw(HWND W, ComboRecord& C, HDC Dc, RECT R) {
  RECT field = R;
  DrawEdge(Dc, &field, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  FillRect(Dc, &field, GetSysColorBrush(IsWindowEnabled(W) ? COLOR_WINDOW : COLOR_BTNFACE));
  RECT button = {field.right - kButtonWidth, field.top, field.right, field.bottom};
  FillRect(Dc, &button, GetSysColorBrush(COLOR_BTNFACE));
  RECT edge = button;
  DrawEdge(Dc, &edge, C.Dropped ? BDR_SUNKENOUTER : EDGE_RAISED, BF_RECT);
  DrawArrow(Dc, button, kArrowDown, IsWindowEnabled(W));
  RECT text = {field.left + kPadding, field.top + 1, button.left - kPadding, field.bottom - 1};
  if (C.Focus && !C.Dropped) {
    FillRect(Dc, &text, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(Dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  } else {
    SetTextColor(Dc, GetSysColor(IsWindowEnabled(W) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  }
  if (C.List.Valid(C.List.Selected)) {
    RECT t = text;
    t.left += 1;
    DrawTextA(Dc, C.List.Items[C.List.Selected].Text.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  if (C.Focus && !C.Dropped) DrawFocusRect(Dc, &text);
}

ComboRecord* RecordOf(HWND W) { return Records().Find<ComboRecord>(W); }

}  // namespace

void ComboListChose(HWND Combo, int Index, bool Final) {
  ComboRecord* c = RecordOf(Combo);
  if (!c) return;
  Choose(Combo, *c, Index);
  if (Final) CloseList(Combo, *c);
}

LRESULT ComboBoxProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(LParam);
    ComboRecord* c = Records().Make<ComboRecord>(W);
    c->List.Sorted = (create->style & CBS_SORT) != 0;
    c->DroppedHeight = create->cy;
  }
  ComboRecord* c = RecordOf(W);
  if (!c) return DefWindowProcA(W, Message, WParam, LParam);
  ItemList& list = c->List;
  const int count = static_cast<int>(list.Items.size());
  if (const ListOp op = ListOpOf(kListMessages, Message); op != ListOp::None) {
    bool changed = false;
    const LRESULT answer = list.Serve(op, WParam, LParam, &changed);
    if (changed && op != ListOp::Add && op != ListOp::Insert) ShowChoice(W, *c);
    return answer;
  }
  switch (Message) {
    case WM_NCDESTROY:
      if (c->Dropped) DestroyWindow(c->Dropped);
      Records().Drop(W);
      break;
    case WM_CREATE:
    case WM_SETFONT: {
      if (Message == WM_SETFONT) DefWindowProcA(W, Message, WParam, LParam);
      // The field is one line high; the template's height is for the dropped list.
      const RECT r = ScreenRectOf(W, false);
      SetWindowPos(W, nullptr, 0, 0, r.right - r.left, LineHeight(W) + 2 * (kEdge + kPadding),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_PAINT: PaintControl(W, WM_CTLCOLOREDIT, [&](HDC dc, RECT r) { Draw(W, *c, dc, r); }); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      c->Focus = true;
      Redraw(W);
      return 0;
    case WM_KILLFOCUS:
      c->Focus = false;
      CloseList(W, *c);
      Redraw(W);
      return 0;
    case WM_ENABLE: Redraw(W); break;
    case WM_LBUTTONDOWN:
      SetFocus(W);
      if (c->Dropped)
        CloseList(W, *c);
      else
        DropList(W, *c);
      return 0;
    case WM_KEYDOWN:
      switch (WParam) {
        case VK_UP: Choose(W, *c, std::max(0, list.Selected - 1)); break;
        case VK_DOWN: Choose(W, *c, std::min(count - 1, list.Selected + 1)); break;
        case VK_HOME: Choose(W, *c, 0); break;
        case VK_END: Choose(W, *c, count - 1); break;
        case VK_F4:
          if (c->Dropped) CloseList(W, *c);
          else DropList(W, *c);
          break;
        default: break;
      }
      if (c->Dropped) BindListToCombo(c->Dropped, W, list);
      return 0;
    case WM_CHAR:
      // Control characters (Tab, Enter, Esc, Backspace) choose nothing.
      if (static_cast<unsigned char>(WParam) >= ' ') Choose(W, *c, NextBeginningWith(list, static_cast<char>(WParam)));
      if (c->Dropped) BindListToCombo(c->Dropped, W, list);
      return 0;
    case CB_SHOWDROPDOWN:
      if (WParam && !c->Dropped) DropList(W, *c);
      if (!WParam) CloseList(W, *c);
      return TRUE;
    case CB_GETDROPPEDSTATE: return c->Dropped != nullptr;
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui
