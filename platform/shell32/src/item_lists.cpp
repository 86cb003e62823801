/*
 * Builds and reads the shell's item lists and offers them through the shell's calls. NewItemList
 * lays out the block and ReadItemList takes it apart, so the two must agree on the layout byte for
 * byte. Folder locations and paths go in through the first; path lookups and record text come out
 * through the second. Lists live in COM task memory and belong to the caller, who gives them back
 * with ILFree.
 */
#include <com/com_api.h>

#include <cstring>
#include <string>

#include "item_list_text.h"
#include "shell32/shell_folders.h"

namespace shell {

LPITEMIDLIST NewItemList(char Kind, const std::string& Text) {
  // The size counts its own two bytes, the kind and the text's terminator: "C:\a" makes an item of
  // 2 + 1 + 4 + 1 = 8 bytes in a block of 10. It must fit a USHORT, so text over 65531 characters
  // is refused.
  const size_t itemSize = sizeof(USHORT) + 1 + Text.size() + 1;
  if (itemSize > 0xFFFF) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(itemSize + sizeof(USHORT)));
  if (!block) return nullptr;
  const USHORT size = static_cast<USHORT>(itemSize), end = 0;
  std::memcpy(block, &size, sizeof size);
  block[sizeof(USHORT)] = static_cast<BYTE>(Kind);
  std::memcpy(block + sizeof(USHORT) + 1, Text.c_str(), Text.size() + 1);
  std::memcpy(block + itemSize, &end, sizeof end);
  return reinterpret_cast<LPITEMIDLIST>(block);
}

// Kind and Text may have been written even when the answer is false, as for an unknown kind, so
// callers must test the result first.
bool ReadItemList(LPCITEMIDLIST List, char* Kind, std::string* Text) {
  if (!List) return false;
  const auto* block = reinterpret_cast<const BYTE*>(List);
  USHORT size = 0;
  std::memcpy(&size, block, sizeof size);
  // A list of ours is one item whose text ends inside it.
  if (size < sizeof(USHORT) + 2 || block[size - 1] != 0) return false;
  *Kind = static_cast<char>(block[sizeof(USHORT)]);
  *Text = reinterpret_cast<const char*>(block + sizeof(USHORT) + 1);
  return *Kind == 'P' || *Kind == 'V';
}

std::string ItemListText(LPCITEMIDLIST List) {
  char kind = 0;
  std::string text;
  if (!ReadItemList(List, &kind, &text)) return "?";
  // My Computer, stored as the decimal text of CSIDL_DRIVES (0x11), comes out as "::17".
  return kind == 'P' ? text : "::" + text;
}

}  // namespace shell

SHELLAPI HRESULT SHGetFolderLocation(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPITEMIDLIST* ppidl) {
  if (!ppidl) return E_INVALIDARG;
  *ppidl = nullptr;
  // The flag bits are masked off first, so 0x8011 (CSIDL_FLAG_CREATE added) is still recognised as
  // CSIDL_DRIVES.
  if ((csidl & ~CSIDL_FLAG_MASK) == CSIDL_DRIVES) {
    *ppidl = shell::NewItemList('V', std::to_string(CSIDL_DRIVES));
  } else {
    char path[MAX_PATH];
    const HRESULT hr = SHGetFolderPathA(hwnd, csidl, hToken, dwFlags, path);
    // S_FALSE passes SUCCEEDED, so it is turned into a failure; otherwise a caller would take the
    // null list for a result.
    if (hr != S_OK) return hr == S_FALSE ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : hr;
    *ppidl = shell::NewItemList('P', path);
  }
  return *ppidl ? S_OK : E_OUTOFMEMORY;
}

SHELLAPI BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath) {
  if (!pszPath) return FALSE;
  // Emptied before any check, so a failed call leaves an empty string and not stale text.
  pszPath[0] = '\0';
  char kind = 0;
  std::string path;
  if (!shell::ReadItemList(pidl, &kind, &path) || kind != 'P' || path.size() >= MAX_PATH) return FALSE;
  std::memcpy(pszPath, path.c_str(), path.size() + 1);
  return TRUE;
}

SHELLAPI HRESULT SHGetMalloc(LPMALLOC* ppMalloc) { return CoGetMalloc(1, ppMalloc); }

SHELLAPI VOID ILFree(LPITEMIDLIST pidl) { CoTaskMemFree(pidl); }

SHELLAPI LPITEMIDLIST ILCreateFromPathA(LPCSTR pszPath) {
  if (!pszPath || !*pszPath) return nullptr;
  return shell::NewItemList('P', pszPath);
}
