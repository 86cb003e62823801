// A pool that carves small allocations from 1 MB chunks and frees them all at once: the
// directory tree takes its thousands of nodes from one.
#pragma once
#include <cstddef>
#include <cstdint>

namespace image {

class ChunkPool {
 public:
  static constexpr size_t kChunkBytes = 0x100000;
  ChunkPool();
  ~ChunkPool() { FreeAll(); }
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // Size bytes (not cleared) aligned to 8; null for a request larger than a chunk, and for
  // every request once a chunk could not be had.
  void* Alloc(size_t Size);
  void FreeAll();
  bool Failed() const { return Failed_; }
  size_t Chunks() const { return Chunks_; }

 private:
  struct Chunk {
    Chunk* Next;
  };
  bool NewChunk();
  Chunk* Current_ = nullptr;
  size_t Used_ = 0;
  size_t Chunks_ = 0;
  bool Failed_ = false;
};

}  // namespace image
