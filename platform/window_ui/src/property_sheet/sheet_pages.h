// Property sheet pages as handles: the caller's PROPSHEETPAGEA copied, kept until a sheet takes
// the page or it is destroyed.
#pragma once
#include <cstddef>
#include <memory>

#include "window_ui/property_sheet_api.h"

struct PropertySheetPage {
  std::unique_ptr<std::max_align_t[]> Storage;  // dwSize bytes of the page, aligned as it was
  PROPSHEETPAGEA* Page() { return reinterpret_cast<PROPSHEETPAGEA*>(Storage.get()); }
};

namespace ui {

// The page a handle names, now the caller's (a sheet's); null for a handle that names none.
std::unique_ptr<PropertySheetPage> TakePropertySheetPage(HPROPSHEETPAGE Handle);

}  // namespace ui
