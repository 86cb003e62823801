// Reading: from the packet that holds a block, else from the medium into a read packet of a
// whole unit where the blocks are recorded, kept in the read cache.
#include <cstring>

#include <fscore/operation.h>

#include "writer/append_writer.h"

namespace udfa {

AppendPacket* AppendWriter::ViewAt(AppendPacket* Parent, ULONG Block) {
  auto* v = new AppendPacket;
  if (!v) {
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  v->Writer = this;
  v->Parent = Parent;
  Parent->AddRef();
  v->Address = Block;
  v->Length = Parent->Address + Parent->Length - Block;
  return v;
}

// Blocks from Start read into a new read packet; a short read is completed with zeros. A
// remembered packet joins the list and the read cache.
AppendPacket* AppendWriter::LoadFromMedium(ULONG Start, ULONG Blocks, bool Remember) {
  const ULONG frames = (Blocks + Layout_->PacketBlocks - 1) / Layout_->PacketBlocks;
  PVOID data = nullptr;
  ULONG count = 0;
  PoolBufferRef* buffer = Io_->Read(Handle_, 0, Start, frames, &data, &count);
  if (!buffer) return nullptr;
  auto* p = data && count ? new AppendPacket : nullptr;
  if (!p) {
    Io_->ReleaseReadBuffer(Handle_, buffer);
    return nullptr;
  }
  p->Writer = this;
  p->Address = Start;
  p->Length = Blocks;
  if (count >= Blocks) {
    p->ReadBuffer = buffer;
    p->Data = static_cast<UCHAR*>(data);
  } else {
    p->CopiedData = static_cast<UCHAR*>(Rtl::malloc(Blocks * Layout_->BlockSize));
    if (p->CopiedData) {
      std::memcpy(p->CopiedData, data, SIZE_T(count) * Layout_->BlockSize);
      std::memset(p->CopiedData + SIZE_T(count) * Layout_->BlockSize, 0, SIZE_T(Blocks - count) * Layout_->BlockSize);
    }
    p->Data = p->CopiedData;
    Io_->ReleaseReadBuffer(Handle_, buffer);
    if (!p->Data) {
      p->Release();
      return nullptr;
    }
  }
  if (Remember) {
    Link(p);
    if (AppendPacket* old = Cache_.Insert(p)) Retire(old);
  }
  return p;
}

// A view of the block from the packet that holds it, read from the medium when none does.
AppendPacket* AppendWriter::ReadPacketAt(ULONG Block) {
  Cache_.Lookup(Block, [&](AppendPacket* Old) { Retire(Old); });
  if (AppendPacket* p = FindCovering(Block)) return ViewAt(p, Block);
  const ULONG aligned = Block - Block % UnitBlocks_;
  ULONG rangeStart = 0, rangeLength = 0;
  ULONG start = Block, end = Block + 1;
  bool remember = false;
  if (Ranges_.Find(Block, &rangeStart, &rangeLength)) {
    start = aligned > rangeStart ? aligned : rangeStart;
    end = Lesser(ULONGLONG(start) + UnitBlocks_, ULONGLONG(rangeStart) + rangeLength);
    remember = true;
  } else if (Layout_->RecordedEnd != kNoBlock && Block < Layout_->RecordedEnd) {
    // Recorded before this writer came: read a whole unit and remember it.
    start = aligned;
    end = Lesser(ULONGLONG(start) + UnitBlocks_, Layout_->RecordedEnd);
    remember = true;
  }
  ULONGLONG limit = end;
  FitBetweenNeighbours(Block, &start, &limit);
  end = ULONG(limit);
  AppendPacket* p = LoadFromMedium(start, end - start, remember);
  // A unit that reaches into unreadable blocks (a gap between sessions): the block alone.
  if (!p && end - start > 1) p = LoadFromMedium(Block, 1, remember);
  if (!p) return nullptr;
  if (remember) Ranges_.Add(p->Address, p->Length);
  AppendPacket* view = ViewAt(p, Block);
  // A packet nobody keeps lives as long as its view.
  if (!remember) p->Release();
  return view;
}

AppendPacket* AppendWriter::GetReadPacket(const udf::Extent& At, ULONG Kind, ULONG_PTR Owner, ULONG* Bytes) {
  if (Bytes) *Bytes = 0;
  if (!Handle_ || !Layout_->BlockSize || At.Partition == udf::kEmbeddedPartition) return nullptr;
  const ULONG block = Owner_->MapToAbsoluteBlock(At);
  if (block == kNoBlock) return nullptr;
  SemLock(ListLock_);
  AppendPacket* view = ReadPacketAt(block);
  SemUnlock(ListLock_);
  if (!view) return nullptr;
  view->Kind = Kind;
  view->Owner = Owner;
  if (Bytes) *Bytes = Lesser(At.Length(), ULONGLONG(view->Length) * Layout_->BlockSize);
  return view;
}

bool AppendWriter::Read(const udf::Extent& At, ULONG Offset, ULONG Length, void* To) {
  return ReadChecked(At, Offset, Length, To, nullptr, nullptr);
}

bool AppendWriter::ReadUnmoved(const udf::Extent& At, ULONG Offset, ULONG Length, void* To, ULONG Seen,
                               bool* Moved) {
  return ReadChecked(At, Offset, Length, To, &Seen, Moved);
}

bool AppendWriter::ReadChecked(const udf::Extent& At, ULONG Offset, ULONG Length, void* To, const ULONG* Seen,
                               bool* Moved) {
  if (Moved) *Moved = false;
  if (!Length) return true;
  if (At.Partition == udf::kEmbeddedPartition) return Owner_->ReadEmbedded(At, Offset, Length, To);
  if (ULONGLONG(Offset) + Length > At.Length()) return false;
  if (At.Kind() == udf::ExtentAllocated || At.Kind() == udf::ExtentUnallocated) {
    std::memset(To, 0, Length);
    return true;
  }
  const ULONG blockSize = Layout_->BlockSize;
  if (!Handle_ || !blockSize) return false;
  ULONG index = Offset / blockSize, within = Offset % blockSize, left = Length;
  auto* to = static_cast<UCHAR*>(To);
  SemLock(ListLock_);
  // The packets are held from here on: the check stands until the read ends.
  bool ok = !Seen || *Seen == Placements_;
  if (!ok && Moved) *Moved = true;
  while (left && ok) {
    const ULONG block = BlockOf(At, index);
    AppendPacket* view = block == kNoBlock ? nullptr : ReadPacketAt(block);
    if (!view) {
      ok = false;
      break;
    }
    ULONG n = Lesser(left, ULONGLONG(view->Length) * blockSize - within);
    if (At.Partition == PARTITION_VIRTUAL) n = Lesser(n, blockSize - within);
    ok = view->ReadBytes(within, n, to);
    view->Release();
    index += (within + n) / blockSize;
    to += n;
    left -= n;
    within = 0;
  }
  SemUnlock(ListLock_);
  return ok;
}

}  // namespace udfa
