// What the shell shows for a file: its display name, type name and attributes.
#pragma once
#include <windows.h>

#include "shell32/shell_export.h"

typedef struct HICON__* HICON;

#define SHGFI_LARGEICON 0x000000000
#define SHGFI_SMALLICON 0x000000001
#define SHGFI_USEFILEATTRIBUTES 0x000000010
#define SHGFI_ICON 0x000000100
#define SHGFI_DISPLAYNAME 0x000000200
#define SHGFI_TYPENAME 0x000000400

struct SHFILEINFOA {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  CHAR szDisplayName[MAX_PATH];
  CHAR szTypeName[80];
};

// Nonzero when every part asked for was given. There are no icons yet: a call that asks for
// one gets a null icon and answers 0.
SHELLAPI ULONG_PTR SHGetFileInfoA(LPCSTR pszPath, DWORD dwFileAttributes, SHFILEINFOA* psfi, UINT cbFileInfo,
                                  UINT uFlags);
#define SHGetFileInfo SHGetFileInfoA
