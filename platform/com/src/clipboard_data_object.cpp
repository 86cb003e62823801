// The clipboard's data object: the machine's clipboard seen through IDataObject.
#include <new>

#include "com/data_object.h"
#include "com/data_object_base.h"

namespace {

HRESULT CheckFormat(const FORMATETC* Format) {
  if (!Format) return E_INVALIDARG;
  if (Format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!(Format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
  return S_OK;
}

class ClipboardDataObject final : public com::DataObjectBase {
 public:
  HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override {
    if (!pmedium) return E_POINTER;
    if (HRESULT hr = CheckFormat(pformatetcIn); FAILED(hr)) return hr;
    if (!OpenClipboard(nullptr)) return CLIPBRD_E_CANT_OPEN;
    // The clipboard's block is valid while it is open: the receiver gets a copy of its own.
    HANDLE data = GetClipboardData(pformatetcIn->cfFormat);
    HGLOBAL copy = data ? com::CopyGlobalBlock(data) : nullptr;
    CloseClipboard();
    if (!copy) return data ? E_OUTOFMEMORY : DV_E_FORMATETC;
    *pmedium = {TYMED_HGLOBAL, copy, nullptr};
    return S_OK;
  }
  HRESULT QueryGetData(FORMATETC* pformatetc) override {
    if (HRESULT hr = CheckFormat(pformatetc); FAILED(hr)) return hr;
    return IsClipboardFormatAvailable(pformatetc->cfFormat) ? S_OK : DV_E_FORMATETC;
  }
  // The clipboard is filled through the clipboard calls, not through its data object.
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
};

}  // namespace

COMAPI HRESULT OleGetClipboard(LPDATAOBJECT* ppDataObj) {
  if (!ppDataObj) return E_INVALIDARG;
  *ppDataObj = new (std::nothrow) ClipboardDataObject;
  return *ppDataObj ? S_OK : E_OUTOFMEMORY;
}

COMAPI VOID ReleaseStgMedium(LPSTGMEDIUM pMedium) {
  if (!pMedium) return;
  if (pMedium->pUnkForRelease)
    pMedium->pUnkForRelease->Release();
  else if (pMedium->tymed == TYMED_HGLOBAL && pMedium->hGlobal)
    GlobalFree(pMedium->hGlobal);
  *pMedium = {};
}
