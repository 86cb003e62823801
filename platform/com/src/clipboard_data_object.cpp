// The clipboard's data object: the machine's clipboard seen through IDataObject.
#include <cstring>
#include <new>

#include "com/data_object.h"
#include "com/server_module.h"

namespace {

HRESULT CheckFormat(const FORMATETC* Format) {
  if (!Format) return E_INVALIDARG;
  if (Format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!(Format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
  return S_OK;
}

class ClipboardDataObject final : public IDataObject, public com::ServerObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    return com::GiveInterface(this, IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject), ppvObject);
  }
  ULONG AddRef() override { return Referenced(); }
  ULONG Release() override { return Released(); }

  HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override {
    if (!pmedium) return E_POINTER;
    if (HRESULT hr = CheckFormat(pformatetcIn); FAILED(hr)) return hr;
    if (!OpenClipboard(nullptr)) return CLIPBRD_E_CANT_OPEN;
    // The clipboard's block is valid while it is open: the receiver gets a copy of its own.
    HRESULT hr = DV_E_FORMATETC;
    HGLOBAL copy = nullptr;
    if (HANDLE data = GetClipboardData(pformatetcIn->cfFormat)) {
      const size_t size = GlobalSize(data);
      copy = GlobalAlloc(GMEM_MOVEABLE, size);
      const void* from = GlobalLock(data);
      void* to = copy ? GlobalLock(copy) : nullptr;
      if (from && to) {
        std::memcpy(to, from, size);
        hr = S_OK;
      } else {
        hr = E_OUTOFMEMORY;
      }
      if (to) GlobalUnlock(copy);
      if (from) GlobalUnlock(data);
    }
    CloseClipboard();
    if (FAILED(hr)) {
      if (copy) GlobalFree(copy);
      return hr;
    }
    *pmedium = {TYMED_HGLOBAL, copy, nullptr};
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* pformatetc) override {
    if (HRESULT hr = CheckFormat(pformatetc); FAILED(hr)) return hr;
    return IsClipboardFormatAvailable(pformatetc->cfFormat) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  // The clipboard is filled through the clipboard calls, not through its data object.
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, void**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(void**) override { return E_NOTIMPL; }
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
