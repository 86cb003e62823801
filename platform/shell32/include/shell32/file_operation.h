// Copying, moving, deleting and renaming files and whole folders as the shell does, asking the
// copy hooks registered under HKEY_CLASSES_ROOT\Directory\shellex\CopyHookHandlers before each
// folder is touched.
#pragma once
#include <com/unknown.h>
#include <windows.h>

#include "shell32/shell_export.h"

#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004

#define FOF_MULTIDESTFILES 0x0001
#define FOF_SILENT 0x0004
#define FOF_RENAMEONCOLLISION 0x0008
#define FOF_NOCONFIRMATION 0x0010
#define FOF_ALLOWUNDO 0x0040
#define FOF_FILESONLY 0x0080
#define FOF_SIMPLEPROGRESS 0x0100
#define FOF_NOCONFIRMMKDIR 0x0200
#define FOF_NOERRORUI 0x0400
typedef WORD FILEOP_FLAGS;

struct SHFILEOPSTRUCTA {
  HWND hwnd;
  UINT wFunc;
  LPCSTR pFrom;  // names, each zero-terminated, closed by an empty name
  LPCSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCSTR lpszProgressTitle;
};
typedef SHFILEOPSTRUCTA* LPSHFILEOPSTRUCTA;

// 0 when every operation was done or skipped by a hook's IDNO; ERROR_CANCELLED when a hook
// answered IDCANCEL; otherwise the error of the first operation that failed, where the
// operation stops.
SHELLAPI int SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp);
#define SHFileOperation SHFileOperationA

// {000214EF-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellCopyHookA = {0x000214EF, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A copy hook: answers IDYES to let the operation on the folder go on, IDNO to skip that folder,
// IDCANCEL to end the whole operation.
struct ICopyHookA : IUnknown {
  virtual UINT CopyCallback(HWND hwnd, UINT wFunc, UINT wFlags, LPCSTR pszSrcFile, DWORD dwSrcAttribs,
                            LPCSTR pszDestFile, DWORD dwDestAttribs) = 0;
};
