/*
 * Turns a change notification into one line of the shell's record: the event number in hex, the
 * first item's text and, when it is given, the second's.
 */
#include "shell32/change_notify.h"

#include <cstdio>
#include <string>

#include "item_list_text.h"
#include "shell_record.h"

namespace {

// The type applies to both items of a call. An item of another type becomes "?" without its
// pointer being read, and a null one becomes empty text.
std::string ItemText(UINT Type, LPCVOID Item) {
  if (!Item) return std::string();
  if (Type == SHCNF_IDLIST) return shell::ItemListText(static_cast<LPCITEMIDLIST>(Item));
  if (Type == SHCNF_PATHA) return static_cast<const char*>(Item);
  return "?";
}

}  // namespace

SHELLAPI VOID SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2) {
  char event[16];
  std::snprintf(event, sizeof event, "0x%08X", static_cast<unsigned>(wEventId));
  std::string line = std::string("SHChangeNotify ") + event + " " + ItemText(uFlags & SHCNF_TYPE, dwItem1);
  if (dwItem2) line += " " + ItemText(uFlags & SHCNF_TYPE, dwItem2);
  shell::Record(line);
}
