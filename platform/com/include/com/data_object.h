// Data objects: data offered in clipboard formats, as the clipboard and drag and drop hand it
// over. Only global memory blocks (TYMED_HGLOBAL) of the whole content are served.
#pragma once
#include <windows.h>

#include "com/com_api.h"
#include "com/unknown.h"

// {0000010E-0000-0000-C000-000000000046}
inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

typedef WORD CLIPFORMAT;

#define DVASPECT_CONTENT 1
#define TYMED_HGLOBAL 1

#define DV_E_FORMATETC ((HRESULT)0x80040064L)
#define DV_E_TYMED ((HRESULT)0x80040069L)
#define DV_E_DVASPECT ((HRESULT)0x8004006BL)
#define CLIPBRD_E_CANT_OPEN ((HRESULT)0x800401D0L)

struct FORMATETC {
  CLIPFORMAT cfFormat;
  void* ptd;  // target device: always null here
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};
typedef FORMATETC* LPFORMATETC;

struct STGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;
  IUnknown* pUnkForRelease;  // null: the receiver frees the block
};
typedef STGMEDIUM* LPSTGMEDIUM;

struct IDataObject : IUnknown {
  // A block of the receiver's own holding the data.
  virtual HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
  // S_OK when GetData would give the format.
  virtual HRESULT QueryGetData(FORMATETC* pformatetc) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) = 0;
  virtual HRESULT SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) = 0;
  virtual HRESULT EnumFormatEtc(DWORD dwDirection, void** ppenumFormatEtc) = 0;
  virtual HRESULT DAdvise(FORMATETC* pformatetc, DWORD advf, void* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT DUnadvise(DWORD dwConnection) = 0;
  virtual HRESULT EnumDAdvise(void** ppenumAdvise) = 0;
};
typedef IDataObject* LPDATAOBJECT;

// A data object over the machine's clipboard: each GetData opens the clipboard for the moment
// it copies the data out.
COMAPI HRESULT OleGetClipboard(LPDATAOBJECT* ppDataObj);
// Frees what a medium holds (the block, or the holder's reference).
COMAPI VOID ReleaseStgMedium(LPSTGMEDIUM pMedium);
