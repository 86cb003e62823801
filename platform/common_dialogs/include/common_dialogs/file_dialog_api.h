// The open and save dialogs. The dialog shows the files of one folder that match the chosen
// filter, the folder's subfolders and the machine's drives; a name typed (or a file picked) and
// OK ends it with the full path. It is modal and asks the scripted responder first (kind
// "dialog", id FILEOPENORD, the dialog's title): the file name is edt1 (1152), the files lst1,
// the folders lst2 (an item double-clicked, or a folder's name typed, opens it), the filters cmb1,
// the drives cmb2. A name with * or ? becomes the filter; a relative name is in the folder shown.
#pragma once
#include "common_dialogs/api.h"

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;  // pairs of description and patterns ("*.TXT;*.LOG"), each ended by 0, then 0
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based; 0 takes the first
  LPSTR lpstrFile;     // in: the name shown first (may hold a folder); out: the full path
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;  // out: the name without its folder (may be null)
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;  // null: "Open" or "Save As"
  DWORD Flags;
  WORD nFileOffset;     // out: where the name starts in lpstrFile
  WORD nFileExtension;  // out: where its extension starts (at the ending 0 when it has none)
  LPCSTR lpstrDefExt;   // added to a name typed without an extension
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
typedef OPENFILENAMEA* LPOPENFILENAMEA;
// The record as older programs size it, without the last three fields.
#define OPENFILENAME_SIZE_VERSION_400A offsetof(OPENFILENAMEA, pvReserved)

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002  // save: ask before a file that exists is chosen
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008      // else the folder chosen becomes the current folder
#define OFN_PATHMUSTEXIST 0x00000800    // the chosen file's folder must exist
#define OFN_FILEMUSTEXIST 0x00001000    // the chosen file must exist (implies OFN_PATHMUSTEXIST)
#define OFN_EXPLORER 0x00080000

// TRUE with the chosen path; FALSE when cancelled (CommDlgExtendedError 0) or on an error
// (FNERR_BUFFERTOOSMALL: the first two bytes of lpstrFile hold the size needed).
WINCOMMDLGAPI BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn);
WINCOMMDLGAPI BOOL GetSaveFileNameA(LPOPENFILENAMEA lpofn);
