/*
 * Hands out memory from the front of malloc'd chunks, linked newest first; single allocations are
 * not returned, FreeAll releases all chunks at once.
 */
#include "image/chunk_pool.h"

#include <cstdlib>

namespace image {

namespace {
constexpr size_t kAlignment = 8;
// The chunk's link comes first; allocations follow it.
constexpr size_t kHeader = kAlignment;
}  // namespace

ChunkPool::ChunkPool() { NewChunk(); }

bool ChunkPool::NewChunk() {
  auto* chunk = static_cast<Chunk*>(std::malloc(kHeader + kChunkBytes));
  if (!chunk) {
    Failed_ = true;
    return false;
  }
  chunk->Next = Current_;
  Current_ = chunk;
  Used_ = 0;
  ++Chunks_;
  return true;
}

void* ChunkPool::Alloc(size_t Size) {
  if (Failed_ || !Current_ || Size > kChunkBytes) return nullptr;
  // Sizes round up to a multiple of 8, so 13 bytes take 16; the tail of a chunk too full for a
  // request stays unused.
  const size_t rounded = (Size + kAlignment - 1) & ~(kAlignment - 1);
  if (Used_ + rounded > kChunkBytes && !NewChunk()) return nullptr;
  void* p = reinterpret_cast<uint8_t*>(Current_) + kHeader + Used_;
  Used_ += rounded;
  return p;
}

void ChunkPool::FreeAll() {
  while (Current_) {
    Chunk* next = Current_->Next;
    std::free(Current_);
    Current_ = next;
  }
  Used_ = 0;
  Chunks_ = 0;
}

}  // namespace image
