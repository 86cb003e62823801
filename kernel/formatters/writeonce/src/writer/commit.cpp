// The commit: every pending packet is appended, lowest address first, at the medium's real
// append point; a packet that lands elsewhere than its provisional address has whatever points
// into it repaired before it is written.
#include <udf/descriptor_reader.h>

#include "writer/append_writer.h"

namespace udfa {

namespace {
// The recorder's link blocks after a packet longer than one block, and after a single block.
constexpr ULONG kLinkAfterPacket = 8;
constexpr ULONG kLinkAfterBlock = 1;
// An anchor's tag covers this many bytes (the CRC of the rest of its 512).
constexpr ULONG kAnchorBytes = 512;
}  // namespace

bool AppendWriter::Commit(bool Wait) {
  SystemContext* self = ThreadActive();
  // A repair that commits again inside the commit: the commit under way places everything.
  if (CommitInProgress_ && Committer_ == self) return true;
  if (CommitInProgress_ && Wait) {
    SemLock(CommitLock_);
    SemUnlock(CommitLock_);
    return true;
  }
  SemLock(CommitLock_);
  Committer_ = self;
  CommitInProgress_ = 1;
  SemLock(ListLock_);
  Current_ = nullptr;
  for (AppendPacket* p = Packets_; p;) {
    AppendPacket* next = p->Next;
    if (p->Writable && !(p->State & PACKET_READ_ONLY) && !p->WriteInProgress) {
      if (!p->UsedBlocks) Retire(p);
      else MakePending(p);
    }
    p = next;
  }
  bool wasInFlight = false;
  LandedEnd_ = 0;
  while (AnyWriteInProgress()) {
    wasInFlight = true;
    WaitAll(false);
  }
  const ULONG next = ChooseAppendPoint(wasInFlight, LandedEnd_);
  Layout_->NextWritable = Layout_->RecordedEnd = next;
  // Placing moves packets in the list; each is held while it is placed.
  ULONG count = 0;
  for (AppendPacket* p = Packets_; p; p = p->Next) count += p->Pending() ? 1 : 0;
  auto** order = count ? static_cast<AppendPacket**>(Rtl::malloc(count * sizeof(AppendPacket*))) : nullptr;
  bool ok = !count || order;
  if (order) {
    ULONG n = 0;
    for (AppendPacket* p = Packets_; p && n < count; p = p->Next) {
      if (!p->Pending()) continue;
      p->AddRef();
      order[n++] = p;
    }
    Placed last = Placed::Written;
    for (ULONG i = 0; i < n; i++) {
      if (last != Placed::Stopped && order[i]->Pending()) {
        last = Place(order[i]);
        ok = ok && last == Placed::Written;
      }
      order[i]->Release();
    }
    Rtl::free(order);
  }
  SemUnlock(ListLock_);
  Committer_ = nullptr;
  CommitInProgress_ = 0;
  SemUnlock(CommitLock_);
  return ok;
}

// A refused write keeps its buffer until a commit places the packet again, and the wait for a
// new buffer ends only when a write gives one back: a writer that let the refused packets fill
// its share of the pool would wait for ever, holding the list a commit needs.
void AppendWriter::LimitHeldPackets() {
  if (Layout_->PacketsInFlight + Layout_->PendingPackets < kMostHeldPackets) return;
  if (CommitInProgress_ && Committer_ == ThreadActive()) return;
  WaitAll(false);
  if (Layout_->PendingPackets) Commit(false);
}

// With nothing written since the last commit the recorder says where it appends; so it does
// when every write waited for was refused (a CD recorder that wrote out its packet while the
// writer paused has moved on by its link blocks). After writes of our own the next packet goes
// behind the last of them and the link the recorder puts after it, on the medium's packet grid
// (a drive that pads its last packet refuses a write inside the padding), or later when the
// recorder already says so.
ULONG AppendWriter::ChooseAppendPoint(bool WasInFlight, ULONG HighestEnd) {
  if ((!WasInFlight || !HighestEnd) && QueryAppendAddress()) return Layout_->NextWritable;
  if (HighestEnd) {
    const ULONG packet = Layout_->PacketBlocks;
    const ULONGLONG linked = ULONGLONG(HighestEnd) + (packet > 1 ? kLinkAfterPacket : kLinkAfterBlock);
    const ULONGLONG next = (linked + packet - 1) / packet * packet;
    if (next >= kNoBlock) return kNoBlock;
    // The writes waited for are on the medium: a recorder that names an append point past
    // them has counted its own links (a CD track of variable packets has 7, on its own grid);
    // one that names their end exactly may still add them.
    if (QueryAppendAddress() && Layout_->NextWritable > HighestEnd) return Layout_->NextWritable;
    return ULONG(next);
  }
  for (AppendPacket* p = Packets_; p; p = p->Next)
    if (p->Pending()) return p->Address;
  return Layout_->RecordedEnd;
}

AppendWriter::Placed AppendWriter::Place(AppendPacket* Packet) {
  for (AppendPacket* c = Packet->Children; c; c = c->Next) {
    if (!(c->Kind & KIND_READ_ONLY)) continue;
    // Data that must not move stands in the way: nothing after it is appended.
    Layout_->State |= STATE_MEDIA_DAMAGED | STATE_WRITING_STOPPED;
    return Placed::Stopped;
  }
  Packet->State &= ~PACKET_PENDING;
  Layout_->PendingPackets--;
  Layout_->PacketsInFlight++;
  const ULONG blocks = BlocksToWrite(Packet);
  ULONG at = kNoBlock;
  if (!Owner_->ReserveAppend(blocks, &at) || at == kNoBlock || ULONGLONG(at) + blocks > Layout_->Capacity) {
    GiveUp(Packet);
    return Placed::Dropped;
  }
  const LONG displacement = LONG(at - Packet->Address);
  if (displacement) {
    Placements_++;
    Io_->RelocateWriteBuffer(Handle_, Packet->WriteBuffer, 0, at);
    if (!Repair(Packet, displacement)) {
      GiveUp(Packet);
      return Placed::Dropped;
    }
    Unlink(Packet);
    Packet->Address = at;
    for (AppendPacket* c = Packet->Children; c; c = c->Next) c->Address += displacement;
    Link(Packet);
  }
  WritePacket(Packet);
  return Placed::Written;
}

// What points into the packet follows it by Displacement blocks; false when a structure could
// not follow (a file that cannot loses only its own blocks here).
bool AppendWriter::Repair(AppendPacket* Packet, LONG Displacement) {
  const ULONG blockSize = Layout_->BlockSize;
  bool ok = true;
  for (AppendPacket* c = Packet->Children; c && ok; c = c->Next) {
    const ULONG kind = c->Kind, moved = c->Address + Displacement;
    if ((kind & KIND_FILLER) || !c->Length) continue;
    if (kind & KIND_FILE_DATA) {
      // The packet still goes out when a file's map cannot follow: the maps repaired before
      // already name its new place.
      if (kind & KIND_FIXED_PLACE) Owner_->RaiseVolumeError(kVolumeErrorMovedFixedData);
      else if (!Owner_->MoveFileExtent(c->Owner, c->Key, c->Length, c->Address, moved)) LoseFileData(c->Owner);
    }
    if (ok && (kind & KIND_VIRTUAL)) ok = Owner_->SetVatEntries(c->Key, c->Length, c->Address, moved);
    if (ok && (kind & KIND_FIXED_PLACE) && !(kind & (KIND_DESCRIPTOR | KIND_FILE_DATA)))
      ok = Owner_->MoveFixedBlocks(c->Address, c->Length, moved);
    if (ok && (kind & KIND_DESCRIPTOR)) {
      UCHAR* bytes = Packet->Data + SIZE_T(c->Address - Packet->Address) * blockSize;
      if (kind & KIND_FIXED_PLACE) {
        ok = Owner_->RetagDescriptor(bytes, moved);
      } else {
        auto* tag = reinterpret_cast<udf::DescriptorTag*>(bytes);
        udf::SealDescriptor(bytes, kAnchorBytes, tag->TagIdentifier, tag->DescriptorVersion, tag->TagSerialNumber,
                            moved);
      }
    }
  }
  return ok;
}

}  // namespace udfa
