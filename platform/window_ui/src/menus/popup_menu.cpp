// Popup menus drawn and tracked. The first level holds the mouse capture and hands each mouse
// message to the open level under the pointer; the loop takes the keyboard itself (the arrows,
// Enter, Esc), as the classic menu loop does. A click outside every level dismisses the menu.
#include "popup_menu.h"

#include <algorithm>
#include <string>
#include <vector>

#include "../controls/control_support.h"

namespace ui {
namespace {

constexpr char kMenuClass[] = "#32768";
constexpr int kFrame = 3, kMarkWidth = 18, kArrowWidth = 16, kSeparatorHeight = 8, kTabGap = 16;
// kMaxText counts the terminating zero, so longer item texts are cut at 255 characters. kMaxPumped
// stops Pump from running for ever when handling messages keeps queuing new ones.
constexpr int kMaxText = 256, kMaxPumped = 100000;

// A copy of one item taken when its level opens; later changes to the HMENU do not show in a level
// already open.
struct MenuItemView {
  std::string Text, Shortcut;  // the shortcut follows a tab in the item's text
  UINT State = 0;
  UINT_PTR Id = 0;
  HMENU Submenu = nullptr;
  bool Separator() const { return State & MF_SEPARATOR; }
  bool Choosable() const { return !Separator() && !(State & (MF_GRAYED | MF_DISABLED)); }
};

// Shared by all levels of one menu and kept on TrackDrawnPopupMenu's stack, so the levels must be
// destroyed before that function returns. Done with Chosen still 0 means dismissed.
struct MenuLoop {
  HWND Root = nullptr, Owner = nullptr;
  UINT_PTR Chosen = 0;
  bool Done = false;
};

// Made at WM_NCCREATE and dropped at WM_NCDESTROY. OpenLevel fills it only after the window
// exists, so messages during creation find Loop null and Items empty.
struct PopupRecord {
  HMENU Menu = nullptr;
  std::vector<MenuItemView> Items;
  // Index into Items, or -1 for none; it must be checked before it is used as an index.
  int Hot = -1;
  HWND Child = nullptr, Parent = nullptr;  // the level it opened, the level that opened it
  MenuLoop* Loop = nullptr;
};

PopupRecord* PopupOf(HWND W) { return Records().Find<PopupRecord>(W); }

std::vector<MenuItemView> ItemsOf(HMENU Menu) {
  std::vector<MenuItemView> items;
  // For a bad menu handle the count is -1, so the loop does not run and the list is empty.
  const int count = GetMenuItemCount(Menu);
  for (int i = 0; i < count; ++i) {
    MenuItemView item;
    item.State = GetMenuState(Menu, i, MF_BYPOSITION);
    char text[kMaxText] = "";
    GetMenuStringA(Menu, i, text, sizeof text, MF_BYPOSITION);
    item.Text = text;
    // "Open\tCtrl+O" is split into the text "Open" and the shortcut "Ctrl+O", which are measured
    // and drawn separately.
    const size_t tab = item.Text.find('\t');
    if (tab != std::string::npos) {
      item.Shortcut = item.Text.substr(tab + 1);
      item.Text.resize(tab);
    }
    item.Submenu = (item.State & MF_POPUP) ? GetSubMenu(Menu, i) : nullptr;
    item.Id = item.Submenu ? 0 : GetMenuItemID(Menu, i);
    items.push_back(item);
  }
  return items;
}

HFONT BoldFont() {
  // Created on first use and shared from then on, so callers select it but must not delete it.
  static HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
  return font;
}

int ItemHeight(const MenuItemView& Item) { return Item.Separator() ? kSeparatorHeight : LineHeight(nullptr) + 6; }

// The item's place in its level's client area.
RECT ItemRect(HWND W, const PopupRecord& P, int Index) {
  RECT client;
  GetClientRect(W, &client);
  // Rows are stacked from the top frame. With text rows of 19 pixels, an item after one text row
  // and one separator starts at 3 + 19 + 8 = 30. Painting and hit testing both use this, and
  // LevelSize must add up the same heights.
  int top = kFrame;
  for (int i = 0; i < Index; ++i) top += ItemHeight(P.Items[i]);
  return {kFrame, top, client.right - kFrame, top + ItemHeight(P.Items[Index])};
}

SIZE LevelSize(const std::vector<MenuItemView>& Items) {
  HDC dc = CreateCompatibleDC(nullptr);
  int text = 0, shortcut = 0, height = 2 * kFrame;
  for (const MenuItemView& item : Items) {
    SelectObject(dc, (item.State & MF_DEFAULT) ? BoldFont() : DefaultFont());
    RECT r = {0, 0, 0, 0};
    DrawTextA(dc, item.Text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
    text = std::max(text, static_cast<int>(r.right));
    r = {0, 0, 0, 0};
    DrawTextA(dc, item.Shortcut.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
    shortcut = std::max(shortcut, static_cast<int>(r.right));
    height += ItemHeight(item);
  }
  DeleteDC(dc);
  // A widest text of 60 and a widest shortcut of 40 give 6 + 18 + 60 + (16 + 40) + 16 = 156;
  // without shortcuts the width is 100.
  return {2 * kFrame + kMarkWidth + text + (shortcut ? kTabGap + shortcut : 0) + kArrowWidth, height};
}

void DrawTick(HDC Dc, const RECT& Item, COLORREF Colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, Colour);
  HGDIOBJ old = SelectObject(Dc, pen);
  const int x = Item.left + 4, y = (Item.top + Item.bottom) / 2 - 3;
  // The same tick drawn three times, each one pixel lower, gives it its thickness.
  for (int i = 0; i < 3; ++i) {
    MoveToEx(Dc, x, y + 2 + i, nullptr);
    LineTo(Dc, x + 2, y + 4 + i);
    LineTo(Dc, x + 7, y - 1 + i);
  }
  SelectObject(Dc, old);
  DeleteObject(pen);
}

void Paint(HWND W, const PopupRecord& P) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(W, &ps);
  if (dc) {
    RECT client;
    GetClientRect(W, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
    RECT edge = client;
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < static_cast<int>(P.Items.size()); ++i) {
      const MenuItemView& item = P.Items[i];
      RECT r = ItemRect(W, P, i);
      if (item.Separator()) {
        RECT line = {r.left + 1, (r.top + r.bottom) / 2 - 1, r.right - 1, (r.top + r.bottom) / 2 + 1};
        // An etched top edge is two lines, shadow above highlight, which is why the rectangle is
        // two pixels high around the row's middle.
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
        continue;
      }
      const bool hot = i == P.Hot;
      if (hot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
      const COLORREF colour = GetSysColor(!item.Choosable() && !item.Submenu ? COLOR_GRAYTEXT
                                          : hot                              ? COLOR_HIGHLIGHTTEXT
                                                                             : COLOR_MENUTEXT);
      SetTextColor(dc, colour);
      SelectObject(dc, (item.State & MF_DEFAULT) ? BoldFont() : DefaultFont());
      if (item.State & MF_CHECKED) DrawTick(dc, r, colour);
      RECT text = {r.left + kMarkWidth, r.top, r.right - kArrowWidth, r.bottom};
      DrawTextA(dc, item.Text.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      // Shares the text's rectangle but is aligned right; the kTabGap reserved in LevelSize keeps
      // the two apart.
      DrawTextA(dc, item.Shortcut.c_str(), -1, &text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
      if (item.Submenu) DrawArrow(dc, {r.right - kArrowWidth, r.top, r.right, r.bottom}, kArrowRight, item.Choosable());
    }
  }
  EndPaint(W, &ps);
}

// A level of the menu on the screen at At (kept on the screen), not activated.
HWND OpenLevel(HMENU Menu, POINT At, HWND Parent, MenuLoop* Loop) {
  const std::vector<MenuItemView> items = ItemsOf(Menu);
  const SIZE size = LevelSize(items);
  // On a screen 1024 wide, a level 156 wide asked for at 1000 is moved to 868. The inner max keeps
  // the upper bound from going below 0, which std::clamp requires, so an oversized level starts at
  // 0.
  const int x = std::clamp(static_cast<int>(At.x), 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - size.cx));
  const int y = std::clamp(static_cast<int>(At.y), 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - size.cy));
  HWND level = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMenuClass, "", WS_POPUP, x, y, size.cx, size.cy,
                               Loop->Owner, nullptr, nullptr, nullptr);
  // WM_NCCREATE has already run inside CreateWindowExA, so the record exists; it is filled before
  // the window is shown because painting and sizing of rows read Items.
  PopupRecord* p = level ? PopupOf(level) : nullptr;
  if (!p) return nullptr;
  p->Menu = Menu;
  p->Items = items;
  p->Parent = Parent;
  p->Loop = Loop;
  SetWindowPos(level, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  return level;
}

void CloseChild(PopupRecord& P) {
  if (!P.Child) return;
  // Deeper levels go first, while the child's record can still name them; destroying the child
  // drops that record.
  if (PopupRecord* child = PopupOf(P.Child)) CloseChild(*child);
  DestroyWindow(P.Child);
  P.Child = nullptr;
}

void SetHot(HWND W, PopupRecord& P, int Index) {
  // Mouse moves within one item end here, without a repaint for each.
  if (Index == P.Hot) return;
  P.Hot = Index;
  InvalidateRect(W, nullptr, TRUE);
}

// The submenu of the hot item opened beside it (first item hot when from the keyboard).
void OpenHotSubmenu(HWND W, PopupRecord& P, bool FromKeyboard) {
  if (P.Hot < 0 || !P.Items[P.Hot].Submenu || !P.Items[P.Hot].Choosable()) return;
  const HMENU sub = P.Items[P.Hot].Submenu;
  // Already open for this item: closing and reopening it on each mouse move would flicker and lose
  // the levels below it.
  if (P.Child && PopupOf(P.Child) && PopupOf(P.Child)->Menu == sub) return;
  CloseChild(P);
  const RECT r = ItemRect(W, P, P.Hot);
  // Raised by the frame so that the submenu's first row lines up with the item that opened it,
  // unless OpenLevel has to shift it.
  POINT at = {r.right, r.top - kFrame};
  ClientToScreen(W, &at);
  P.Child = OpenLevel(sub, at, W, P.Loop);
  if (FromKeyboard && P.Child) {
    PopupRecord* child = PopupOf(P.Child);
    for (size_t i = 0; i < child->Items.size(); ++i)
      if (!child->Items[i].Separator()) {
        SetHot(P.Child, *child, static_cast<int>(i));
        break;
      }
  }
}

void Choose(PopupRecord& P, int Index) {
  const MenuItemView& item = P.Items[Index];
  // A greyed item, a separator or a submenu's item leaves the menu open. Otherwise only the result
  // is noted here; TrackDrawnPopupMenu closes the windows once the loop sees Done.
  if (!item.Choosable() || item.Submenu) return;
  P.Loop->Chosen = item.Id;
  P.Loop->Done = true;
}

// The deepest open level and the item under a point of the screen; null when on none.
HWND LevelAt(HWND Root, POINT Screen, int* Item) {
  HWND found = nullptr;
  // Runs from the root down and lets later hits replace earlier ones, so where levels overlap the
  // deepest wins.
  for (HWND level = Root; level; level = PopupOf(level) ? PopupOf(level)->Child : nullptr) {
    RECT r;
    GetWindowRect(level, &r);
    if (!PtInRect(&r, Screen)) continue;
    found = level;
    POINT client = Screen;
    ScreenToClient(level, &client);
    PopupRecord* p = PopupOf(level);
    *Item = -1;
    for (int i = 0; i < static_cast<int>(p->Items.size()); ++i) {
      const RECT ir = ItemRect(level, *p, i);
      if (PtInRect(&ir, client)) *Item = i;
    }
  }
  return found;
}

// The root holds the capture: every mouse message of the menu comes here.
void RootMouse(HWND Root, UINT Message, POINT Client) {
  PopupRecord* root = PopupOf(Root);
  POINT screen = Client;
  // The point is relative to the root even when the pointer is over another level, so it goes
  // through screen coordinates.
  ClientToScreen(Root, &screen);
  int item = -1;
  HWND level = LevelAt(Root, screen, &item);
  if (!level) {
    // Only a press dismisses; a release outside is ignored, such as that of the click that brought
    // the menu up.
    if (Message == WM_LBUTTONDOWN || Message == WM_RBUTTONDOWN) root->Loop->Done = true;
    return;
  }
  PopupRecord* p = PopupOf(level);
  if (Message == WM_MOUSEMOVE) {
    SetHot(level, *p, item >= 0 && !p->Items[item].Separator() ? item : -1);
    // Hovering is enough to open a submenu, and another item closes it. Over the frame (item -1)
    // an open submenu stays.
    if (item >= 0 && p->Items[item].Submenu) OpenHotSubmenu(level, *p, false);
    else if (item >= 0) CloseChild(*p);
  } else if (Message == WM_LBUTTONUP && item >= 0) {
    Choose(*p, item);
  }
}

HWND DeepestLevel(HWND Root) {
  HWND level = Root;
  while (PopupOf(level) && PopupOf(level)->Child) level = PopupOf(level)->Child;
  return level;
}

void MoveHot(HWND Level, PopupRecord& P, int Step) {
  const int count = static_cast<int>(P.Items.size());
  for (int n = 1; n <= count; ++n) {
    // The added count * n keeps the sum from going negative. With three items, up from item 0
    // gives (0 - 1 + 3) % 3 = 2; with none hot, down gives 0 and up gives 2. Separators are
    // stepped over, and an empty menu never gets here.
    const int i = ((P.Hot < 0 ? (Step > 0 ? -1 : count) : P.Hot) + Step * n + count * n) % count;
    if (!P.Items[i].Separator()) {
      SetHot(Level, P, i);
      return;
    }
  }
}

void MenuKey(MenuLoop& Loop, WPARAM Key) {
  HWND level = DeepestLevel(Loop.Root);
  PopupRecord* p = PopupOf(level);
  if (!p) return;
  switch (Key) {
    case VK_DOWN: MoveHot(level, *p, 1); break;
    case VK_UP: MoveHot(level, *p, -1); break;
    case VK_RIGHT: OpenHotSubmenu(level, *p, true); break;
    case VK_LEFT:
    case VK_ESCAPE:
      // The parent closes this level so that its Child is cleared too; p is not valid afterwards.
      // On the root, Esc ends the menu and Left does nothing.
      if (p->Parent && PopupOf(p->Parent)) CloseChild(*PopupOf(p->Parent));
      else if (Key == VK_ESCAPE) Loop.Done = true;
      break;
    case VK_RETURN:
      if (p->Hot < 0) break;
      if (p->Items[p->Hot].Submenu) OpenHotSubmenu(level, *p, true);
      else Choose(*p, p->Hot);
      break;
    default: break;
  }
}

// One message of the menu loop: the keyboard is the menu's; the rest goes on as usual.
bool Handle(MenuLoop& Loop, MSG& Msg) {
  if (Msg.message == WM_QUIT) {
    // The quit message has been taken off the queue, so it is posted again for the program's own
    // loop.
    PostQuitMessage(static_cast<int>(Msg.wParam));
    Loop.Done = true;
    return false;
  }
  if (Msg.message == WM_KEYDOWN || Msg.message == WM_SYSKEYDOWN) {
    MenuKey(Loop, Msg.wParam);
    return true;
  }
  // Swallowed so that the focus window does not get the release or the character of a key the menu
  // used.
  if (Msg.message == WM_KEYUP || Msg.message == WM_SYSKEYUP || Msg.message == WM_CHAR) return true;
  DispatchMessageA(&Msg);
  return true;
}

void Pump(MenuLoop& Loop) {
  MSG msg;
  // Takes only what is already queued and does not wait, unlike ServeFor.
  for (int n = 0; n < kMaxPumped && !Loop.Done && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n)
    if (!Handle(Loop, msg)) return;
}

// Runs the menu loop for Ms on the one clock, or until the menu ends.
void ServeFor(MenuLoop& Loop, DWORD Ms) {
  if (Ms == 0) return;
  // A timer without a window gets its id from the system, so the loop recognises its message by
  // the null window and that id.
  const UINT_PTR due = SetTimer(nullptr, 0, Ms, nullptr);
  MSG msg;
  while (!Loop.Done && GetMessageA(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_TIMER && !msg.hwnd && msg.wParam == due) break;
    if (!Handle(Loop, msg)) break;
  }
  // GetMessageA returns 0 for WM_QUIT, which ends the loop before Handle can see it, so it is
  // posted again here.
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    Loop.Done = true;
  }
  KillTimer(nullptr, due);
}

// The positions leading to the item with the command, through the submenus; empty for none.
bool PathTo(HMENU Menu, UINT_PTR Id, std::vector<int>* Path) {
  const std::vector<MenuItemView> items = ItemsOf(Menu);
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    // Pushed before the search and popped when it fails, so on success Path holds just the way
    // there: the third item of the submenu at position 1 gives {1, 2}. The first match wins. Path
    // must come in empty.
    Path->push_back(i);
    if (items[i].Submenu ? PathTo(items[i].Submenu, Id, Path) : items[i].Id == Id && !items[i].Separator()) return true;
    Path->pop_back();
  }
  return false;
}

// The responder's pick chosen as the mouse would: onto each level's item in turn, then a click.
void ActPick(MenuLoop& Loop, HMENU Menu, UINT_PTR Picked) {
  std::vector<int> path;
  if (!PathTo(Menu, Picked, &path)) return;
  HWND level = Loop.Root;
  POINT middle = {0, 0};
  for (int index : path) {
    PopupRecord* p = level ? PopupOf(level) : nullptr;
    if (!p || Loop.Done) return;
    const RECT r = ItemRect(level, *p, index);
    middle = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(level, &middle);
    InputMouseMove(middle);
    // The move is only posted; the submenu opens when it is handled, so the next level can be read
    // only after this.
    Pump(Loop);
    level = PopupOf(level) ? PopupOf(level)->Child : nullptr;
  }
  // The press inside a level changes nothing; the release is what makes RootMouse choose the item.
  // A greyed item is refused there and the menu stays undecided.
  InputMouseButton(middle, VK_LBUTTON, TRUE);
  Pump(Loop);
  InputMouseButton(middle, VK_LBUTTON, FALSE);
  Pump(Loop);
}

LRESULT MenuProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  // Made at this message so that the later ones find a record; anything earlier goes to the
  // default procedure.
  if (Message == WM_NCCREATE) Records().Make<PopupRecord>(W);
  PopupRecord* p = PopupOf(W);
  if (!p) return DefWindowProcA(W, Message, WParam, LParam);
  switch (Message) {
    case WM_NCDESTROY: Records().Drop(W); break;
    case WM_PAINT: Paint(W, *p); return 0;
    // Claims the background as erased, since Paint fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
      // Loop is null until OpenLevel has filled the record, and mouse messages to levels other
      // than the root are dropped.
      if (p->Loop && W == p->Loop->Root) RootMouse(W, Message, PointOf(LParam));
      return 0;
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace

void RegisterMenuClass() {
  const ControlClass menu = {kMenuClass, MenuProcedure};
  RegisterClassList(&menu, 1);
}

UINT_PTR TrackDrawnPopupMenu(HMENU Menu, POINT At, HWND Owner, UINT_PTR Picked, DWORD AfterMs) {
  MenuLoop loop;
  loop.Owner = Owner;
  loop.Root = OpenLevel(Menu, At, nullptr, &loop);
  // If the menu cannot be shown, the responder's pick is returned as if it had been chosen.
  if (!loop.Root) return Picked;
  HWND hadCapture = GetCapture();
  SetCapture(loop.Root);
  UpdateWindow(loop.Root);
  ServeFor(loop, AfterMs);
  // The user may already have chosen or dismissed the menu during AfterMs; the pick is played only
  // if not, and 0 means there is none.
  if (!loop.Done && Picked) ActPick(loop, Menu, Picked);
  // Nothing chosen through it (no answer, or one it could not reach): the menu is dismissed.
  if (GetCapture() == loop.Root) ReleaseCapture();
  // The earlier holder may have been destroyed while the loop ran, so it is checked before it gets
  // the capture back.
  if (hadCapture && IsWindow(hadCapture)) SetCapture(hadCapture);
  // The submenus are reached through the root's record, so they close before the root is
  // destroyed, and all of them before loop goes out of scope.
  if (PopupRecord* root = PopupOf(loop.Root)) CloseChild(*root);
  DestroyWindow(loop.Root);
  return loop.Chosen;
}

}  // namespace ui
