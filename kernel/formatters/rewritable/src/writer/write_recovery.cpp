// Recovery of failed writes, run at the start of every file operation: a data packet moves to
// a spare packet of the sparing map, a volume structure moves to newly allocated blocks (and
// the anchors are written again to point at it), a failed anchor lowers the count of good
// anchors. What cannot be repaired leaves the volume read-only and tells the user.
#include <fscore/operation.h>

#include <initializer_list>

#include "structures/structure_writers.h"

namespace udfm {

namespace {

constexpr ULONG kAnchorWriteKind = 2;
constexpr ULONG kFirstAnchor = 256;
constexpr ULONG kSecondAnchor = 512;
constexpr ULONG kEndAnchorDistance = 257;  // the third anchor lies this far before the end
constexpr ULONG kMinimumGoodAnchors = 2;
// Anchors a rewrite leaves: the first two only while the drive still formats in the background.
constexpr ULONG kAnchorsWhileFormatting = 2;
constexpr ULONG kAllAnchors = 4;

}  // namespace

void BlockWriter::DrainErrors() {
  if (!Volume->WriteErrorPending) return;
  Volume->WriteErrorPending = 0;
  for (;;) {
    PacketBuffer* failed = nullptr;
    SemLock(Lock);
    for (PacketBuffer* p = Packets; p && !failed; p = p->Next)
      if (p->Errors & PACKET_ERROR_FAILED) failed = p;
    if (failed) failed->Errors &= ~PACKET_ERROR_FAILED;
    SemUnlock(Lock);
    if (!failed) break;
    Recover(failed);
  }
  if (Volume->ReadOnly()) fscore::ReportException(RESULT_MEDIADAMAGED);
}

// One failed packet; it still holds the user and reference of the write that failed.
void BlockWriter::Recover(PacketBuffer* Packet) {
  if (Volume->ReadOnly()) {
    Packet->Dirty = 0;
    Volume->WritesLost = 1;
    ReportLostData();
  } else if (Packet->Kind & (PACKET_DIRECTORY | PACKET_FILE)) {
    // The spare keeps the packet's partition blocks valid, so they stay with their file:
    // recording them as not allocatable as well would give them two owners.
    const ULONG block = ReverseTranslate(Packet->Address);
    Extent first;
    first.Block = block;
    first.SetLength(BlockSize);
    first.Partition = 0;
    ULONG inPacket = 0;
    // A packet reaching before the partition's start names no partition block of its own.
    const bool named = PacketAddress(first, &inPacket) == Packet->Address && inPacket == 0;
    UnitSibling* siblings = nullptr;
    ULONG count = 0;
    const bool held = named && HoldUnitSiblings(block, Packet->Kind & (PACKET_DIRECTORY | PACKET_FILE), &siblings, &count);
    const bool spared = held && SpareBlock(block);
    if (held) LetUnitSiblingsGo(siblings, count, spared);
    if (spared) {
      Extent at;
      at.Block = block;
      at.SetLength(Packet->Owner * BlockSize);
      at.Partition = 0;
      ULONG inPacket = 0;
      Submit(Packet, PacketAddress(at, &inPacket));
    } else {
      Packet->Dirty = 0;
      Volume->WritesLost = 1;
      ReportLostData();
      Volume->SetFlags(VOLUME_READ_ONLY);
      NotifyUser(Drive, NOTIFY_WRITEFAILED);
    }
  } else if (Packet->Kind & PACKET_STRUCTURE) {
    Packet->Dirty = 0;
    if (!RecoverStructure(Packet)) {
      Volume->WritesLost = 1;
      ReportLostData();
      Volume->SetFlags(VOLUME_READ_ONLY);
    }
  } else {
    Packet->Dirty = 0;
  }
  Packet->Unacquire();
  Packet->Release();
}

// A spare packet of the map may hold several of the drive's packets: the others are held with
// their bytes from where they lie now, before the map moves them, so that they go to the spare
// with the failed one. False, with nothing held, when one of them cannot be had whole.
bool BlockWriter::HoldUnitSiblings(ULONG Block, ULONG Kind, UnitSibling** Out, ULONG* Count) {
  *Out = nullptr;
  *Count = 0;
  const ULONG unit = SparingUnit();
  if (!PacketBlocks || unit <= PacketBlocks) return true;
  auto* held = static_cast<UnitSibling*>(Rtl::malloc((unit / PacketBlocks) * sizeof(UnitSibling)));
  if (!held) return false;
  const ULONG first = Block - Block % unit, own = Block - Block % PacketBlocks;
  ULONG count = 0;
  bool ok = true;
  for (ULONG b = first; ok && b - first < unit; b += PacketBlocks) {
    if (b == own) continue;
    Extent at;
    at.Block = b;
    at.SetLength(BlockSize);
    at.Partition = 0;
    ULONG inPacket = 0;
    PacketBuffer* p = GetPacketAt(PacketAddress(at, &inPacket), Kind, 0, true);
    if (!p) {
      ok = false;
      break;
    }
    const bool kept = (p->Errors & PACKET_ERROR_FAILED) != 0;
    if (kept) {
      p->Errors &= ~PACKET_ERROR_FAILED;
      p->Release();  // the kept reference and user stand for this one
    } else if (!p->Acquire()) {
      p->Release();
      ok = false;
      break;
    } else if (p->Unreadable) {
      p->Unacquire();
      p->Release();
      ok = false;
      break;
    }
    held[count++] = UnitSibling{p, b, kept};
  }
  if (!ok) {
    LetUnitSiblingsGo(held, count, false);
    return false;
  }
  *Out = held;
  *Count = count;
  return true;
}

// ToSpare: the map moved the unit, and each sibling is written at its new place; otherwise each
// is let go as it was (a kept failed write waits for its own recovery again).
void BlockWriter::LetUnitSiblingsGo(UnitSibling* Siblings, ULONG Count, bool ToSpare) {
  for (ULONG i = 0; i < Count; i++) {
    PacketBuffer* p = Siblings[i].Packet;
    if (!ToSpare && Siblings[i].KeptForRecovery) {
      p->Errors |= PACKET_ERROR_FAILED;
      Volume->WriteErrorPending = 1;
      continue;
    }
    if (ToSpare) {
      SemLock(p->Lock);
      const bool buffered = p->TakeWriteBuffer();
      SemUnlock(p->Lock);
      p->MarkDirty(0);  // what it held before any flush moves too
      Extent at;
      at.Block = Siblings[i].Block;
      at.SetLength(BlockSize);
      at.Partition = 0;
      ULONG inPacket = 0;
      const ULONG address = PacketAddress(at, &inPacket);
      if (buffered) Submit(p, address);
      else MovePacket(p, address);  // kept dirty in memory for a later attempt at its new place
    }
    p->Unacquire();
    p->Release();
  }
  Rtl::free(Siblings);
}

// Moves the structure the packet belongs to; false when that failed or the volume lost too
// many anchors.
bool BlockWriter::RecoverStructure(PacketBuffer* Packet) {
  UdfVolume& v = *Volume;
  const ULONG address = Packet->Address;
  for (Extent* sequence : {&v.MainSequence, &v.ReserveSequence}) {
    if (!StructureHolds(*sequence, address)) continue;
    if (!Relocate(sequence) || !WriteVolumeDescriptorSequence(v, *sequence, false)) return false;
    RewriteAnchors();
    return true;
  }
  if (StructureHolds(v.IntegrityExtent, address)) {
    return Relocate(&v.IntegrityExtent) && WriteIntegritySequence(v, v.IntegrityExtent, v.IntegrityType) &&
           WriteVolumeDescriptorSequence(v, v.MainSequence, false) &&
           WriteVolumeDescriptorSequence(v, v.ReserveSequence, false);
  }
  if (StructureHolds(v.FileSetExtent, address)) {
    return Relocate(&v.FileSetExtent) && WriteFileSetSequence(v, v.FileSetExtent) &&
           WriteVolumeDescriptorSequence(v, v.MainSequence, false) &&
           WriteVolumeDescriptorSequence(v, v.ReserveSequence, false);
  }
  const ULONG n = EndAddress;
  const ULONG anchors[] = {kFirstAnchor, kSecondAnchor, n > kEndAnchorDistance ? n - kEndAnchorDistance : 0,
                           n ? n - 1 : 0};
  for (ULONG anchor : anchors) {
    Extent at;
    at.Block = anchor;
    ULONG inPacket = 0;
    if (PacketAddress(at, &inPacket) != address) continue;
    if (v.GoodAnchors) v.GoodAnchors--;
    if (v.GoodAnchors >= kMinimumGoodAnchors) return true;
    NotifyUser(Drive, NOTIFY_WRITEFAILED);
    return false;
  }
  return true;  // a packet of any other structure is dropped
}

// True when one of Structure's blocks lies in the packet at Address.
bool BlockWriter::StructureHolds(const Extent& Structure, ULONG Address) {
  if (!BlockSize || !PacketBlocks || !Structure.Length()) return false;
  const ULONG blocks = (Structure.Length() + BlockSize - 1) / BlockSize;
  for (ULONG b = 0; b < blocks;) {
    Extent at = Structure;
    at.Block = Structure.Block + b;
    ULONG inPacket = 0;
    const ULONG packet = PacketAddress(at, &inPacket);
    if (packet == kInvalidAddress) return false;
    if (packet == Address) return true;
    b += PacketBlocks - inPacket;
  }
  return false;
}

// New blocks for the structure in partition 0, kept out of the free space for good.
bool BlockWriter::Relocate(Extent* Structure) {
  PartitionSpace* zero = Partitions ? udf::FindPartition(Partitions, 0) : nullptr;
  const ULONG bytes = Structure->Length();
  if (!zero || !bytes || !BlockSize) return false;
  ULONG first = 0, allocated = 0;
  SystemContext* const before = Volume->RecoveringThread;
  Volume->RecoveringThread = ThreadActive();
  const bool taken = zero->AllocateExtents(bytes, &first, &allocated, udf::SPACE_DATA);
  Volume->RecoveringThread = before;
  if (!taken || allocated < bytes) return false;
  const ULONG blocks = (bytes + BlockSize - 1) / BlockSize;
  Volume->AppendNonAllocatable(first, blocks);
  Extent moved = *Structure;
  moved.Block = zero->Start + first;
  moved.Partition = udf::kNoPartition;
  *Structure = moved;
  return true;
}

void BlockWriter::RewriteAnchors() {
  UdfVolume& v = *Volume;
  ULONG status2 = 0;
  const bool backgroundOpen = (v.Status1(&status2) & S1_BG_FORMAT_OPEN) != 0;
  const ULONG n = EndAddress;
  v.GoodAnchors = backgroundOpen ? kAnchorsWhileFormatting : kAllAnchors;
  WriteAnchor(v, kFirstAnchor, kAnchorWriteKind);
  WriteAnchor(v, kSecondAnchor, kAnchorWriteKind);
  if (backgroundOpen || n <= kEndAnchorDistance) return;
  WriteAnchor(v, n - kEndAnchorDistance, kAnchorWriteKind);
  WriteAnchor(v, n - 1, kAnchorWriteKind);
}

}  // namespace udfm
