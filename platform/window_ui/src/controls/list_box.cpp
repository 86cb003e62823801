// The list box class: items shown a line each, one chosen by click or arrow keys. A combo box's
// dropped list is a list box too: it tells its combo box instead of its parent.
#include "list_box.h"

#include <algorithm>

namespace ui {
namespace {

// Runs list box windows. Messages in this table become ListOps that the ItemList serves, and the
// rest go through the switch in ListBoxProcedure. The state of a window sits in a ListBoxRecord
// made at WM_NCCREATE and dropped at WM_NCDESTROY. Clicks and arrow keys meet in Choose, which
// stores the selection, scrolls to it and reports it. SetTop and ScrollTo only move Top, so their
// callers follow them with UpdateBar and Redraw where the screen has to change.
const ListMessage kListMessages[] = {
    {LB_ADDSTRING, ListOp::Add},          {LB_INSERTSTRING, ListOp::Insert},     {LB_DELETESTRING, ListOp::Delete},
    {LB_RESETCONTENT, ListOp::Reset},     {LB_SETCURSEL, ListOp::SetSelection}, {LB_GETCURSEL, ListOp::GetSelection},
    {LB_GETCOUNT, ListOp::Count},         {LB_GETTEXTLEN, ListOp::TextLength},  {LB_GETTEXT, ListOp::Text},
    {LB_GETITEMDATA, ListOp::GetData},    {LB_SETITEMDATA, ListOp::SetData},    {LB_FINDSTRINGEXACT, ListOp::FindExact}};

struct ListBoxRecord {
  ItemList List;
  // Index of the item on the first visible line, counted in items and not in pixels.
  int Top = 0;
  bool Focus = false;
  bool WantsBar = false;  // made with WS_VSCROLL: the bar shows while the items overflow
  HWND Combo = nullptr;  // the combo box this list dropped from
};

// Counts whole lines only: a client area 50 high with lines of 16 gives 3, and the part of a
// fourth is left out. The floor of 1 keeps page steps moving in a very low window.
int VisibleLines(HWND W) {
  RECT client;
  GetClientRect(W, &client);
  return std::max(1, static_cast<int>(client.bottom) / LineHeight(W));
}

void Redraw(HWND W) { InvalidateRect(W, nullptr, TRUE); }

// The first item shown, kept so that the last page is full.
void SetTop(HWND W, ListBoxRecord& L, int Top) {
  // With 10 items and 4 lines last is 6, so asking for 8 gives 6 and asking for -1 gives 0. When
  // the items fit, last is 0 and the list cannot scroll.
  const int last = std::max(0, static_cast<int>(L.List.Items.size()) - VisibleLines(W));
  L.Top = std::max(0, std::min(Top, last));
}

// The list's own scroll bar: shown while the items do not fit, its thumb where the list is.
void UpdateBar(HWND W, ListBoxRecord& L) {
  if (!L.WantsBar) return;
  const int count = static_cast<int>(L.List.Items.size()), lines = VisibleLines(W);
  const LONG style = GetWindowLongA(W, GWL_STYLE);
  const bool shown = style & WS_VSCROLL, needed = count > lines;
  // The style bit itself records whether the bar is there, so the style is written only when the
  // list passes between fitting and overflowing.
  if (shown != needed) {
    SetWindowLongA(W, GWL_STYLE, needed ? style | WS_VSCROLL : style & ~LONG(WS_VSCROLL));
    InvalidateWindow(W, nullptr, true, true);
  }
  // 10 items and 4 lines give the range 0 to 9 with a page of 4. The highest position is then 9 -
  // 4 + 1 = 6, the same limit that SetTop keeps.
  const SCROLLINFO info = {sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, count - 1),
                           static_cast<UINT>(lines), L.Top, 0};
  SetScrollInfo(W, SB_VERT, &info, TRUE);
}

void Scroll(HWND W, ListBoxRecord& L, WPARAM Request) {
  const int lines = VisibleLines(W);
  switch (LOWORD(Request)) {
    case SB_LINEUP: SetTop(W, L, L.Top - 1); break;
    case SB_LINEDOWN: SetTop(W, L, L.Top + 1); break;
    case SB_PAGEUP: SetTop(W, L, L.Top - lines); break;
    case SB_PAGEDOWN: SetTop(W, L, L.Top + lines); break;
    case SB_TOP: SetTop(W, L, 0); break;
    // The count is one past the last index; SetTop cuts it down to the start of the last page.
    case SB_BOTTOM: SetTop(W, L, static_cast<int>(L.List.Items.size())); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: SetTop(W, L, HIWORD(Request)); break;
    default: return;
  }
  Redraw(W);
}

// Moves the least that brings Index into view. With Top 2 and 4 lines, index 7 gives Top 4 (items
// 4 to 7), index 1 gives Top 1, and index 3 changes nothing.
void ScrollTo(HWND W, ListBoxRecord& L, int Index) {
  const int lines = VisibleLines(W);
  if (Index < L.Top) L.Top = Index;
  if (Index >= L.Top + lines) L.Top = Index - lines + 1;
  L.Top = std::max(0, L.Top);
}

// The user chose an item: the parent (or the combo box) is told.
void Choose(HWND W, ListBoxRecord& L, int Index, bool Final) {
  // A click below the last item, or End in an empty list (index -1), stops here and nobody is
  // told.
  if (!L.List.Valid(Index)) return;
  const bool changed = L.List.Selected != Index;
  L.List.Selected = Index;
  ScrollTo(W, L, Index);
  UpdateBar(W, L);
  Redraw(W);
  // The combo box hears of the same item chosen again, since a click must close its list even
  // then. A parent hears only of a change, and only with LBS_NOTIFY.
  if (L.Combo) {
    ComboListChose(L.Combo, Index, Final);
    return;
  }
  if (changed && KindOf(W, LBS_NOTIFY)) NotifyParent(W, LBN_SELCHANGE);
}

void Draw(HWND W, ListBoxRecord& L, HDC Dc, RECT R) {
  const int height = LineHeight(W);
  // Runs until y passes the bottom, so a last line that is only partly visible is drawn too,
  // though VisibleLines does not count it.
  for (int i = L.Top, y = 0; i < static_cast<int>(L.List.Items.size()) && y < R.bottom; ++i, y += height) {
    RECT line = {R.left, y, R.right, y + height};
    const bool selected = i == L.List.Selected;
    if (selected) FillRect(Dc, &line, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(Dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : IsWindowEnabled(W) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    RECT text = line;
    text.left += 2;
    DrawTextA(Dc, L.List.Items[i].Text.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
    if (selected && L.Focus) DrawFocusRect(Dc, &line);
  }
}

}  // namespace

LRESULT ListBoxProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    ListBoxRecord* l = Records().Make<ListBoxRecord>(W);
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(LParam);
    l->List.Sorted = (create->style & LBS_SORT) != 0;
    l->WantsBar = (create->style & WS_VSCROLL) != 0;
  }
  ListBoxRecord* l = Records().Find<ListBoxRecord>(W);
  if (!l) return DefWindowProcA(W, Message, WParam, LParam);
  ItemList& list = l->List;
  // Taken before Serve may change the items, so it holds only for the key handling below.
  const int count = static_cast<int>(list.Items.size());
  if (const ListOp op = ListOpOf(kListMessages, Message); op != ListOp::None) {
    bool changed = false;
    const LRESULT answer = list.Serve(op, WParam, LParam, &changed);
    if (op == ListOp::Reset) l->Top = 0;
    if (op == ListOp::SetSelection && list.Selected >= 0) ScrollTo(W, *l, list.Selected);
    if (changed) {
      // A deletion can leave Top too far down: 10 items at Top 6 with 4 lines become 9, and Top
      // goes back to 5. UpdateBar comes after, as it shows Top.
      SetTop(W, *l, l->Top);
      UpdateBar(W, *l);
      Redraw(W);
    }
    return answer;
  }
  switch (Message) {
    case WM_NCDESTROY: Records().Drop(W); break;
    case WM_CREATE: UpdateBar(W, *l); break;
    case WM_VSCROLL:
      Scroll(W, *l, WParam);
      UpdateBar(W, *l);
      return 0;
    case WM_PAINT: PaintControl(W, WM_CTLCOLORLISTBOX, [&](HDC dc, RECT r) { Draw(W, *l, dc, r); }); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      l->Focus = Message == WM_SETFOCUS;
      Redraw(W);
      return 0;
    case WM_ENABLE: Redraw(W); break;
    case WM_LBUTTONDOWN: {
      // A dropped list leaves the focus where it is.
      if (!l->Combo) SetFocus(W);
      // With Top 5 and lines of 16, a click at y 40 gives 5 + 2 = 7.
      const int index = l->Top + PointOf(LParam).y / LineHeight(W);
      Choose(W, *l, index, true);
      return 0;
    }
    case WM_KEYDOWN: {
      int index = list.Selected;
      switch (WParam) {
        case VK_UP: index = std::max(0, index - 1); break;
        case VK_DOWN: index = std::min(count - 1, index + 1); break;
        case VK_HOME: index = 0; break;
        case VK_END: index = count - 1; break;
        case VK_PRIOR: index = std::max(0, index - VisibleLines(W)); break;
        case VK_NEXT: index = std::min(count - 1, index + VisibleLines(W)); break;
        default: return 0;
      }
      // From a selection of -1 both Up and Down arrive at item 0. Final is false, so choosing by
      // key does not close a dropped list.
      Choose(W, *l, index, false);
      return 0;
    }
    case LB_GETTOPINDEX: return l->Top;
    case LB_SETTOPINDEX:
      if (!list.Valid(static_cast<int>(WParam))) return LB_ERR;
      SetTop(W, *l, static_cast<int>(WParam));
      UpdateBar(W, *l);
      Redraw(W);
      return 0;
    case LB_GETITEMHEIGHT: return LineHeight(W);
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

// Once Combo is set, Choose reports to it and no longer to the parent. A window without a list box
// record is left as it is.
void BindListToCombo(HWND List, HWND Combo, const ItemList& Items) {
  ListBoxRecord* l = Records().Find<ListBoxRecord>(List);
  if (!l) return;
  l->Combo = Combo;
  l->List = Items;
  if (Items.Selected >= 0) ScrollTo(List, *l, Items.Selected);
}

}  // namespace ui
