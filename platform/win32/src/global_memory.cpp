// Global memory blocks, each known by its address so that a stale or made-up handle is refused.
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "win32/error_codes.h"
#include "win32/memory_api.h"

namespace {

// Hands out heap blocks whose handle is the address itself and keeps a table of the live ones
// under one mutex. The other calls look the handle up there before acting, so an unknown address
// gives ERROR_INVALID_HANDLE. Blocks do not move; locking only counts.
constexpr UINT kKnownFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

struct Block {
  // The size asked for, which may be 0 although one byte is then allocated.
  size_t Size;
  DWORD Locks;
};

struct Blocks {
  std::mutex Lock;  // guards Live
  std::unordered_map<void*, Block> Live;
};

Blocks& TheBlocks() {
  static Blocks* blocks = new Blocks;  // outlives every static destructor that might free a block
  return *blocks;
}

}  // namespace

WINBASEAPI HGLOBAL GlobalAlloc(UINT uFlags, size_t dwBytes) {
  if (uFlags & ~kKnownFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A request for 0 bytes takes 1, so that null can only mean failure and each block has its own
  // address.
  void* p = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, dwBytes ? dwBytes : 1) : std::malloc(dwBytes ? dwBytes : 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Blocks& b = TheBlocks();
  std::lock_guard<std::mutex> g(b.Lock);
  b.Live[p] = {dwBytes, 0};
  return p;
}

WINBASEAPI LPVOID GlobalLock(HGLOBAL hMem) {
  Blocks& b = TheBlocks();
  std::lock_guard<std::mutex> g(b.Lock);
  auto it = b.Live.find(hMem);
  if (it == b.Live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.Locks;
  return hMem;
}

WINBASEAPI BOOL GlobalUnlock(HGLOBAL hMem) {
  Blocks& b = TheBlocks();
  std::lock_guard<std::mutex> g(b.Lock);
  auto it = b.Live.find(hMem);
  if (it == b.Live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.Locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // Dropping the last lock returns FALSE with ERROR_SUCCESS: from 2 locks the first call gives
  // TRUE, the second FALSE.
  if (--it->second.Locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

WINBASEAPI size_t GlobalSize(HGLOBAL hMem) {
  Blocks& b = TheBlocks();
  std::lock_guard<std::mutex> g(b.Lock);
  auto it = b.Live.find(hMem);
  if (it == b.Live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.Size;
}

WINBASEAPI HGLOBAL GlobalFree(HGLOBAL hMem) {
  Blocks& b = TheBlocks();
  {
    std::lock_guard<std::mutex> g(b.Lock);
    // The entry goes before the memory does; otherwise a new block at the same address could lose
    // its entry.
    if (!b.Live.erase(hMem)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
  }
  std::free(hMem);
  return nullptr;
}
