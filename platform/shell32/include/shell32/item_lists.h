// Item lists: how the shell names a folder or file, a file-system path or a virtual folder (My
// Computer). Lists are task memory; their callers free them with the shell allocator.
#pragma once
#include <com/task_allocator.h>
#include <windows.h>

#include "shell32/shell_export.h"

struct SHITEMID {
  USHORT cb;  // the item's size with this field; 0 ends the list
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

SHELLAPI HRESULT SHGetFolderLocation(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPITEMIDLIST* ppidl);
// The file-system path of the list into pszPath (MAX_PATH); false for a virtual folder.
SHELLAPI BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath);
#define SHGetPathFromIDList SHGetPathFromIDListA
SHELLAPI HRESULT SHGetMalloc(LPMALLOC* ppMalloc);
SHELLAPI VOID ILFree(LPITEMIDLIST pidl);
// The list naming a file-system path; null for an empty path or without memory.
SHELLAPI LPITEMIDLIST ILCreateFromPathA(LPCSTR pszPath);
#define ILCreateFromPath ILCreateFromPathA
