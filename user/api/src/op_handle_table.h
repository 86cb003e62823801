// The per-process table of operation handles: small positive numbers standing for the core's
// 64-bit operation ids, kept in blocks of 32. Handle = block base + slot + 1; 0 is no handle.
// Callers hold the table's lock (ApiGlobals) around every call.
#pragma once
#include <cstdint>

constexpr uint32_t kOpHandleSlots = 32;

struct OpHandleBlock {
  uint64_t Slots[kOpHandleSlots] = {};  // operation ids; 0: free
  OpHandleBlock* Next = nullptr;
  uint32_t Base = 0;  // handles Base+1 .. Base+32
  uint32_t Hint = 0;  // the slot used last
  uint32_t Count = 0;
};

class OpHandleTable {
 public:
  OpHandleTable() = default;
  OpHandleTable(const OpHandleTable&) = delete;
  OpHandleTable& operator=(const OpHandleTable&) = delete;
  ~OpHandleTable() { Clear(); }

  // The id of a handle, or 0.
  uint64_t Lookup(uint32_t Handle);
  // A handle for the id, or 0 (id 0, no memory, or no handle number left).
  uint32_t Alloc(uint64_t Id);
  // False for handle 0 or a handle that holds no id.
  bool Free(uint32_t Handle);
  void Clear();

 private:
  OpHandleBlock* BlockOf(uint32_t Handle, OpHandleBlock** Previous);
  OpHandleBlock* head_ = nullptr;
};
