// Dropped files: a global memory block (HDROP) that starts with DROPFILES and holds the names,
// each zero-terminated and closed by an empty one, 8-bit or UTF-16 as fWide says.
#pragma once
#include <windows.h>

#include "shell32/shell_export.h"

typedef struct HDROP__* HDROP;

struct DROPFILES {
  DWORD pFiles;  // offset of the names from the block's start
  POINT pt;
  BOOL fNC;
  BOOL fWide;
};
static_assert(sizeof(DROPFILES) == 20);

// With iFile 0xFFFFFFFF, the number of names; with no buffer, the length of name iFile; else
// copies it (cut to cch - 1 characters, terminated) and answers the characters copied. 0 for a
// block that is not a well-formed drop or an index past its names.
SHELLAPI UINT DragQueryFileA(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch);
#define DragQueryFile DragQueryFileA
SHELLAPI VOID DragFinish(HDROP hDrop);
