#include "shell32/drop_files.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The names of a drop block, read within its size; false when it is not a drop.
bool DroppedNames(HDROP Drop, std::vector<std::string>* Names) {
  const size_t size = GlobalSize(Drop);
  if (size < sizeof(DROPFILES)) return false;
  const auto* block = static_cast<const BYTE*>(GlobalLock(Drop));
  if (!block) return false;
  DROPFILES header;
  std::memcpy(&header, block, sizeof header);
  bool wellFormed = header.pFiles >= sizeof(DROPFILES) && header.pFiles <= size;
  const size_t unit = header.fWide ? 2 : 1;
  std::string name;
  for (size_t at = header.pFiles; wellFormed; at += unit) {
    // A list that runs to the block's end without its closing empty name is cut there.
    if (at + unit > size) {
      wellFormed = false;
      break;
    }
    WCHAR c = block[at];
    if (unit == 2) std::memcpy(&c, block + at, 2);
    if (c == 0) {
      if (name.empty()) break;
      Names->push_back(name);
      name.clear();
    } else {
      // Wide names are narrowed as the system's code page would; outside Latin-1 is "?".
      name.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    }
  }
  GlobalUnlock(Drop);
  return wellFormed;
}

}  // namespace

SHELLAPI UINT DragQueryFileA(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch) {
  std::vector<std::string> names;
  if (!hDrop || !DroppedNames(hDrop, &names)) return 0;
  if (iFile == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
  if (iFile >= names.size()) return 0;
  const std::string& name = names[iFile];
  if (!lpszFile) return static_cast<UINT>(name.size());
  if (cch == 0) return 0;
  const size_t copied = name.size() < cch ? name.size() : cch - 1;
  std::memcpy(lpszFile, name.data(), copied);
  lpszFile[copied] = '\0';
  return static_cast<UINT>(copied);
}

SHELLAPI VOID DragFinish(HDROP hDrop) {
  if (hDrop) GlobalFree(hDrop);
}
