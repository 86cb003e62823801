// A popup menu of the shell's own items and the items of context-menu extensions, shown and
// answered: the item picked is carried out by its extension, or handed back to the shell.
#pragma once
#include <shell32/shell_extensions.h>

#include <string>
#include <vector>

namespace shell {

// The shell's own commands lie above the range handed to extensions.
constexpr UINT kFirstExtensionCommand = 1;
constexpr UINT kLastExtensionCommand = 0x6FFF;

class ExtensionMenu {
 public:
  ExtensionMenu();
  ~ExtensionMenu();
  ExtensionMenu(const ExtensionMenu&) = delete;
  ExtensionMenu& operator=(const ExtensionMenu&) = delete;

  HMENU Menu() const { return Menu_; }
  // Each extension inserts its items at Position with command ids of its own range; the menu
  // keeps a reference to each.
  void AddExtensionItems(std::vector<IContextMenu*> Handlers, UINT Position);
  // Says the menu, one line an item: "item ID \"TEXT\"" with " grayed" and an extension's
  // " help=\"TEXT\"", or "separator".
  void Describe() const;
  // Shows the menu for Owner and answers the command picked (0: dismissed); says "picked ID" or
  // "dismissed". An extension's item is carried out here (its answer said as "invoked").
  UINT Show(HWND Owner);

 private:
  struct Range {
    IContextMenu* Handler;
    UINT First, End;
  };
  const Range* RangeOf(UINT Command) const;

  HMENU Menu_;
  std::vector<Range> Ranges_;
};

}  // namespace shell
