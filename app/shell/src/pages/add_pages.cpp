// The pages the extension offers for a drive's property sheet. The shell's parameter is handed
// back to its callback untouched: what it points to is the shell's own business, so the
// shell's own pages stay as the shell made them and the extension's pages follow them.
#include <disc/drive_status.h>

#include "../shell_state.h"
#include "../tovshell_app.h"
#include "page_ids.h"
#include "page_values.h"
#include "property_pages.h"

namespace tovshell {
namespace {

constexpr DWORD kStartMask = 0xFFCCFD11u, kStartBits = 0xCC0D11u;

HPROPSHEETPAGE MakePage(UINT Template, DLGPROC Procedure, int Drive) {
  PROPSHEETPAGEA page = {};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_DEFAULT;
  page.hInstance = AfxGetResourceHandle();
  page.pszTemplate = MAKEINTRESOURCEA(Template);
  page.pfnDlgProc = Procedure;
  page.lParam = Drive;
  return CreatePropertySheetPageA(&page);
}

// False when the sheet refused the page (it is destroyed then).
bool Offer(HPROPSHEETPAGE Page, LPFNADDPROPSHEETPAGE AddPage, LPARAM Sheet) {
  if (!Page) return false;
  if (AddPage(Page, Sheet)) return true;
  DestroyPropertySheetPage(Page);
  return false;
}

}  // namespace

void AddDrivePages(int Drive, LPFNADDPROPSHEETPAGE AddPage, LPARAM Sheet) {
  if (!AddPage || !EnsureApiSession()) return;
  if (!disc::IsDriveMounted(Drive, nullptr, nullptr) && !disc::GetDriveState(Drive, nullptr)) return;
  if (!Offer(MakePage(kDrivePageTemplate, DrivePageDlgProc, Drive), AddPage, Sheet)) return;
  PageValues& v = Values();
  if (!ReadEjectWord(kEjectOptionsName, &v.EjectOptions)) v.EjectOptions = (v.EjectOptions & kStartMask) | kStartBits;
  if (!ReadEjectWord(kEjectOptionsRWName, &v.EjectOptionsRW))
    v.EjectOptionsRW = (v.EjectOptionsRW & kStartMask) | kStartBits;
  App().m_dwEjectOptions = v.EjectOptions;
  App().m_dwEjectOptionsRW = v.EjectOptionsRW;
  Offer(MakePage(kMediaPageTemplate, MediaInfoPageDlgProc, Drive), AddPage, Sheet);
  Offer(MakePage(kEjectPageTemplate, EjectOptionsPageDlgProc, Drive), AddPage, Sheet);
  Offer(MakePage(kToolsPageTemplate, ToolsPageDlgProc, Drive), AddPage, Sheet);
}

}  // namespace tovshell
