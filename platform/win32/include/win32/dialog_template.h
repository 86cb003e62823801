// Dialog templates as our resource compiler writes them and the dialog manager reads them: the
// extended binary layout (DLGTEMPLATEEX). A header, the menu, class and title, the font when the
// style has DS_SETFONT, then each item on a 4-byte boundary: its fixed part, class, title and
// extra bytes. A menu, class or title is either nothing (one 0 word), a number (0xFFFF and the
// number) or a UTF-16 text ended by a 0 word.
#pragma once
#include <string>
#include <vector>

#include "win32/base_types.h"

#pragma pack(push, 2)
struct DialogTemplateHeader {
  WORD Version;    // kDialogTemplateVersion
  WORD Signature;  // kDialogTemplateSignature
  DWORD HelpId;
  DWORD ExStyle;
  DWORD Style;
  WORD ItemCount;
  short X, Y, Cx, Cy;  // dialog units
};
#pragma pack(pop)
static_assert(sizeof(DialogTemplateHeader) == 26);

struct DialogItemHeader {
  DWORD HelpId;
  DWORD ExStyle;
  DWORD Style;
  short X, Y, Cx, Cy;
  DWORD Id;
};
static_assert(sizeof(DialogItemHeader) == 24);

constexpr WORD kDialogTemplateVersion = 1;
constexpr WORD kDialogTemplateSignature = 0xFFFF;
constexpr WORD kResourceNumberMark = 0xFFFF;  // a menu, class or title given as a number

// The standard controls' classes as numbers in an item's class.
constexpr WORD kButtonClassNumber = 0x0080;
constexpr WORD kEditClassNumber = 0x0081;
constexpr WORD kStaticClassNumber = 0x0082;
constexpr WORD kListBoxClassNumber = 0x0083;
constexpr WORD kScrollBarClassNumber = 0x0084;
constexpr WORD kComboBoxClassNumber = 0x0085;

namespace win32 {

// A menu, class or title of a template; texts in the ANSI code page.
enum class NameKind { None, Number, Text };
struct TemplateName {
  NameKind Kind = NameKind::None;
  WORD Number = 0;
  std::string Text;
};

struct DialogTemplateItem {
  DialogItemHeader Header = {};
  TemplateName Class;
  TemplateName Title;
  std::vector<BYTE> Extra;
};

struct DialogTemplate {
  DialogTemplateHeader Header = {};
  TemplateName Menu;
  TemplateName Class;
  std::string Title;
  bool HasFont = false;  // the style has DS_SETFONT
  WORD PointSize = 0;
  WORD Weight = 0;
  BYTE Italic = 0;
  BYTE CharSet = 0;
  std::string FaceName;
  std::vector<DialogTemplateItem> Items;
};

// Walks a template of Size bytes, each length checked before it is read: false for anything
// that is not a whole template of this layout.
WINBASEAPI bool ReadDialogTemplate(const void* Data, size_t Size, DialogTemplate* Out);

}  // namespace win32
