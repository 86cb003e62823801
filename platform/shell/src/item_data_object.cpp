/*
 * Turns a list of paths into a drop block and back, and wraps such a block in a data object that
 * extensions can read and replace. The object owns one block at a time: readers get a copy, and a
 * new list takes the old one's place only after it has passed the checks and is in hand. Reading
 * the names back goes through GetData, so it reports the list that was set last.
 */
#include "item_data_object.h"

#include <com/data_object_base.h>
#include <shell32/drop_files.h>

#include <cstring>
#include <new>

namespace shell {
namespace {

bool IsDropFormat(const FORMATETC* Format) {
  // The medium is a set of bits, so a caller that accepts others besides a global block is served
  // too.
  return Format && Format->cfFormat == CF_HDROP && Format->dwAspect == DVASPECT_CONTENT &&
         (Format->tymed & TYMED_HGLOBAL);
}

class ItemDataObject final : public com::DataObjectBase {
 public:
  explicit ItemDataObject(HGLOBAL Drop) : Drop_(Drop) {}
  ~ItemDataObject() override { GlobalFree(Drop_); }

  HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override {
    if (!pmedium) return E_POINTER;
    if (HRESULT hr = QueryGetData(pformatetcIn); FAILED(hr)) return hr;
    // With no releasing object named in the medium, the receiver's ReleaseStgMedium frees this
    // copy and leaves our block alone.
    HGLOBAL copy = com::CopyGlobalBlock(Drop_);
    if (!copy) return E_OUTOFMEMORY;
    *pmedium = {TYMED_HGLOBAL, copy, nullptr};
    return S_OK;
  }
  HRESULT QueryGetData(FORMATETC* pformatetc) override {
    if (!pformatetc) return E_INVALIDARG;
    return IsDropFormat(pformatetc) ? S_OK : DV_E_FORMATETC;
  }
  // The new list must be a drop block naming something. With fRelease the medium is ours once
  // taken: its block is kept as it is, unless another object holds it, when we keep a copy.
  HRESULT SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override {
    if (!pmedium || !IsDropFormat(pformatetc)) return DV_E_FORMATETC;
    if (pmedium->tymed != TYMED_HGLOBAL || !pmedium->hGlobal) return DV_E_TYMED;
    if (DragQueryFileA(static_cast<HDROP>(pmedium->hGlobal), 0xFFFFFFFFu, nullptr, 0) == 0) return E_INVALIDARG;
    const bool keepBlock = fRelease && !pmedium->pUnkForRelease;
    HGLOBAL block = keepBlock ? pmedium->hGlobal : com::CopyGlobalBlock(pmedium->hGlobal);
    if (!block) return E_OUTOFMEMORY;
    // Comes after the copy, so that a failure up to here leaves the medium with the caller.
    if (fRelease && !keepBlock) ReleaseStgMedium(pmedium);
    // The caller may hand back the very block we hold; freeing it then would leave Drop_ dangling.
    if (block != Drop_) GlobalFree(Drop_);
    Drop_ = block;
    return S_OK;
  }

 private:
  HGLOBAL Drop_;
};

}  // namespace

HGLOBAL MakeDropBlock(const std::vector<std::string>& Paths) {
  // For the one path C:\a this comes to 1 + 4 + 1 = 6 characters, 12 bytes behind the header.
  size_t characters = 1;  // the closing empty name
  for (const std::string& p : Paths) characters += p.size() + 1;
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + characters * sizeof(WCHAR));
  auto* bytes = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
  if (!bytes) {
    if (block) GlobalFree(block);
    return nullptr;
  }
  DROPFILES header = {};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(bytes, &header, sizeof header);
  size_t at = sizeof(DROPFILES);
  for (const std::string& p : Paths) {
    // The machine's 8-bit names widen as Latin-1, as DragQueryFileA narrows them back.
    for (const char c : p) {
      // Going through unsigned char keeps 0xE9 at 0x00E9; a signed char would widen to 0xFFE9.
      const WCHAR wide = static_cast<unsigned char>(c);
      std::memcpy(bytes + at, &wide, sizeof wide);
      at += sizeof wide;
    }
    at += sizeof(WCHAR);  // the name's zero, from the zeroed block
  }
  GlobalUnlock(block);
  return block;
}

std::vector<std::string> DropBlockNames(HGLOBAL Block) {
  std::vector<std::string> names;
  const auto drop = static_cast<HDROP>(Block);
  const UINT count = Block ? DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0) : 0;
  for (UINT i = 0; i < count; ++i) {
    // The first call gives the length without its zero, so one more is reserved for it and the
    // resize cuts it off again.
    std::string name(DragQueryFileA(drop, i, nullptr, 0) + 1, '\0');
    name.resize(DragQueryFileA(drop, i, name.data(), UINT(name.size())));
    names.push_back(name);
  }
  return names;
}

IDataObject* MakeItemDataObject(const std::vector<std::string>& Paths) {
  HGLOBAL drop = MakeDropBlock(Paths);
  if (!drop) return nullptr;
  IDataObject* made = new (std::nothrow) ItemDataObject(drop);
  if (!made) GlobalFree(drop);
  return made;
}

std::vector<std::string> DataObjectNames(IDataObject* Data) {
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (!Data || FAILED(Data->GetData(&format, &medium))) return {};
  std::vector<std::string> names = DropBlockNames(medium.hGlobal);
  ReleaseStgMedium(&medium);
  return names;
}

}  // namespace shell
