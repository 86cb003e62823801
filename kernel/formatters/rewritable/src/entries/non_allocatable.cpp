// The Non-Allocatable Space: the file whose allocated (never recorded) extents hold the blocks
// the volume must not use: defects found by the system and relocated structures' old places.
// A drive that remaps defects itself needs none of it.
#include "entries/entry_layout.h"
#include "entries/entry_writers.h"

namespace udfm {

using namespace udf;

namespace {
constexpr ULONG kNoNode = 0xFFFFFFFF;

bool KeepsDefects(UdfVolume& Volume) {
  return Volume.NonAllocatableNode != kNoNode && (!Volume.Writer || !Volume.Writer->DriveSpares());
}

bool Covers(const Extent& E, ULONG Block, ULONG Count, ULONG BlockSize) {
  if (E.Partition != 0 || E.Kind() != ExtentAllocated) return false;
  ULONGLONG end = ULONGLONG(E.Block) + DivideByBlockRoundUp(E.Length(), BlockSize);
  return E.Block <= Block && ULONGLONG(Block) + Count <= end;
}
}  // namespace

bool WriteNonAllocatableSpace(UdfVolume& Volume) {
  if (!KeepsDefects(Volume)) return true;
  PartitionSpace* space = Volume.Partition0();
  if (!space) return false;
  // The entry and its continuation blocks are held back so that nothing else takes them while
  // the node is written.
  ULONG hold = Volume.Nodes->EntryBlockCount(Volume.NonAllocatableNode);
  if (hold && !space->Reserve(hold, false)) return false;
  bool ok = WriteNode(Volume, Volume.NonAllocatableNode);
  space->Release(hold);
  return ok;
}

void UdfVolume::AppendNonAllocatable(ULONG Block, ULONG Count) {
  if (!Count || !BlockBytes || !KeepsDefects(*this)) return;
  ULONG node = NonAllocatableNode;
  NodeHeader header;
  if (!Nodes->ReadNode(node, &header, nullptr, false)) return;
  ExtentList list;
  NodeAccess access;
  if (!Nodes->BeginNodeAccess(node, &access)) return;
  bool ok = true, covered = false;
  Extent e;
  for (ULONG i = 0; ok && Nodes->GetExtentEntry(&access, i, &e); i++) {
    covered = covered || Covers(e, Block, Count, BlockBytes);
    ok = list.PushBack(e);
  }
  Nodes->EndNodeAccess(&access, kEndAccessOnly);
  if (!ok || covered) {
    list.Clear();
    return;
  }
  const ULONG total = Count;
  const ULONG maxBlocks = kMaxExtentBytes / BlockBytes;
  ExtentNode* last = list.Head;
  while (last && last->Next) last = last->Next;
  // A run that continues the last extent lengthens it as far as an extent can reach.
  if (last && last->Value.Partition == 0 && last->Value.Kind() == ExtentAllocated &&
      last->Value.Length() % BlockBytes == 0 &&
      ULONGLONG(last->Value.Block) + last->Value.Length() / BlockBytes == Block) {
    ULONG room = maxBlocks - last->Value.Length() / BlockBytes;
    ULONG take = Count < room ? Count : room;
    last->Value.SetLength(last->Value.Length() + take * BlockBytes);
    Block += take;
    Count -= take;
  }
  while (ok && Count) {
    ULONG take = Count < maxBlocks ? Count : maxBlocks;
    Extent added{};
    added.Block = Block;
    added.SetLength(take * BlockBytes);
    added.SetKind(ExtentAllocated);
    added.Partition = 0;
    ok = list.PushBack(added);
    Block += take;
    Count -= take;
  }
  if (ok && Nodes->SetExtentList(node, list, NODE_CHANGED)) {
    NonAllocatableBlocks += total;  // the capacity the volume reports leaves them out
    Nodes->QueueNode(node, header.Depth);
  }
  list.Clear();
}

}  // namespace udfm
