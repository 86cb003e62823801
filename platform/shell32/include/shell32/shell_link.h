// Shell links: a file that points at another (its target, arguments, working folder,
// description, icon). Created by class id, filled through IShellLinkA, saved through
// IPersistFile. The file is this system's own text form.
#pragma once
#include <com/persist_file.h>
#include <windows.h>

#include "shell32/item_lists.h"

// {00021401-0000-0000-C000-000000000046}
inline constexpr CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000214EE-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IShellLinkA : IUnknown {
  virtual HRESULT GetPath(LPSTR pszFile, int cch, WIN32_FIND_DATAA* pfd, DWORD fFlags) = 0;
  virtual HRESULT GetIDList(LPITEMIDLIST* ppidl) = 0;
  virtual HRESULT SetIDList(LPCITEMIDLIST pidl) = 0;
  virtual HRESULT GetDescription(LPSTR pszName, int cch) = 0;
  virtual HRESULT SetDescription(LPCSTR pszName) = 0;
  virtual HRESULT GetWorkingDirectory(LPSTR pszDir, int cch) = 0;
  virtual HRESULT SetWorkingDirectory(LPCSTR pszDir) = 0;
  virtual HRESULT GetArguments(LPSTR pszArgs, int cch) = 0;
  virtual HRESULT SetArguments(LPCSTR pszArgs) = 0;
  virtual HRESULT GetHotkey(WORD* pwHotkey) = 0;
  virtual HRESULT SetHotkey(WORD wHotkey) = 0;
  virtual HRESULT GetShowCmd(int* piShowCmd) = 0;
  virtual HRESULT SetShowCmd(int iShowCmd) = 0;
  virtual HRESULT GetIconLocation(LPSTR pszIconPath, int cch, int* piIcon) = 0;
  virtual HRESULT SetIconLocation(LPCSTR pszIconPath, int iIcon) = 0;
  virtual HRESULT SetRelativePath(LPCSTR pszPathRel, DWORD dwReserved) = 0;
  virtual HRESULT Resolve(HWND hwnd, DWORD fFlags) = 0;
  virtual HRESULT SetPath(LPCSTR pszFile) = 0;
};
