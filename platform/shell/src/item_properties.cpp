/*
 * Runs the modal property sheet of one item. ShowProperties sets up the sheet header over an array
 * of page handles, puts the shell's own General page in first, then lets each extension for the
 * item's type add pages through the same AddPage callback. The item's path reaches the General
 * page by pointer, and its dialog procedure fills the controls when the page is first shown.
 * Handles, path and extensions all have to outlive PropertySheetA, which returns only once the
 * sheet is closed.
 */
#include "item_properties.h"

#include <general_page_ids.h>

#include <cstdio>

#include "item_data_object.h"
#include "item_paths.h"
#include "registered_extensions.h"
#include "shell_output.h"

namespace shell {
namespace {

constexpr char kPageLibrary[] = "explorer_pages.dll";
// As many pages as a sheet of the old system takes.
constexpr UINT kMaxPages = 100;

// The static loads the library on the first call and keeps the result, so a failed load stays null
// and is not tried again.
HINSTANCE PageModule() {
  static const HINSTANCE module = LoadLibraryA(kPageLibrary);
  return module;
}

std::string Bytes(ULONGLONG Count) { return std::to_string(Count) + " bytes"; }

void FillGeneralPage(HWND Page, const std::string& Path) {
  const bool drive = IsDriveRoot(Path), folder = IsFolderItem(Path);
  const char* type = drive ? (GetDriveTypeA(Path.c_str()) == DRIVE_CDROM ? "CD drive" : "Local disk")
                           : folder ? "Folder" : "File";
  SetDlgItemTextA(Page, IDC_GENERAL_TYPE, type);
  SetDlgItemTextA(Page, IDC_GENERAL_PLACE, Path.c_str());
  // The volume is asked by its root: "C:\DATA\a.txt" gives "C:\", and a drive's root gives itself.
  const std::string root = Path.substr(0, 3);
  char label[MAX_PATH] = "", system[MAX_PATH] = "";
  // When the volume cannot be read, as in a drive without a medium, the control keeps its template
  // text.
  if (GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, system, sizeof system))
    SetDlgItemTextA(Page, IDC_GENERAL_VOLUME, (Quoted(label) + " " + system).c_str());
  std::string size;
  if (drive) {
    DWORD perCluster = 0, perSector = 0, free = 0, total = 0;
    if (GetDiskFreeSpaceA(root.c_str(), &perCluster, &perSector, &free, &total)) {
      // Widened before multiplying, because a disk's byte count soon passes 32 bits: 8 sectors of
      // 512 bytes make a cluster of 4096, and 2,000,000 of those are 8,192,000,000 bytes.
      const ULONGLONG cluster = ULONGLONG(perCluster) * perSector;
      size = Bytes(cluster * total) + ", " + Bytes(cluster * free) + " free";
    }
  } else if (!folder) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(Path.c_str(), GetFileExInfoStandard, &data))
      size = Bytes((ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  }
  // Still empty for a folder, and when the size query failed, so the control is then blanked.
  SetDlgItemTextA(Page, IDC_GENERAL_SIZE, size.c_str());
}

// At WM_INITDIALOG a property page gets its own PROPSHEETPAGEA as LParam; that record's lParam is
// the path pointer stored by ShowProperties.
INT_PTR GeneralPageProcedure(HWND Page, UINT Message, WPARAM, LPARAM LParam) {
  if (Message != WM_INITDIALOG) return FALSE;
  const auto* record = reinterpret_cast<const PROPSHEETPAGEA*>(LParam);
  FillGeneralPage(Page, *reinterpret_cast<const std::string*>(record->lParam));
  return TRUE;
}

// The callback handed to extensions: the page joins the sheet being built while there is room.
BOOL AddPage(HPROPSHEETPAGE Page, LPARAM Header) {
  auto* header = reinterpret_cast<PROPSHEETHEADERA*>(Header);
  // A refused page leaves the header as it was and is not taken over. The null test also lets
  // ShowProperties detect a General page that could not be created.
  if (!Page || header->nPages >= kMaxPages) return FALSE;
  header->phpage[header->nPages++] = Page;
  return TRUE;
}

}  // namespace

bool ShowProperties(HWND View, const std::string& Path) {
  if (!ItemExists(Path)) return Fail("no item " + Quoted(Path));
  HPROPSHEETPAGE pages[kMaxPages] = {};
  PROPSHEETHEADERA header = {};
  header.dwSize = sizeof header;
  // Without PSH_PROPSHEETPAGE the sheet reads phpage as handles, which is what AddPage stores
  // there.
  header.dwFlags = PSH_PROPTITLE;
  header.hwndParent = View;
  header.pszCaption = Path.c_str();
  header.phpage = pages;

  PROPSHEETPAGEA general = {};
  general.dwSize = sizeof general;
  general.hInstance = PageModule();
  general.pszTemplate = MAKEINTRESOURCEA(IDD_GENERAL_PAGE);
  general.pfnDlgProc = GeneralPageProcedure;
  general.lParam = reinterpret_cast<LPARAM>(&Path);
  if (!AddPage(CreatePropertySheetPageA(&general), reinterpret_cast<LPARAM>(&header)))
    return Fail("the General page cannot be made");

  // Declared before the extensions, so it is destroyed after them.
  DataObjectRef items(MakeItemDataObject({Path}));
  // The extensions stay loaded while the sheet runs their pages.
  Extensions extensions(ItemTypes(Path), "PropertySheetHandlers", nullptr, items.get());
  std::vector<IShellPropSheetExt*> sheets = extensions.Query<IShellPropSheetExt>(IID_IShellPropSheetExt);
  for (IShellPropSheetExt* sheet : sheets) sheet->AddPages(AddPage, reinterpret_cast<LPARAM>(&header));
  // Gives back only the references from Query; the list's own still hold the objects.
  ReleaseAll(sheets);

  // Negative means failure, 0 that nothing was applied, and a positive value that changes were.
  const INT_PTR result = PropertySheetA(&header);
  if (result < 0) return Fail("the sheet cannot be made");
  Say(result ? "applied" : "not applied");
  return true;
}

}  // namespace shell
