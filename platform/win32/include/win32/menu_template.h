// Menu templates as our resource compiler writes them and LoadMenuA reads them: the classic
// layout (MENU) and the extended one (MENUEX). Texts are UTF-16, ended by a 0 word.
//  Classic: a header of two 0 words, then items: a flags word (MF_*; MF_POPUP items are followed
//  by their own items, kMenuTemplateLastItem ends a level), the command id unless MF_POPUP, text.
//  Extended: the header, then items on 4-byte boundaries: type, state, id, a word of
//  kMenuTemplateLastItem and kMenuTemplatePopup, the text; a popup then has its help id and its
//  items.
#pragma once
#include "win32/menu_api.h"

#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_HELP 0x00004000L

#define MFT_STRING 0x00000000L
#define MFT_MENUBARBREAK MF_MENUBARBREAK
#define MFT_MENUBREAK MF_MENUBREAK
#define MFT_RADIOCHECK 0x00000200L
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTJUSTIFY MF_HELP
#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_DEFAULT MF_DEFAULT

constexpr WORD kMenuTemplateLastItem = 0x80;
constexpr WORD kMenuTemplatePopup = 0x01;  // extended items only; classic ones use MF_POPUP

struct ClassicMenuHeader {
  WORD Version;  // 0
  WORD HeaderSize;  // 0
};
struct ExtendedMenuHeader {
  WORD Version;  // 1
  WORD Offset;  // from after this word to the first item: 4
  DWORD HelpId;
};
static_assert(sizeof(ClassicMenuHeader) == 4 && sizeof(ExtendedMenuHeader) == 8);
constexpr WORD kClassicMenuVersion = 0;
constexpr WORD kExtendedMenuVersion = 1;

#pragma pack(push, 2)
struct ExtendedMenuItemHeader {
  DWORD Type;
  DWORD State;
  DWORD Id;
  WORD Flags;  // kMenuTemplateLastItem, kMenuTemplatePopup
};
#pragma pack(pop)
static_assert(sizeof(ExtendedMenuItemHeader) == 14);

// Builds the menu of a template resource: null with ERROR_RESOURCE_NAME_NOT_FOUND (or the
// type's error) when there is none, ERROR_BAD_FORMAT when it is damaged.
WINBASEAPI HMENU LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName);
