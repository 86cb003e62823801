// Menus of this program and the popup menu the responder picks from.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drawing_layer_hooks.h"
#include "modal_loop.h"
#include "win32/error_codes.h"
#include "win32/menu_api.h"
#include "win32/message_box_api.h"
#include "win32/process_api.h"
#include "win32/window_tree_api.h"

namespace {

constexpr char kKind[] = "popupmenu";
constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT;
constexpr size_t kMaxAnswer = 256;
// The counter is raised before use, so the first menu is 0x20004. Values are not handed out again
// after a menu is destroyed.
constexpr uintptr_t kFirstMenu = 0x20000, kMenuStep = 4;

struct MenuItem {
  UINT Flags;
  UINT_PTR Id;  // the submenu for MF_POPUP
  std::string Text;
};

// Submenus have entries of their own in this one map, and a parent's item refers to them only by
// handle. Helpers that take a Menus& expect Lock to be held already; as it is not recursive, they
// must not call the functions that take it themselves.
struct Menus {
  std::mutex Lock;  // guards all below
  std::map<HMENU, std::vector<MenuItem>> Items;
  uintptr_t Last = 0;
};

Menus& TheMenus() {
  static Menus menus;
  return menus;
}

// The pointer is good only while the lock is held and the menu stays in the map; adding other
// menus does not move it.
std::vector<MenuItem>* ItemsLocked(Menus& M, HMENU Menu) {
  auto it = M.Items.find(Menu);
  if (it != M.Items.end()) return &it->second;
  SetLastError(ERROR_INVALID_MENU_HANDLE);
  return nullptr;
}

// Where an item a call names sits: the list that holds it (the menu's, or a submenu's when
// named by command) and its place there.
struct ItemPlace {
  std::vector<MenuItem>* Items = nullptr;
  size_t Index = 0;
};

// The item a call names, by command (searching submenus too) or by position; false for none.
bool LocateLocked(Menus& M, HMENU Menu, UINT Item, UINT Flags, ItemPlace* Out) {
  std::vector<MenuItem>* items = ItemsLocked(M, Menu);
  if (!items) return false;
  // A position counts in this menu alone and never reaches into submenus. Out is filled in even
  // when the position is past the end, so it may be used only after a true answer.
  if (Flags & MF_BYPOSITION) {
    *Out = {items, Item};
    return Item < items->size();
  }
  for (size_t n = 0; n < items->size(); ++n) {
    const MenuItem& i = (*items)[n];
    if (i.Flags & MF_POPUP) {
      // The search goes depth first in item order and the first match wins. A popup item itself
      // cannot be found by command, since its Id holds a handle.
      if (LocateLocked(M, reinterpret_cast<HMENU>(i.Id), Item, Flags, Out)) return true;
    } else if (!(i.Flags & MF_SEPARATOR) && i.Id == Item) {
      *Out = {items, n};
      return true;
    }
  }
  return false;
}

MenuItem* FindLocked(Menus& M, HMENU Menu, UINT Item, UINT Flags) {
  ItemPlace at;
  return LocateLocked(M, Menu, Item, Flags, &at) ? &(*at.Items)[at.Index] : nullptr;
}

// Takes the item out of the menu, or out of the submenu that holds it; answers its submenu
// (null for none), which the caller destroys or keeps.
bool TakeOut(HMENU Menu, UINT Item, UINT Flags, HMENU* Submenu) {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  ItemPlace at;
  if (!LocateLocked(m, Menu, Item, Flags, &at)) return false;
  // This is a reference into the list, so the submenu has to be read from it before the erase.
  const MenuItem& item = (*at.Items)[at.Index];
  *Submenu = item.Flags & MF_POPUP ? reinterpret_cast<HMENU>(item.Id) : nullptr;
  at.Items->erase(at.Items->begin() + static_cast<std::ptrdiff_t>(at.Index));
  return true;
}

HMENU MakeMenu() {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  const HMENU menu = reinterpret_cast<HMENU>(kFirstMenu + ++m.Last * kMenuStep);
  // Indexing creates the empty list, and it is this entry that makes the handle valid for the
  // other calls.
  m.Items[menu];
  return menu;
}

// An item's text as the responder names it: without its mnemonics and without the shortcut
// that follows a tab.
std::string AnswerText(const std::string& Text) {
  // "&Open\tCtrl+O" becomes "Open"; without a tab the whole text is kept.
  std::string s;
  for (char c : Text.substr(0, Text.find('\t')))
    if (c != '&') s += c;
  return s;
}

// The item texts of the menu, for the question.
std::string ItemTexts(Menus& M, HMENU Menu) {
  std::string text;
  if (std::vector<MenuItem>* items = ItemsLocked(M, Menu))
    for (const MenuItem& i : *items) {
      // Separators are left out, and a submenu appears by its own text only, not by its items.
      if (i.Flags & MF_SEPARATOR) continue;
      if (!text.empty()) text += ", ";
      text += AnswerText(i.Text);
    }
  return text;
}

// The command an answer picks: an enabled item by text or id, in the menu or its submenus; 0 for none.
UINT_PTR PickLocked(Menus& M, HMENU Menu, const std::string& Answer) {
  std::vector<MenuItem>* items = ItemsLocked(M, Menu);
  if (!items) return 0;
  char* end = nullptr;
  const unsigned long number = std::strtoul(Answer.c_str(), &end, 10);
  // The answer counts as a command number only when all of it is digits that strtoul consumed:
  // "12" is compared with ids, "12 pt" with texts.
  const bool byNumber = !Answer.empty() && *end == '\0';
  for (const MenuItem& i : *items) {
    if (i.Flags & MF_SEPARATOR) continue;
    if (i.Flags & MF_POPUP) {
      if (UINT_PTR inner = PickLocked(M, reinterpret_cast<HMENU>(i.Id), Answer)) return inner;
      continue;
    }
    const bool named = byNumber ? i.Id == number : strcasecmp(AnswerText(i.Text).c_str(), Answer.c_str()) == 0;
    // A disabled match does not end the search, so an enabled item of the same name further on can
    // still be picked.
    if (named && !(i.Flags & (MF_GRAYED | MF_DISABLED))) return i.Id;
  }
  return 0;
}

BOOL AddItem(HMENU Menu, size_t Position, UINT Flags, UINT_PTR Id, LPCSTR Text) {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  std::vector<MenuItem>* items = ItemsLocked(m, Menu);
  if (!items) return FALSE;
  // A submenu must exist before it is attached; a handle that names no menu is refused here.
  if ((Flags & MF_POPUP) && !m.Items.count(reinterpret_cast<HMENU>(Id))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // The position is clamped to the end, which is how SIZE_MAX means append.
  items->insert(items->begin() + std::min(Position, items->size()),
                MenuItem{Flags, Id, (Flags & MF_SEPARATOR) || !Text ? "" : Text});
  return TRUE;
}

}  // namespace

WINBASEAPI HMENU CreateMenu(void) { return MakeMenu(); }
WINBASEAPI HMENU CreatePopupMenu(void) { return MakeMenu(); }

WINBASEAPI BOOL DestroyMenu(HMENU hMenu) {
  std::vector<MenuItem> items;
  {
    Menus& m = TheMenus();
    std::lock_guard<std::mutex> g(m.Lock);
    auto it = m.Items.find(hMenu);
    if (it == m.Items.end()) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    // The items are moved out and the entry erased under the lock, which is then released, because
    // destroying the submenus below takes it again for each one.
    items = std::move(it->second);
    m.Items.erase(it);
  }
  for (const MenuItem& i : items)
    if (i.Flags & MF_POPUP) DestroyMenu(reinterpret_cast<HMENU>(i.Id));
  return TRUE;
}

WINBASEAPI BOOL IsMenu(HMENU hMenu) {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  return m.Items.count(hMenu) != 0;
}

WINBASEAPI BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
  return AddItem(hMenu, SIZE_MAX, uFlags, uIDNewItem, lpNewItem);
}

WINBASEAPI BOOL InsertMenuA(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
  size_t position = SIZE_MAX;
  if (uFlags & MF_BYPOSITION) {
    position = uPosition;
  } else {
    // Before the item with that command, at the end when there is none.
    Menus& m = TheMenus();
    // This guard has to end with the block, as AddItem locks the same mutex. For an unknown menu
    // the position stays SIZE_MAX and AddItem reports the failure.
    std::lock_guard<std::mutex> g(m.Lock);
    if (std::vector<MenuItem>* items = ItemsLocked(m, hMenu))
      for (size_t n = 0; n < items->size(); ++n)
        if ((*items)[n].Id == uPosition && !((*items)[n].Flags & MF_POPUP)) position = n;
  }
  // MF_BYPOSITION says how the place was named and is no property of the item, so it is not
  // stored.
  return AddItem(hMenu, position, uFlags & ~UINT(MF_BYPOSITION), uIDNewItem, lpNewItem);
}

WINBASEAPI BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
  HMENU submenu = nullptr;
  if (!TakeOut(hMenu, uPosition, uFlags, &submenu)) return FALSE;
  // TakeOut has released the lock by now, which DestroyMenu needs. Everything nested under the
  // submenu goes with it.
  if (submenu) DestroyMenu(submenu);
  return TRUE;
}

WINBASEAPI BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
  HMENU submenu = nullptr;
  // Unlike DeleteMenu, this leaves the submenu in the map: its handle stays valid and is the
  // caller's to destroy or attach elsewhere.
  return TakeOut(hMenu, uPosition, uFlags, &submenu);
}

WINBASEAPI int GetMenuItemCount(HMENU hMenu) {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  std::vector<MenuItem>* items = ItemsLocked(m, hMenu);
  return items ? static_cast<int>(items->size()) : -1;
}

WINBASEAPI UINT GetMenuItemID(HMENU hMenu, int nPos) {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  const MenuItem* item = nPos < 0 ? nullptr : FindLocked(m, hMenu, static_cast<UINT>(nPos), MF_BYPOSITION);
  return !item || (item->Flags & MF_POPUP) ? UINT(-1) : static_cast<UINT>(item->Id);
}

WINBASEAPI HMENU GetSubMenu(HMENU hMenu, int nPos) {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  const MenuItem* item = nPos < 0 ? nullptr : FindLocked(m, hMenu, static_cast<UINT>(nPos), MF_BYPOSITION);
  return item && (item->Flags & MF_POPUP) ? reinterpret_cast<HMENU>(item->Id) : nullptr;
}

WINBASEAPI UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  const MenuItem* item = FindLocked(m, hMenu, uId, uFlags);
  // 0 is a proper state (enabled, unchecked), so a missing item is told by -1.
  return item ? item->Flags & (kStateFlags | MF_POPUP | MF_SEPARATOR) : UINT(-1);
}

WINBASEAPI int GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags) {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  const MenuItem* item = FindLocked(m, hMenu, uIDItem, flags);
  if (!item) return 0;
  // Without a buffer the answer is the text's length, not counting the terminator.
  if (!lpString || cchMax <= 0) return static_cast<int>(item->Text.size());
  // One place is kept for the terminator: "Open" with cchMax 3 is cut to "Op" and answers 2.
  const size_t n = std::min(item->Text.size(), size_t(cchMax - 1));
  item->Text.copy(lpString, n);
  lpString[n] = '\0';
  return static_cast<int>(n);
}

namespace {

// Sets the item's bits of Mask to Value; answers the previous state, or -1 without an item.
DWORD ChangeState(HMENU Menu, UINT Item, UINT Flags, UINT Mask, UINT Value) {
  Menus& m = TheMenus();
  std::lock_guard<std::mutex> g(m.Lock);
  MenuItem* item = FindLocked(m, Menu, Item, Flags);
  if (!item) return DWORD(-1);
  const DWORD previous = item->Flags & Mask;
  // Only the bits in Mask change, so unchecking a grayed item leaves it grayed. The mask also
  // keeps MF_BYPOSITION out of the item when callers pass one argument as both Flags and Value.
  item->Flags = (item->Flags & ~Mask) | (Value & Mask);
  return previous;
}

}  // namespace

WINBASEAPI DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
  return ChangeState(hMenu, uIDCheckItem, uCheck, MF_CHECKED, uCheck);
}

WINBASEAPI BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
  // FALSE here means the item was enabled before, not that the call failed; a missing item gives
  // -1.
  return static_cast<BOOL>(ChangeState(hMenu, uIDEnableItem, uEnable, MF_GRAYED | MF_DISABLED, uEnable));
}

WINBASEAPI BOOL SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos) {
  // The previous state may well be 0, so success is judged against -1.
  return ChangeState(hMenu, uItem, fByPos ? MF_BYPOSITION : MF_BYCOMMAND, MF_DEFAULT, MF_DEFAULT) != DWORD(-1);
}

WINBASEAPI BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
  std::string items;
  {
    Menus& m = TheMenus();
    std::lock_guard<std::mutex> g(m.Lock);
    if (!ItemsLocked(m, hMenu)) return FALSE;
    // The texts are copied so that the lock can be dropped before the responder is asked; menu
    // calls made meanwhile can then take it.
    items = ItemTexts(m, hMenu);
  }
  char caption[256] = "";
  GetWindowTextA(hWnd, caption, sizeof caption);
  // The question only points at caption and items, which must therefore live until it has been
  // recorded.
  const GUI_MODAL modal = {kKind, 0, caption, items.c_str()};
  char said[kMaxAnswer] = "";
  DWORD afterMs = 0;
  UINT_PTR picked = 0;
  if (GuiResponderAsk(&modal, said, sizeof said, &afterMs)) {
    Menus& m = TheMenus();
    std::lock_guard<std::mutex> g(m.Lock);
    // The menu is looked up afresh, since it may have changed while the responder answered; if it
    // is gone, nothing is picked.
    picked = PickLocked(m, hMenu, said);
  }
  // "cancel" is an answer too: the menu is dismissed.
  const bool answered = picked || strcasecmp(said, "cancel") == 0;
  // An answer that matches no enabled item is recorded as "cancel" but marked as not answered.
  GuiResponderRecord(&modal, picked ? said : "cancel", answered);
  // With the drawn layer the menu is shown and the choice made through it.
  const WIN32_DRAWING_LAYER* layer = win32::DrawingLayer();
  // The layer receives the responder's pick and its own result replaces it. Without a layer, the
  // modal loop runs for the responder's delay instead.
  if (layer && layer->TrackPopupMenu) picked = layer->TrackPopupMenu(hMenu, {x, y}, hWnd, picked, afterMs);
  else win32::ServeModalFor(afterMs);
  // With TPM_RETURNCMD the command is the return value, 0 for none, and no WM_COMMAND is posted.
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(picked);
  if (picked && hWnd && !(uFlags & TPM_NONOTIFY)) PostMessageA(hWnd, WM_COMMAND, picked, 0);
  return picked != 0;
}
