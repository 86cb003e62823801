// The format's plan of reserved extents.
#include "sequences/reserved_list.h"

#include <runtime/memory.h>

namespace udfm {

using namespace udf;

// The end is exclusive and 64 bits wide, so start plus length cannot wrap.
ULONGLONG ReservedList::EndBlock(const Extent& E) const {
  return ULONGLONG(E.Block) + DivideByBlockRoundUp(E.Length(), BlockSize_);
}

bool ReservedList::Insert(ULONG Block, ULONG Blocks, ExtentKind Kind) {
  if (!Blocks || !BlockSize_ || ULONGLONG(Block) + Blocks > Capacity_) return false;
  // The length shares its field with the extent kind, so it must fit the mask; this also keeps the
  // 32-bit product stored below from overflowing.
  if (ULONGLONG(Blocks) * BlockSize_ > kExtentLengthMask) return false;
  ExtentNode* before = nullptr;
  ExtentNode* after = Extents.Head;
  // An extent starting exactly at Block ends up as the one after, where the overlap test refuses
  // it.
  while (after && after->Value.Block < Block) {
    before = after;
    after = after->Next;
  }
  // Neither the extent before may reach into the new one, nor the new one into the next.
  if (before && EndBlock(before->Value) > Block) return false;
  if (after && ULONGLONG(Block) + Blocks > after->Value.Block) return false;
  auto* node = static_cast<ExtentNode*>(Rtl::malloc(sizeof(ExtentNode)));
  if (!node) return false;
  node->Value = Extent{};
  node->Value.Block = Block;
  node->Value.SetLength(Blocks * BlockSize_);
  node->Value.SetKind(Kind);
  node->Value.Partition = kNoPartition;
  node->Next = after;
  if (before) before->Next = node;
  else Extents.Head = node;
  return true;
}

bool ReservedList::Allocate(ULONG Blocks, Extent* Out) {
  ULONGLONG candidate = 0;
  // Sorted order lets the search stop at the first gap that is wide enough: with 0-31 and 256-287
  // planned, 16 blocks go to 32, but 240 would reach 272 and go to 288.
  for (ExtentNode* n = Extents.Head; n && n->Value.Block < candidate + Blocks; n = n->Next) {
    ULONGLONG end = EndBlock(n->Value);
    if (end > candidate) candidate = end;
  }
  // Out stays untouched on failure.
  if (candidate + Blocks > Capacity_ || !Insert(ULONG(candidate), Blocks, ExtentAllocated)) return false;
  *Out = Extent{};
  Out->Block = ULONG(candidate);
  Out->SetLength(Blocks * BlockSize_);
  Out->Partition = kNoPartition;
  return true;
}

ULONG ReservedList::EndOfRun(ULONG From, ULONG Packet) const {
  if (!Packet) Packet = 1;
  ULONGLONG current = From;
  for (ExtentNode* n = Extents.Head; n; n = n->Next) {
    // With From 0 and Packet 32, an extent 0-39 moves the end to 64; one starting at 96 still
    // joins, one at 97 does not.
    if (n->Value.Block > current + Packet) break;
    ULONGLONG end = (EndBlock(n->Value) + Packet - 1) / Packet * Packet;
    if (end > current) current = end;
  }
  return current > 0xFFFFFFFF ? 0xFFFFFFFF : ULONG(current);
}

}  // namespace udfm
