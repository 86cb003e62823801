/*
 * Wraps a data object pointer together with a flag that says whether the wrapper owes it a
 * Release. Attaching drops what was held before, and the data calls then ask the held object for a
 * format.
 */
#include "mfc/ole_data_object.h"


namespace {

// The whole content as a global block, unless the caller asks otherwise.
FORMATETC FormatOf(CLIPFORMAT Format, const FORMATETC* Given) {
  // A given format replaces the default entirely, and Format is then ignored.
  if (Given) return *Given;
  return {Format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

}  // namespace

BOOL COleDataObject::AttachClipboard() {
  LPDATAOBJECT clipboard = nullptr;
  if (FAILED(OleGetClipboard(&clipboard))) return FALSE;
  // OleGetClipboard returns a reference that belongs to the caller, hence TRUE.
  Attach(clipboard, TRUE);
  return TRUE;
}

void COleDataObject::Attach(LPDATAOBJECT lpDataObject, BOOL bAutoRelease) {
  Release();
  m_lpDataObject = lpDataObject;
  m_bAutoRelease = bAutoRelease;
}

// Any reference held passes to the caller, and the wrapper no longer releases it.
LPDATAOBJECT COleDataObject::Detach() {
  LPDATAOBJECT object = m_lpDataObject;
  m_lpDataObject = nullptr;
  m_bAutoRelease = FALSE;
  return object;
}

void COleDataObject::Release() {
  if (m_lpDataObject && m_bAutoRelease) m_lpDataObject->Release();
  m_lpDataObject = nullptr;
  m_bAutoRelease = FALSE;
}

BOOL COleDataObject::IsDataAvailable(CLIPFORMAT cfFormat, LPFORMATETC lpFormatEtc) {
  FORMATETC format = FormatOf(cfFormat, lpFormatEtc);
  // Compared with S_OK itself because S_FALSE would count as success.
  return m_lpDataObject && m_lpDataObject->QueryGetData(&format) == S_OK;
}

HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT cfFormat, LPFORMATETC lpFormatEtc) {
  if (!m_lpDataObject) return nullptr;
  FORMATETC format = FormatOf(cfFormat, lpFormatEtc);
  STGMEDIUM medium = {};
  if (FAILED(m_lpDataObject->GetData(&format, &medium))) return nullptr;
  // Only a block handed over whole can be the caller's to free.
  if (medium.tymed != TYMED_HGLOBAL || medium.pUnkForRelease) {
    ReleaseStgMedium(&medium);
    return nullptr;
  }
  return medium.hGlobal;
}
