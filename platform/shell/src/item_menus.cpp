/*
 * Runs the shell's commands on items: opening a folder, the context menu of a selection, and the
 * menu of a drop. Both menus check the items, wrap them in a data object, load the extensions
 * registered for a type, then build, describe and show the menu before acting on the pick. Show
 * has already carried out an extension's item, so only the shell's own commands are acted on here.
 */
#include "item_menus.h"

#include <memory>

#include "extension_menu.h"
#include "file_clipboard.h"
#include "item_data_object.h"
#include "item_paths.h"
#include "item_properties.h"
#include "registered_extensions.h"
#include "shell_output.h"
#include "shell_view.h"

namespace shell {
namespace {

struct ReleaseList {
  void operator()(ITEMIDLIST* List) const { ILFree(List); }
};

}  // namespace

bool OpenFolder(HWND View, const std::string& Folder) {
  std::vector<std::string> lines;
  // The lines are gathered in full first, so a folder that cannot be read leaves the view as it
  // was.
  if (Folder.empty() || !FolderLines(Folder, &lines)) return Fail("cannot open " + Quoted(Folder));
  for (const std::string& l : lines) Say(l);
  ShowInView(View, lines);
  return true;
}

bool ItemContextMenu(HWND View, const std::vector<std::string>& Paths) {
  for (const std::string& p : Paths)
    if (!ItemExists(p)) return Fail("no item " + Quoted(p));
  // Needs at least one path; an empty list has no front.
  const std::string& first = Paths.front();
  const bool one = Paths.size() == 1, folder = one && IsFolderItem(first);
  // The extensions outlive the menu, which holds their items.
  DataObjectRef items(MakeItemDataObject(Paths));
  Extensions extensions(ItemTypes(first), "ContextMenuHandlers", nullptr, items.get());
  ExtensionMenu menu;
  if (folder) {
    AppendMenuA(menu.Menu(), MF_STRING | MF_DEFAULT, kOpenCommand, "&Open");
    AppendMenuA(menu.Menu(), MF_SEPARATOR, 0, nullptr);
  }
  // A drive's root cannot be moved elsewhere, so it gets no Cut.
  if (!IsDriveRoot(first)) AppendMenuA(menu.Menu(), MF_STRING, kCutCommand, "Cu&t");
  AppendMenuA(menu.Menu(), MF_STRING, kCopyCommand, "&Copy");
  if (folder) AppendMenuA(menu.Menu(), MF_STRING | (ClipboardHasFiles() ? 0 : MF_GRAYED), kPasteCommand, "&Paste");
  AppendMenuA(menu.Menu(), MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu.Menu(), MF_STRING, kPropertiesCommand, "P&roperties");

  // The extensions' items go after Open; the first item's type chooses them.
  menu.AddExtensionItems(extensions.Query<IContextMenu>(IID_IContextMenu), folder ? 1 : 0);
  menu.Describe();
  switch (menu.Show(View)) {
    // Open and Paste are added for a single folder only, so first is the whole selection in both
    // cases.
    case kOpenCommand: return OpenFolder(View, first);
    case kCutCommand: return PutFilesOnClipboard(View, Paths, DROPEFFECT_MOVE);
    case kCopyCommand: return PutFilesOnClipboard(View, Paths, DROPEFFECT_COPY);
    case kPasteCommand: return PasteFiles(View, first);
    case kPropertiesCommand: return one ? ShowProperties(View, first) : Fail("properties of one item at a time");
    // Reached when the menu was dismissed or an extension's item was picked; neither counts as a
    // failure.
    default: return true;
  }
}

bool DropOnto(HWND View, const std::string& Folder, const std::vector<std::string>& Paths) {
  if (!IsFolderItem(Folder)) return Fail("cannot drop onto " + Quoted(Folder));
  for (const std::string& p : Paths)
    if (!ItemExists(p)) return Fail("no item " + Quoted(p));
  DataObjectRef items(MakeItemDataObject(Paths));
  if (!items) return Fail("out of memory");
  // Declared before the extensions that are given it, so it is freed after them.
  std::unique_ptr<ITEMIDLIST, ReleaseList> target(ILCreateFromPathA(Folder.c_str()));
  // Drag-drop extensions see the drop before the menu shows; one may take it over by changing
  // what the data object names.
  Extensions extensions(ItemTypes(Folder), "DragDropHandlers", target.get(), items.get());
  ExtensionMenu menu;
  AppendMenuA(menu.Menu(), MF_STRING | MF_DEFAULT, kCopyHereCommand, "&Copy Here");
  AppendMenuA(menu.Menu(), MF_STRING, kMoveHereCommand, "&Move Here");
  AppendMenuA(menu.Menu(), MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu.Menu(), MF_STRING, kCancelDropCommand, "Cancel");
  // Position 2 is behind Copy Here and Move Here and before the separator.
  menu.AddExtensionItems(extensions.Query<IContextMenu>(IID_IContextMenu), 2);
  menu.Describe();
  const UINT picked = menu.Show(View);
  if (picked != kCopyHereCommand && picked != kMoveHereCommand) return true;
  // Read only now, as an extension may have replaced the list since Paths was wrapped.
  const std::vector<std::string> dropped = DataObjectNames(items.get());
  if (dropped.empty()) return Fail("the drop names nothing");
  return CopyFilesInto(View, dropped, Folder, picked == kMoveHereCommand ? DROPEFFECT_MOVE : DROPEFFECT_COPY);
}

}  // namespace shell
