// The tab control: one row of tabs over a raised panel; the selected tab stands out and joins
// the panel. The parent is asked before the selection changes and told after.
#include <algorithm>
#include <string>
#include <vector>

#include "common_control_support.h"

namespace ui {
namespace {

constexpr int kStripTop = 2, kTextPad = 6, kMinTabWidth = 40, kPanelInset = 4, kSelectedRise = 2;

struct TabRecord {
  struct Tab {
    std::string Text;
    LPARAM Param = 0;
  };
  std::vector<Tab> Tabs;
  int Selected = -1, Focused = -1;
  bool Focus = false;
  bool Valid(int I) const { return I >= 0 && I < static_cast<int>(Tabs.size()); }
};

int TabHeight(HWND W) { return LineHeight(W) + 6; }
int StripBottom(HWND W) { return kStripTop + TabHeight(W); }

int TextWidth(HWND W, const std::string& Text) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, FontOf(W));
  RECT r = {0, 0, 0, 0};
  DrawTextA(dc, Text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
  DeleteDC(dc);
  return r.right - r.left;
}

// The tab's place in the control's client area, as it lies when not selected.
RECT TabRect(HWND W, const TabRecord& T, int Index) {
  int left = kStripTop;
  for (int i = 0; i < Index; ++i) left += std::max(kMinTabWidth, TextWidth(W, T.Tabs[i].Text) + 2 * kTextPad);
  const int width = std::max(kMinTabWidth, TextWidth(W, T.Tabs[Index].Text) + 2 * kTextPad);
  return {left, kStripTop, left + width, StripBottom(W)};
}

int TabAt(HWND W, const TabRecord& T, POINT P) {
  for (int i = 0; i < static_cast<int>(T.Tabs.size()); ++i) {
    const RECT r = TabRect(W, T, i);
    if (PtInRect(&r, P)) return i;
  }
  return -1;
}

void Redraw(HWND W) { InvalidateRect(W, nullptr, TRUE); }

// The user's choice of a tab: the parent may keep the old one.
void Choose(HWND W, int Index) {
  TabRecord* t = Records().Find<TabRecord>(W);
  if (!t || !t->Valid(Index) || Index == t->Selected) return;
  if (NotifyParentOf(W, TCN_SELCHANGING)) return;
  t = Records().Find<TabRecord>(W);  // the parent may have changed the tabs
  if (!t || !t->Valid(Index)) return;
  t->Selected = t->Focused = Index;
  Redraw(W);
  NotifyParentOf(W, TCN_SELCHANGE);
}

void Paint(HWND W, const TabRecord& T) {
  PaintControl(W, WM_CTLCOLORDLG, [&](HDC Dc, RECT Client) {
    RECT panel = {Client.left, StripBottom(W), Client.right, Client.bottom};
    DrawEdge(Dc, &panel, EDGE_RAISED, BF_RECT);
    SetTextColor(Dc, GetSysColor(IsWindowEnabled(W) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    for (int i = 0; i < static_cast<int>(T.Tabs.size()); ++i) {
      RECT r = TabRect(W, T, i);
      if (i == T.Selected) {
        // Raised and widened, its bottom open into the panel.
        r = {r.left - kSelectedRise, r.top - kSelectedRise, r.right + kSelectedRise, r.bottom + 2};
        FillRect(Dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      }
      DrawEdge(Dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
      RECT text = r;
      DrawTextA(Dc, T.Tabs[i].Text.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      if (T.Focus && i == T.Focused) {
        RECT f = r;
        InflateRect(&f, -3, -3);
        DrawFocusRect(Dc, &f);
      }
    }
  });
}

LRESULT Insert(HWND W, TabRecord& T, int At, const TCITEMA* Item) {
  if (!Item || At < 0) return -1;
  At = std::min(At, static_cast<int>(T.Tabs.size()));
  TabRecord::Tab tab;
  if ((Item->mask & TCIF_TEXT) && Item->pszText) tab.Text = Item->pszText;
  if (Item->mask & TCIF_PARAM) tab.Param = Item->lParam;
  T.Tabs.insert(T.Tabs.begin() + At, tab);
  if (T.Selected < 0) {
    T.Selected = T.Focused = 0;  // the first tab is chosen
  } else {
    if (T.Selected >= At) ++T.Selected;
    if (T.Focused >= At) ++T.Focused;
  }
  Redraw(W);
  return At;
}

LRESULT GetItem(const TabRecord& T, int Index, TCITEMA* Item) {
  if (!Item || !T.Valid(Index)) return FALSE;
  if ((Item->mask & TCIF_TEXT) && Item->pszText && Item->cchTextMax > 0) {
    const std::string& text = T.Tabs[Index].Text;
    const size_t n = std::min(text.size(), static_cast<size_t>(Item->cchTextMax - 1));
    text.copy(Item->pszText, n);
    Item->pszText[n] = '\0';
  }
  if (Item->mask & TCIF_PARAM) Item->lParam = T.Tabs[Index].Param;
  return TRUE;
}

LRESULT SetItem(HWND W, TabRecord& T, int Index, const TCITEMA* Item) {
  if (!Item || !T.Valid(Index)) return FALSE;
  if (Item->mask & TCIF_TEXT) T.Tabs[Index].Text = Item->pszText ? Item->pszText : "";
  if (Item->mask & TCIF_PARAM) T.Tabs[Index].Param = Item->lParam;
  Redraw(W);
  return TRUE;
}

LRESULT Delete(HWND W, TabRecord& T, int Index) {
  if (!T.Valid(Index)) return FALSE;
  T.Tabs.erase(T.Tabs.begin() + Index);
  // The selection stays on its tab; a deleted selection leaves none.
  auto follow = [&](int& Which) { Which = Which == Index ? -1 : Which > Index ? Which - 1 : Which; };
  follow(T.Selected);
  follow(T.Focused);
  Redraw(W);
  return TRUE;
}

// The panel's area for a window rectangle (or the window rectangle for a panel area).
void AdjustRect(HWND W, BOOL Larger, RECT* R) {
  if (!R) return;
  const int top = StripBottom(W) + kPanelInset, side = kPanelInset;
  if (Larger) *R = {R->left - side, R->top - top, R->right + side, R->bottom + side};
  else *R = {R->left + side, R->top + top, R->right - side, R->bottom - side};
}

}  // namespace

LRESULT TabControlProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) Records().Make<TabRecord>(W);
  TabRecord* t = Records().Find<TabRecord>(W);
  if (!t) return DefWindowProcA(W, Message, WParam, LParam);
  const int index = static_cast<int>(WParam);
  switch (Message) {
    case WM_NCDESTROY: Records().Drop(W); break;
    case WM_PAINT: Paint(W, *t); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_NCHITTEST: {
      // Below the strip the panel takes no clicks: they belong to the page that lies there.
      POINT at = PointOf(LParam);
      ScreenToClient(W, &at);
      return at.y < StripBottom(W) ? HTCLIENT : HTTRANSPARENT;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      t->Focus = Message == WM_SETFOCUS;
      Redraw(W);
      return 0;
    case WM_ENABLE: Redraw(W); break;
    case WM_LBUTTONDOWN: {
      const int at = TabAt(W, *t, PointOf(LParam));
      SetFocus(W);
      if (at >= 0) Choose(W, at);
      return 0;
    }
    case WM_KEYDOWN:
      if (WParam == VK_LEFT || WParam == VK_RIGHT) Choose(W, t->Selected + (WParam == VK_LEFT ? -1 : 1));
      return 0;
    case TCM_GETITEMCOUNT: return static_cast<LRESULT>(t->Tabs.size());
    case TCM_INSERTITEMA: return Insert(W, *t, index, reinterpret_cast<const TCITEMA*>(LParam));
    case TCM_GETITEMA: return GetItem(*t, index, reinterpret_cast<TCITEMA*>(LParam));
    case TCM_SETITEMA: return SetItem(W, *t, index, reinterpret_cast<const TCITEMA*>(LParam));
    case TCM_DELETEITEM: return Delete(W, *t, index);
    case TCM_DELETEALLITEMS:
      t->Tabs.clear();
      t->Selected = t->Focused = -1;
      Redraw(W);
      return TRUE;
    case TCM_GETITEMRECT:
      if (!t->Valid(index) || !LParam) return FALSE;
      *reinterpret_cast<RECT*>(LParam) = TabRect(W, *t, index);
      return TRUE;
    case TCM_GETCURSEL: return t->Selected;
    case TCM_SETCURSEL: {
      // The program's own choice: no notices.
      const int before = t->Selected;
      if (!t->Valid(index)) return -1;
      t->Selected = t->Focused = index;
      Redraw(W);
      return before;
    }
    case TCM_GETCURFOCUS: return t->Focused;
    case TCM_SETCURFOCUS:
      // As the keyboard moves it: the selection follows, the parent asked and told.
      if (t->Valid(index) && index != t->Selected) {
        Choose(W, index);
      } else if (t->Valid(index)) {
        t->Focused = index;
        Redraw(W);
      }
      return 0;
    case TCM_ADJUSTRECT: AdjustRect(W, static_cast<BOOL>(WParam), reinterpret_cast<RECT*>(LParam)); return 0;
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui
