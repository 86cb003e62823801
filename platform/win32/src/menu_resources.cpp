// LoadMenuA: a menu built from a classic or extended menu template (win32/menu_template.h).
#include "ansi_text.h"
#include "resource_reader.h"
#include "resource_table.h"
#include "win32/error_codes.h"
#include "win32/menu_template.h"

namespace {

// Deeper nesting is taken for a damaged template.
constexpr int kMaxMenuDepth = 32;
// The flags a classic item may carry.
constexpr WORD kClassicFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_MENUBARBREAK | MF_MENUBREAK |
                               kMenuTemplateLastItem | MF_SEPARATOR | MF_HELP;
constexpr DWORD kExtendedTypes = MFT_SEPARATOR | MFT_MENUBARBREAK | MFT_MENUBREAK | MFT_RADIOCHECK | MFT_RIGHTJUSTIFY;
constexpr DWORD kExtendedStates = MFS_GRAYED | MFS_CHECKED | MFS_DEFAULT;

std::string Ansi(const std::u16string& Text) { return win32::WideToAnsi(Text.data(), Text.size()); }

// Adds an item, its submenu built first by Fill; false when the template is damaged.
template <typename FillSubmenu>
bool AddItem(HMENU Menu, UINT Flags, UINT_PTR Id, const std::string& Text, bool Popup, FillSubmenu Fill) {
  if (!Popup) return AppendMenuA(Menu, Flags, Id, Text.c_str());
  HMENU submenu = CreatePopupMenu();
  if (!Fill(submenu) || !AppendMenuA(Menu, Flags | MF_POPUP, reinterpret_cast<UINT_PTR>(submenu), Text.c_str())) {
    DestroyMenu(submenu);
    return false;
  }
  return true;
}

bool ReadClassic(win32::ResourceReader& R, HMENU Menu, int Depth) {
  if (Depth > kMaxMenuDepth) return false;
  for (bool last = false; !last;) {
    const WORD flags = R.Word();
    if (!R.Ok() || (flags & ~kClassicFlags)) return false;
    last = flags & kMenuTemplateLastItem;
    const bool popup = flags & MF_POPUP;
    const WORD id = popup ? 0 : R.Word();
    const std::string text = Ansi(R.Text());
    if (!R.Ok()) return false;
    const UINT itemFlags = flags & ~UINT(kMenuTemplateLastItem | MF_POPUP);
    if (!AddItem(Menu, itemFlags, id, text, popup, [&](HMENU Sub) { return ReadClassic(R, Sub, Depth + 1); }))
      return false;
  }
  return true;
}

bool ReadExtended(win32::ResourceReader& R, HMENU Menu, int Depth) {
  if (Depth > kMaxMenuDepth) return false;
  for (bool last = false; !last;) {
    R.AlignTo(sizeof(DWORD));
    ExtendedMenuItemHeader item = {};
    if (!R.Read(&item, sizeof item) || (item.Type & ~kExtendedTypes) || (item.State & ~kExtendedStates)) return false;
    last = item.Flags & kMenuTemplateLastItem;
    const bool popup = item.Flags & kMenuTemplatePopup;
    const std::string text = Ansi(R.Text());
    if (!R.Ok()) return false;
    // A popup's help id comes before its items; the menu keeps no help ids.
    if (popup) {
      R.AlignTo(sizeof(DWORD));
      R.Dword();
    }
    if (!AddItem(Menu, item.Type | item.State, popup ? 0 : item.Id, text, popup,
                 [&](HMENU Sub) { return ReadExtended(R, Sub, Depth + 1); }))
      return false;
  }
  return true;
}

}  // namespace

WINBASEAPI HMENU LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!win32::FindResourceBytes(hInstance, lpMenuName, RT_MENU, &data, &size)) return nullptr;
  win32::ResourceReader reader(data, size);
  const WORD version = reader.Word();
  const WORD offset = reader.Word();
  HMENU menu = CreateMenu();
  bool read = false;
  if (version == kClassicMenuVersion && offset == 0) {
    read = ReadClassic(reader, menu, 0);
  } else if (version == kExtendedMenuVersion && offset >= sizeof(DWORD)) {
    // The offset counts from after the offset word; the header's help id is the first field.
    reader.Skip(offset);
    read = reader.Ok() && ReadExtended(reader, menu, 0);
  }
  if (!read) {
    DestroyMenu(menu);
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  return menu;
}
