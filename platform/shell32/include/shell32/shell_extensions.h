// What the shell asks of the extensions registered for a type of item (a drive, a folder, a
// file): HKEY_CLASSES_ROOT\<type>\shellex\<kind>\<key>, the key named by the class id or holding
// it as its default value. Each is made by its class id and told the items first (Initialize),
// then asked for its context-menu items or property pages.
#pragma once
#include <com/data_object.h>
#include <windows.h>
#include <window_ui/property_sheet_api.h>

#include "shell32/item_lists.h"

// {000214E8-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000214E4-0000-0000-C000-000000000046}
inline constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000214E9-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellPropSheetExt = {0x000214E9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Told the items: pidlFolder names the folder dropped onto (drag-drop handlers) and is null for
// a context menu or property sheet; the data object holds the items as CF_HDROP; hkeyProgID is
// the type's key. A failure leaves the handler out.
struct IShellExtInit : IUnknown {
  virtual HRESULT Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) = 0;
};
typedef IShellExtInit* LPSHELLEXTINIT;

#define CMF_NORMAL 0x00000000
#define CMF_DEFAULTONLY 0x00000001
#define CMF_VERBSONLY 0x00000002

#define GCS_VERBA 0x00000000
#define GCS_HELPTEXTA 0x00000001
#define GCS_VALIDATEA 0x00000002
#define GCS_VERBW 0x00000004
#define GCS_HELPTEXTW 0x00000005
#define GCS_VALIDATEW 0x00000006

#define SEVERITY_SUCCESS 0
#define MAKE_HRESULT(sev, fac, code) ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)

struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCSTR lpVerb;  // the command's offset as MAKEINTRESOURCEA, or a verb's text
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
};
typedef CMINVOKECOMMANDINFO* LPCMINVOKECOMMANDINFO;

// A handler's menu items: QueryContextMenu inserts them at indexMenu with ids from idCmdFirst
// up to idCmdLast and answers MAKE_HRESULT(SEVERITY_SUCCESS, 0, largest offset used + 1);
// InvokeCommand is given the chosen item's offset from idCmdFirst.
struct IContextMenu : IUnknown {
  virtual HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) = 0;
  virtual HRESULT InvokeCommand(LPCMINVOKECOMMANDINFO pici) = 0;
  virtual HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, LPSTR pszName, UINT cchMax) = 0;
};
typedef IContextMenu* LPCONTEXTMENU;

// A handler's property pages: AddPages offers each with pfnAddPage(page, lParam), whose lParam
// is the PROPSHEETHEADERA being built (its phpage holds the pages taken so far).
struct IShellPropSheetExt : IUnknown {
  virtual HRESULT AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) = 0;
  virtual HRESULT ReplacePage(UINT uPageID, LPFNADDPROPSHEETPAGE pfnReplaceWith, LPARAM lParam) = 0;
};
typedef IShellPropSheetExt* LPSHELLPROPSHEETEXT;
