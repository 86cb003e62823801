// MENU and MENUEX statements, written as classic or extended menu templates
// (win32/menu_template.h).
#include <strings.h>
#include <win32/menu_template.h>

#include <initializer_list>

#include "binary_writer.h"
#include "script_parser.h"

namespace rc {

namespace {

// Nesting deeper than this is taken for a fault of the script.
constexpr int kMaxMenuDepth = 16;

// An entry as read from the script, before either template is written. Reading the whole tree
// first lets the writers know which entry is the last of its level, which both formats mark with a
// flag.
struct MenuItem {
  std::string Text;
  uint32_t Id = 0;
  uint32_t Type = 0;   // classic: the MF_* flags
  uint32_t State = 0;  // extended only
  uint32_t HelpId = 0;
  bool Popup = false;
  std::vector<MenuItem> Items;
};

// The options of a classic item, after its text (and id): CHECKED, GRAYED, ... with or without
// commas between them.
uint32_t ClassicOptions(ScriptParser& P) {
  static const std::pair<const char*, uint32_t> kOptions[] = {
      {"CHECKED", MF_CHECKED}, {"GRAYED", MF_GRAYED},   {"INACTIVE", MF_DISABLED},
      {"HELP", MF_HELP},       {"MENUBREAK", MF_MENUBREAK}, {"MENUBARBREAK", MF_MENUBARBREAK},
  };
  uint32_t flags = 0;
  for (;;) {
    // A comma before an option may be left out, but one that is taken must be followed by an
    // option: "CHECKED GRAYED" and "CHECKED, GRAYED" give the same flags, while "CHECKED," fails.
    const bool comma = P.TakePunct(',');
    bool found = false;
    for (const auto& [word, flag] : kOptions) {
      if (P.TakeKeyword(word)) {
        flags |= flag;
        found = true;
        break;
      }
    }
    if (!found) {
      if (comma) P.Fail("expected a menu item option (CHECKED, GRAYED, INACTIVE, HELP, MENUBREAK, MENUBARBREAK)");
      return flags;
    }
  }
}

// The numbers of an extended item, each after a comma; one may be left out ("a, , b").
void OptionalNumbers(ScriptParser& P, std::initializer_list<std::pair<uint32_t*, const char*>> Fields) {
  for (const auto& [field, what] : Fields) {
    // Reading stops at the first missing comma, and the fields not reached keep their values. An
    // item followed by ", 1, , 3" gets id 1 and state 3, with its type still 0.
    if (!P.TakePunct(',')) return;
    if (!P.AtPunct(',')) *field = P.Number(what);
  }
}

// Reads one level from BEGIN to END and calls itself for each popup, whose Items are the next
// level down. Depth is 0 for the menu itself. Place is the statement or popup that opened the
// level, blamed if it turns out empty.
std::vector<MenuItem> ReadItems(ScriptParser& P, bool Extended, int Depth, const SourcePlace& Place) {
  if (Depth > kMaxMenuDepth) P.Fail("menus nested too deep");
  P.ExpectBegin("to open the menu's items");
  std::vector<MenuItem> items;
  while (!P.TakeEnd()) {
    MenuItem item;
    const SourcePlace itemPlace = P.Peek().Place;
    if (P.TakeKeyword("MENUITEM")) {
      if (P.TakeKeyword("SEPARATOR")) {
        item.Type = MF_SEPARATOR;
      } else {
        item.Text = P.ExpectString("the item's text");
        if (Extended) {
          OptionalNumbers(P, {{&item.Id, "the item's id"}, {&item.Type, "the item's type"},
                              {&item.State, "the item's state"}});
        } else {
          P.ExpectComma("after the item's text");
          // The classic template has a 16-bit id, so one that does not fit must fail here;
          // WriteClassic narrows it without a check.
          item.Id = P.Word("the item's id");
          item.Type = ClassicOptions(P);
        }
      }
    } else if (P.TakeKeyword("POPUP")) {
      item.Popup = true;
      item.Text = P.ExpectString("the popup's text");
      if (Extended) {
        OptionalNumbers(P, {{&item.Id, "the popup's id"}, {&item.Type, "the popup's type"},
                            {&item.State, "the popup's state"}, {&item.HelpId, "the popup's help id"}});
      } else {
        item.Type = ClassicOptions(P);
      }
      item.Items = ReadItems(P, Extended, Depth + 1, itemPlace);
    } else {
      P.Fail("expected MENUITEM, POPUP or END");
    }
    items.push_back(std::move(item));
  }
  if (items.empty()) P.Fail(Place, "a menu or popup without items");
  return items;
}

// Writes the tree depth first: a popup's items follow its text at once. No counts are stored, so
// the last-item flag, set once on each level, is what shows where a level ends. A popup has no id
// field, and an id must not be written for it.
void WriteClassic(BinaryWriter& Out, const std::vector<MenuItem>& Items) {
  for (size_t i = 0; i < Items.size(); ++i) {
    const MenuItem& item = Items[i];
    uint16_t flags = static_cast<uint16_t>(item.Type);
    if (item.Popup) flags |= MF_POPUP;
    if (i + 1 == Items.size()) flags |= kMenuTemplateLastItem;
    Out.Word(flags);
    if (!item.Popup) Out.Word(static_cast<uint16_t>(item.Id));
    Out.Text(Utf16(item.Text));
    if (item.Popup) WriteClassic(Out, item.Items);
  }
}

void WriteExtended(BinaryWriter& Out, const std::vector<MenuItem>& Items) {
  for (size_t i = 0; i < Items.size(); ++i) {
    const MenuItem& item = Items[i];
    // Texts vary in length, so each item is brought back to a DWORD boundary before its header. A
    // popup's help id is aligned in the same way after its text.
    Out.AlignTo(sizeof(DWORD));
    ExtendedMenuItemHeader header = {item.Type, item.State, item.Id, 0};
    if (item.Popup) header.Flags |= kMenuTemplatePopup;
    if (i + 1 == Items.size()) header.Flags |= kMenuTemplateLastItem;
    Out.Append(&header, sizeof header);
    Out.Text(Utf16(item.Text));
    if (item.Popup) {
      Out.AlignTo(sizeof(DWORD));
      Out.Dword(item.HelpId);
      WriteExtended(Out, item.Items);
    }
  }
}

}  // namespace

void MenuStatement(ScriptParser& P, const ResourceKey& Key, const SourcePlace& Place, bool Extended) {
  const std::vector<MenuItem> items = ReadItems(P, Extended, 0, Place);
  BinaryWriter out;
  if (Extended) {
    // The offset to the first item counts from the end of the offset field itself, so the size of
    // one DWORD steps over the help id that closes the header.
    const ExtendedMenuHeader header = {kExtendedMenuVersion, sizeof(DWORD), 0};
    out.Append(&header, sizeof header);
    WriteExtended(out, items);
  } else {
    const ClassicMenuHeader header = {kClassicMenuVersion, 0};
    out.Append(&header, sizeof header);
    WriteClassic(out, items);
  }
  P.AddResource(TypeKey(RT_MENU), Key, out.Take(), Place);
}

}  // namespace rc
