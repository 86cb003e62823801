/*
 * Gives out small handle numbers for 64-bit operation ids and turns them back into ids. Blocks
 * form a list in ascending order of Base: Alloc fills the first block with room or appends one at
 * the end, and Free unlinks a block once it is empty, which can leave gaps in the numbering.
 * Lookup moves Hint as well, so even a read needs the caller's lock.
 */
#include "op_handle_table.h"

#include <new>

OpHandleBlock* OpHandleTable::BlockOf(uint32_t Handle, OpHandleBlock** Previous) {
  OpHandleBlock* previous = nullptr;
  OpHandleBlock* block = head_;
  while (block && block->Base + kOpHandleSlots < Handle) {
    previous = block;
    block = block->Next;
  }
  if (Previous) *Previous = previous;
  // An unlinked middle block leaves a gap: with bases 0 and 64, handle 40 passes the first block,
  // stops at the second and is refused because 40 is not above 64.
  return block && Handle > block->Base ? block : nullptr;
}

uint64_t OpHandleTable::Lookup(uint32_t Handle) {
  if (Handle == 0) return 0;
  OpHandleBlock* block = BlockOf(Handle, nullptr);
  if (!block) return 0;
  block->Hint = Handle - block->Base - 1;
  return block->Slots[block->Hint];
}

uint32_t OpHandleTable::Alloc(uint64_t Id) {
  if (Id == 0) return 0;
  OpHandleBlock* block = head_;
  while (block && block->Count >= kOpHandleSlots && block->Next) block = block->Next;
  if (block && block->Count < kOpHandleSlots) {
    // The hinted slot is tried first, so a handle just freed may be the next one given out.
    // Otherwise the scan from 0 ends because Count says a slot is free.
    uint32_t slot = block->Hint;
    if (block->Slots[slot] != 0)
      for (slot = 0; block->Slots[slot] != 0; ++slot) {
      }
    block->Slots[slot] = Id;
    block->Count++;
    block->Hint = slot;
    return block->Base + slot + 1;
  }
  // Handles are u32: a table that would pass the last number gives none.
  if (block && block->Base > UINT32_MAX - 2 * kOpHandleSlots) return 0;
  auto* fresh = new (std::nothrow) OpHandleBlock;
  if (!fresh) return 0;
  fresh->Slots[0] = Id;
  fresh->Count = 1;
  if (block) {
    fresh->Base = block->Base + kOpHandleSlots;
    block->Next = fresh;
  } else {
    head_ = fresh;
  }
  return fresh->Base + 1;
}

bool OpHandleTable::Free(uint32_t Handle) {
  if (Handle == 0 || !head_) return false;
  OpHandleBlock* previous = nullptr;
  OpHandleBlock* block = BlockOf(Handle, &previous);
  if (!block) return false;
  const uint32_t slot = Handle - block->Base - 1;
  if (block->Slots[slot] == 0 || block->Count == 0) return false;
  block->Slots[slot] = 0;
  block->Count--;
  block->Hint = slot;
  if (block->Count == 0) {
    (previous ? previous->Next : head_) = block->Next;
    delete block;
  }
  return true;
}

void OpHandleTable::Clear() {
  while (head_) {
    OpHandleBlock* next = head_->Next;
    delete head_;
    head_ = next;
  }
}
