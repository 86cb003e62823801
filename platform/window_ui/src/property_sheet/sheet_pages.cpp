// Property sheet page handles: copies made, checked, and handed to the sheet that shows them.
#include "sheet_pages.h"

#include <cstring>
#include <mutex>
#include <set>

namespace ui {
namespace {

// A page carries at most this much data of its own after the page record.
constexpr DWORD kMaxPageSize = 64 * 1024;

std::mutex gLock;
std::set<HPROPSHEETPAGE>& Live() {
  static auto* live = new std::set<HPROPSHEETPAGE>;
  return *live;
}

}  // namespace

std::unique_ptr<PropertySheetPage> TakePropertySheetPage(HPROPSHEETPAGE Handle) {
  std::lock_guard<std::mutex> g(gLock);
  if (!Live().erase(Handle)) return nullptr;
  return std::unique_ptr<PropertySheetPage>(Handle);
}

}  // namespace ui

WINUSERAPI HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA constPropSheetPagePointer) {
  const PROPSHEETPAGEA* page = constPropSheetPagePointer;
  if (!page || page->dwSize < PROPSHEETPAGEA_V1_SIZE || page->dwSize > ui::kMaxPageSize || !page->pszTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto copy = std::make_unique<PropertySheetPage>();
  const size_t size = std::max<size_t>(page->dwSize, sizeof(PROPSHEETPAGEA));
  copy->Storage.reset(new std::max_align_t[(size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]());
  std::memcpy(copy->Storage.get(), page, page->dwSize);
  HPROPSHEETPAGE handle = copy.release();
  std::lock_guard<std::mutex> g(ui::gLock);
  ui::Live().insert(handle);
  return handle;
}

WINUSERAPI BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPage) {
  if (!ui::TakePropertySheetPage(hPage)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
