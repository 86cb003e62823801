// The extension's COM class: one object per request of the shell, with the parts the shell asks
// for (initialisation, context menu, property sheet, copy hook) in its interface map.
#pragma once
#include <mfc/mfc.h>
#include <shell32/file_operation.h>
#include <shell32/shell_extensions.h>

#include <string>

namespace tovshell {

// {5E44E225-A408-11CF-B581-008029601108}
inline constexpr CLSID CLSID_TovShell = {0x5E44E225, 0xA408, 0x11CF, {0xB5, 0x81, 0x00, 0x80, 0x29, 0x60, 0x11, 0x08}};
// {5E44E224-A408-11CF-B581-008029601108}: the class's own dispatch interface.
inline constexpr IID IID_ITovShellDispatch = {0x5E44E224, 0xA408, 0x11CF, {0xB5, 0x81, 0x00, 0x80, 0x29, 0x60, 0x11, 0x08}};

// Command offsets of the context menu.
enum MenuOffset : UINT { kEraseOffset = 0, kFormatOffset = 1, kStartOffset = 3, kAccessOffset = 4 };

class handler : public CCmdTarget {
  DECLARE_DYNCREATE(handler)

 public:
  handler();
  ~handler() override;

  BEGIN_INTERFACE_PART(ShellExtInit, IShellExtInit)
    HRESULT Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;
  END_INTERFACE_PART(ShellExtInit)
  BEGIN_INTERFACE_PART(ContextMenu, IContextMenu)
    HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
    HRESULT InvokeCommand(LPCMINVOKECOMMANDINFO pici) override;
    HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, LPSTR pszName, UINT cchMax) override;
  END_INTERFACE_PART(ContextMenu)
  BEGIN_INTERFACE_PART(PropSheetExt, IShellPropSheetExt)
    HRESULT AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) override;
    HRESULT ReplacePage(UINT uPageID, LPFNADDPROPSHEETPAGE pfnReplaceWith, LPARAM lParam) override;
  END_INTERFACE_PART(PropSheetExt)
  BEGIN_INTERFACE_PART(CopyHook, ICopyHookA)
    UINT CopyCallback(HWND hwnd, UINT wFunc, UINT wFlags, LPCSTR pszSrcFile, DWORD dwSrcAttribs, LPCSTR pszDestFile,
                      DWORD dwDestAttribs) override;
  END_INTERFACE_PART(CopyHook)
  DECLARE_INTERFACE_MAP()

 private:
  // The verbs of the context menu: false when what was asked for could not be done (a request
  // the user declines is not a failure).
  bool RequestFromApp(UINT Message, WPARAM WParam);
  bool EraseRequest(HWND Owner);
  bool SwitchAccess();
};

}  // namespace tovshell
