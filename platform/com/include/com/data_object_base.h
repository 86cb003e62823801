// What every data object of the machine shares: its reference count and interfaces, the calls
// none of them serves, and handing out a copy of a global memory block. Header-only, so a
// program's data object counts in the program's own server count.
#pragma once
#include <cstring>

#include "com/data_object.h"
#include "com/server_module.h"

namespace com {

// A movable copy of the block's whole content; null without memory or when it cannot be read.
inline HGLOBAL CopyGlobalBlock(HANDLE Block) {
  const size_t size = GlobalSize(Block);
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!copy) return nullptr;
  const void* from = GlobalLock(Block);
  void* to = GlobalLock(copy);
  if (from && to) std::memcpy(to, from, size);
  if (to) GlobalUnlock(copy);
  if (from) GlobalUnlock(Block);
  if (!from || !to) {
    GlobalFree(copy);
    return nullptr;
  }
  return copy;
}

class DataObjectBase : public IDataObject, public ServerObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    return GiveInterface(this, IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject), ppvObject);
  }
  ULONG AddRef() override { return Referenced(); }
  ULONG Release() override { return Released(); }

  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, void**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(void**) override { return E_NOTIMPL; }
};

}  // namespace com
