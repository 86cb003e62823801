// Identifier text in wide characters, as the COM calls take it.
#include <string>

#include "com/com_api.h"
#include "com/guid_text.h"

COMAPI HRESULT CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid) {
  if (!lpsz || !pclsid) return E_INVALIDARG;
  std::string text;
  for (; *lpsz; ++lpsz) {
    // The length test runs before the append, so text stops at 39 characters and a longer input is
    // refused without being read to its end.
    if (*lpsz > 0x7F || text.size() > 38) return CO_E_CLASSSTRING;
    text.push_back(static_cast<char>(*lpsz));
  }
  return com::ParseGuid(text, pclsid) ? S_OK : CO_E_CLASSSTRING;
}

COMAPI int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax) {
  const std::string text = com::GuidText(rguid);
  // The count returned includes the ending 0; 0 means nothing was written.
  if (!lpsz || cchMax < static_cast<int>(text.size()) + 1) return 0;
  for (size_t i = 0; i <= text.size(); ++i) lpsz[i] = static_cast<WCHAR>(static_cast<unsigned char>(text.c_str()[i]));
  return static_cast<int>(text.size()) + 1;
}
