// Task memory: blocks one module allocates and another frees.
#include <malloc.h>

#include <cstdlib>

#include "com/task_allocator.h"

// malloc may answer null for zero bytes, so a request for 0 asks for 1 and null is left to mean
// failure.
COMAPI LPVOID CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
COMAPI VOID CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace {

// The one instance is static and owns nothing, so the reference counts are constant and a caller's
// Release destroys nothing.
class TaskAllocator final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMalloc) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void* Alloc(size_t cb) override { return CoTaskMemAlloc(cb); }
  // A size of 0 becomes 1 here too: realloc with 0 may free the block instead of resizing it.
  void* Realloc(void* pv, size_t cb) override { return std::realloc(pv, cb ? cb : 1); }
  void Free(void* pv) override { CoTaskMemFree(pv); }
  size_t GetSize(void* pv) override { return pv ? malloc_usable_size(pv) : static_cast<size_t>(-1); }
  // The C heap cannot tell its own blocks from others': "don't know".
  int DidAlloc(void*) override { return -1; }
  void HeapMinimize() override {}
};

TaskAllocator gAllocator;

}  // namespace

COMAPI HRESULT CoGetMalloc(DWORD, LPMALLOC* ppMalloc) {
  if (!ppMalloc) return E_INVALIDARG;
  *ppMalloc = &gAllocator;
  return S_OK;
}
