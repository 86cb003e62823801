// The task allocator as an object, for callers that free through an interface (the shell's
// item lists among them).
#pragma once
#include "com/com_api.h"

// {00000002-0000-0000-C000-000000000046}
inline constexpr IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IMalloc : IUnknown {
  virtual void* Alloc(size_t cb) = 0;
  virtual void* Realloc(void* pv, size_t cb) = 0;
  virtual void Free(void* pv) = 0;
  virtual size_t GetSize(void* pv) = 0;
  virtual int DidAlloc(void* pv) = 0;
  virtual void HeapMinimize() = 0;
};
typedef IMalloc* LPMALLOC;

// The process's one allocator; it is never freed, so its counts are only kept for the form.
COMAPI HRESULT CoGetMalloc(DWORD dwMemContext, LPMALLOC* ppMalloc);
