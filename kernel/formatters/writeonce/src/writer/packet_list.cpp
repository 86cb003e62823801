// The writer's packets: the list by address, the writable packet a block goes to, the children
// that say what each write holds, and the placing of a write's bytes.
#include <cstring>

#include <fscore/operation.h>

#include "writer/append_writer.h"

namespace udfa {

namespace {
// Packets are handed to the block layer in address order: one sort key for all.
constexpr ULONG kAppendSortKey = 0;

// A later write over the whole of an older child's blocks leaves nothing of it to repair.
void Supersede(AppendPacket* Parent, AppendPacket* Writer, ULONG First, ULONG Count) {
  for (AppendPacket* c = Parent->Children; c; c = c->Next) {
    if (c == Writer || !c->Length) continue;
    if (c->Address >= First && ULONGLONG(c->Address) + c->Length <= ULONGLONG(First) + Count) c->Kind = KIND_FILLER;
  }
}
}  // namespace

AppendPacket* AppendWriter::FindCovering(ULONG Block) {
  for (AppendPacket* p = Packets_; p && p->Address <= Block; p = p->Next)
    if (p->Covers(Block)) return p;
  return nullptr;
}

void AppendWriter::Link(AppendPacket* Packet) {
  AppendPacket** at = &Packets_;
  while (*at && (*at)->Address < Packet->Address) at = &(*at)->Next;
  Packet->Next = *at;
  *at = Packet;
  Packet->Linked = 1;
  PacketCount_++;
}

void AppendWriter::Unlink(AppendPacket* Packet) {
  for (AppendPacket** at = &Packets_; *at; at = &(*at)->Next) {
    if (*at != Packet) continue;
    *at = Packet->Next;
    Packet->Next = nullptr;
    Packet->Linked = 0;
    PacketCount_--;
    return;
  }
}

void AppendWriter::Retire(AppendPacket* Packet) {
  if (Packet->Linked) Unlink(Packet);
  Cache_.Remove(Packet);
  if (Current_ == Packet) Current_ = nullptr;
  if (Packet->Pending()) {
    // Counted in flight again, so that giving its buffer back balances the counts.
    Packet->State &= ~PACKET_PENDING;
    Layout_->PendingPackets--;
    Layout_->PacketsInFlight++;
  }
  while (AppendPacket* c = Packet->Children) {
    Packet->Children = c->Next;
    c->Next = nullptr;
    c->Linked = 0;
    c->Release();
  }
  Packet->Release();
}

void AppendWriter::ReleaseBuffers(AppendPacket* Packet) {
  if (Packet->ReadBuffer) Io_->ReleaseReadBuffer(Handle_, Packet->ReadBuffer);
  if (Packet->WriteBuffer) {
    Io_->ReleaseWriteBuffer(Handle_, Packet->WriteBuffer);
    Layout_->PacketsInFlight--;
  }
  Rtl::free(Packet->CopiedData);
  Packet->ReadBuffer = nullptr;
  Packet->WriteBuffer = nullptr;
  Packet->CopiedData = nullptr;
  Packet->Data = nullptr;
}

void AppendWriter::MakePending(AppendPacket* Packet) {
  if (Packet->Pending()) return;
  Packet->State |= PACKET_PENDING;
  Layout_->PendingPackets++;
  Layout_->PacketsInFlight--;
}

// Whole packets of the medium, from the first block to the last one holding data.
ULONG AppendWriter::BlocksToWrite(const AppendPacket* Packet) const {
  const ULONG p = Layout_->PacketBlocks;
  const ULONG frames = (Packet->UsedBlocks + p - 1) / p;
  return Lesser(ULONGLONG(frames) * p, UnitBlocks_);
}

bool AppendWriter::AnyWriteInProgress() {
  for (AppendPacket* p = Packets_; p; p = p->Next)
    if (p->WriteInProgress) return true;
  return false;
}

// Narrows [*Start, *End) around Block to the gap between the packets before and after it.
void AppendWriter::FitBetweenNeighbours(ULONG Block, ULONG* Start, ULONGLONG* End) {
  for (AppendPacket* p = Packets_; p; p = p->Next) {
    const ULONG pEnd = p->Address + p->Length;
    if (p->Address <= Block && pEnd > *Start) *Start = pEnd;
    if (p->Address > Block && p->Address < *End) *End = p->Address;
  }
}

// A writable packet for Block: at the block rounded down to a whole packet, never below the
// recorded end nor over a neighbour, one unit long at most, on the append point's grid.
AppendPacket* AppendWriter::NewWritable(ULONG Block) {
  ULONG start = Block - Layout_->PacketOffset(Block);
  if (Block >= Layout_->RecordedEnd && start < Layout_->RecordedEnd) start = Layout_->RecordedEnd;
  ULONGLONG end = ULONGLONG(start) + UnitBlocks_;
  FitBetweenNeighbours(Block, &start, &end);
  if (Layout_->Capacity && end > Layout_->Capacity) end = Layout_->Capacity;
  if (start > Block || end <= Block) return nullptr;
  const ULONG length = ULONG(end - start);
  PVOID data = nullptr;
  ULONG blocks = 0;
  BlockBufferRecord* record = Io_->GetWriteBuffer(Handle_, kAppendSortKey, 0, start, Multiplier_, &data, &blocks);
  auto* p = record && data && blocks >= length ? new AppendPacket : nullptr;
  if (!p) {
    if (record) Io_->ReleaseWriteBuffer(Handle_, record);
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  std::memset(data, 0, SIZE_T(blocks) * Layout_->BlockSize);
  p->Writer = this;
  p->Address = start;
  p->Length = length;
  p->WriteBuffer = record;
  p->Data = static_cast<UCHAR*>(data);
  p->Writable = 1;
  Layout_->PacketsInFlight++;
  Link(p);
  return p;
}

AppendPacket* AppendWriter::WritableFor(ULONG Block) {
  Cache_.Lookup(kNoBlock, [&](AppendPacket* Old) { Retire(Old); });
  if (Current_ && Current_->Covers(Block) && Current_->WriteBuffer && !Current_->WriteInProgress) return Current_;
  if (AppendPacket* p = FindCovering(Block)) {
    // A block on its way to the medium cannot change any more.
    if (p->WriteInProgress || (p->State & PACKET_READ_ONLY)) return nullptr;
    if (p->Writable) return p;
    // What was read from there is about to be superseded.
    Retire(p);
  }
  // The packet before goes out first: a wait for a buffer of the pool ends when a queued
  // write gives one back.
  AppendPacket* previous = Current_;
  Current_ = nullptr;
  if (previous && previous->Dirty && !previous->Pending()) WritePacket(previous);
  AppendPacket* p = NewWritable(Block);
  if (p) Current_ = p;
  return p;
}

// The child of Parent that receives a write at Block: one of the same kind, owner and run
// that the write continues, or a new one.
AppendPacket* AppendWriter::AddChild(AppendPacket* Parent, ULONG Block, ULONG Kind, ULONG_PTR Owner, ULONG Key) {
  AppendPacket** at = &Parent->Children;
  for (AppendPacket* c = Parent->Children; c; c = c->Next) {
    if (c->Kind != Kind || c->Owner != Owner || c->State || Block < c->Address || Block > c->Address + c->Length)
      continue;
    // A descriptor names its own block: each keeps a child of its own.
    if ((Kind & KIND_DESCRIPTOR) && Block != c->Address) continue;
    if (c->Key + (Block - c->Address) == Key) return c;
  }
  while (*at && (*at)->Address <= Block) at = &(*at)->Next;
  AppendPacket* c = ViewAt(Parent, Block);
  if (!c) return nullptr;
  c->Length = 0;  // grows with what is written through it
  c->Kind = Kind;
  c->Owner = Owner;
  c->Key = Key;
  c->Linked = 1;
  c->Next = *at;
  *at = c;
  return c;
}

// The absolute block of block Index of the extent. Each block is mapped on its own: blocks of
// the allocation table need not lie one after another on the medium.
ULONG AppendWriter::BlockOf(const udf::Extent& At, ULONG Index) {
  if (ULONGLONG(At.Block) + Index >= kNoBlock) return kNoBlock;
  udf::Extent e = At;
  e.Block += Index;
  return Owner_->MapToAbsoluteBlock(e);
}

bool AppendWriter::Write(const AppendWrite& R) {
  const ULONG blockSize = Layout_->BlockSize;
  if (!Handle_ || !blockSize || !R.Length) return Handle_ && blockSize;
  // After a structure could not be written, file data is refused.
  if ((R.Kind & KIND_FILE_DATA) && Layout_->WritingStopped()) return false;
  if (ULONGLONG(R.Offset) + R.Length > R.At.Length()) return false;
  ULONG index = R.Offset / blockSize, within = R.Offset % blockSize, left = R.Length;
  ULONG key = R.Key + ((R.Kind & KIND_FILE_DATA) ? index : 0);
  const auto* from = static_cast<const UCHAR*>(R.Source);
  bool ok = true;
  SemLock(ListLock_);
  while (left && ok) {
    const ULONG block = BlockOf(R.At, index);
    if (R.Kind & KIND_VIRTUAL) key = R.At.Block + index;
    AppendPacket* p = block == kNoBlock ? nullptr : WritableFor(block);
    AppendPacket* child = p ? AddChild(p, block, R.Kind, R.Owner, key) : nullptr;
    if (!child) {
      ok = false;
      break;
    }
    ULONG n = Lesser(left, ULONGLONG(p->Address + p->Length - block) * blockSize - within);
    if (R.At.Partition == PARTITION_VIRTUAL) n = Lesser(n, blockSize - within);
    ok = child->WriteBytes(within + (block - child->Address) * blockSize, n, from);
    if (ok) Supersede(p, child, block, (within + n + blockSize - 1) / blockSize);
    const ULONG blocks = (within + n) / blockSize;
    index += blocks;
    if (R.Kind & KIND_FILE_DATA) key += blocks;
    if (from) from += n;
    left -= n;
    within = 0;
  }
  SemUnlock(ListLock_);
  return ok;
}
bool AppendWriter::FindPending(ULONG_PTR Node, ULONG FileBlock, ULONG* Block) {
  SemLock(ListLock_);
  bool found = false;
  for (AppendPacket* p = Packets_; p && !found; p = p->Next) {
    // A packet on its way to the medium cannot change any more: the block is written anew.
    if (!p->Writable || p->WriteInProgress || (p->State & PACKET_READ_ONLY)) continue;
    for (AppendPacket* c = p->Children; c && !found; c = c->Next) {
      if (!(c->Kind & KIND_FILE_DATA) || c->Owner != Node || FileBlock < c->Key || FileBlock - c->Key >= c->Length)
        continue;
      if (Block) *Block = c->Address + (FileBlock - c->Key);
      found = true;
    }
  }
  SemUnlock(ListLock_);
  return found;
}

}  // namespace udfa
