// Byte access to extents: whole reads through ReadExtent, and ExtentStream, which holds the
// packets an extent covers and reads and writes them one at a time. Packets that hold nothing
// recorded are taken as zeros instead of being read first.
#include <cstring>

#include <fscore/operation.h>

#include "volume/udf_volume.h"

namespace udfm {

namespace {

bool Unrecorded(const Extent& E) { return E.Kind() == udf::ExtentAllocated || E.Kind() == udf::ExtentUnallocated; }

}  // namespace

bool BlockWriter::ReadExtent(const Extent& From, ULONGLONG Offset, ULONG Count, void* Buffer) {
  auto* out = static_cast<UCHAR*>(Buffer);
  if (From.Partition == udf::kEmbeddedPartition) {
    // Block numbers the in-memory copy, counted from the head of the volume's list.
    EmbeddedCopy* copy = Volume->EmbeddedCopies;
    for (ULONG i = 0; copy && i < From.Block; i++) copy = copy->Next;
    if (!copy || Offset > copy->Length) return false;
    const ULONG available = copy->Length - ULONG(Offset);
    std::memcpy(out, copy->Bytes + Offset, Count < available ? Count : available);
    return true;
  }
  if (Unrecorded(From)) {
    std::memset(out, 0, Count);
    return true;
  }
  if (!BlockSize || Offset > From.Length()) return false;
  const ULONG available = From.Length() - ULONG(Offset);
  ULONG remaining = Count < available ? Count : available;
  ULONGLONG position = Offset;
  while (remaining) {
    Extent at = From;
    at.Block = From.Block + ULONG(position / BlockSize);
    ULONG inPacket = 0;
    const ULONG address = PacketAddress(at, &inPacket);
    PacketBuffer* packet = GetPacketAt(address, 0, 0, true);
    if (!packet) return false;
    const ULONG byte = inPacket * BlockSize + ULONG(position % BlockSize);
    ULONG chunk = remaining < PacketBytes - byte ? remaining : PacketBytes - byte;
    // The next sparing unit may lie elsewhere, even inside the same packet of the drive.
    const ULONGLONG unitBytes = ULONGLONG(BlocksLeftInUnit(at)) * BlockSize - position % BlockSize;
    if (unitBytes < chunk) chunk = ULONG(unitBytes);
    bool ok = packet->Acquire();
    if (ok) {
      ok = packet->Read(byte, chunk, out);
      packet->Unacquire();
    }
    packet->Release();
    if (!ok) return false;
    out += chunk;
    position += chunk;
    remaining -= chunk;
  }
  return Count <= available;
}

ExtentStream* BlockWriter::OpenStream(const Extent& Over, bool WholeWrite, ULONG Kind, ULONG Owner) {
  if (!PacketBlocks || Over.Partition == udf::kEmbeddedPartition) return nullptr;
  const ULONG blocks = (Over.Length() + BlockSize - 1) / BlockSize;
  ULONG firstInPacket = 0;
  if (PacketAddress(Over, &firstInPacket) == kInvalidAddress || !InPartition(Over)) return nullptr;
  auto* stream = new ExtentStream;
  if (!stream) return nullptr;
  stream->Writer = this;
  stream->Covered = Over;
  stream->FirstOffset = firstInPacket * BlockSize;
  stream->PacketCount = blocks ? (firstInPacket + blocks + PacketBlocks - 1) / PacketBlocks : 0;
  if (stream->PacketCount) {
    stream->Packets = static_cast<PacketBuffer**>(Rtl::malloc(stream->PacketCount * sizeof(PacketBuffer*)));
    if (!stream->Packets) {
      delete stream;
      fscore::ReportException(RESULT_NORESOURCES);
      return nullptr;
    }
  }
  PartitionSpace* zero = Partitions ? udf::FindPartition(Partitions, 0) : nullptr;
  const bool inZero = Over.Partition == 0 && zero;
  ULONG taken = 0;
  for (; taken < stream->PacketCount; taken++) {
    // Blocks [first, first + span) of the extent lie in this packet, from place inPacket on.
    const ULONG first = taken ? taken * PacketBlocks - firstInPacket : 0;
    Extent at = Over;
    at.Block = Over.Block + first;
    ULONG inPacket = 0;
    const ULONG address = PacketAddress(at, &inPacket);
    // Every packet after the first must start with the extent's next block.
    if (address == kInvalidAddress || (taken && inPacket)) break;
    const ULONG span = blocks - first < PacketBlocks - inPacket ? blocks - first : PacketBlocks - inPacket;
    bool overwrite = false;
    if (inZero && at.Block >= inPacket) {
      const ULONG packetStart = at.Block - inPacket;  // partition block of the packet's start
      const ULONG highest = Volume->HighestUsed;
      // A packet reaching past the partition's end also holds what lies behind it.
      const bool inside = ULONGLONG(packetStart) + PacketBlocks <= zero->Length;
      if (highest != udf::kUnknownBlock && packetStart > highest && inside) {
        overwrite = true;  // nothing recorded there yet
      } else if (WholeWrite && zero->HasBitmap && inside) {
        // The rest of the packet may be overwritten when it holds only free blocks.
        const ULONG before = inPacket, after = PacketBlocks - inPacket - span;
        SemLock(zero->Lock);
        overwrite = (!before || zero->AreBitsSet(packetStart, before)) &&
                    (!after || zero->AreBitsSet(at.Block + span, after));
        SemUnlock(zero->Lock);
      }
    } else if (WholeWrite) {
      overwrite = inPacket == 0 && span == PacketBlocks;
    }
    PacketBuffer* packet = GetPacketAt(address, Kind, Owner, !overwrite);
    if (!packet) break;
    stream->Packets[taken] = packet;
  }
  if (taken < stream->PacketCount) {
    while (taken) stream->Packets[--taken]->Release();
    Rtl::free(stream->Packets);
    delete stream;
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  AddRef();
  return stream;
}

// Splits [Offset, Offset + Count) by packet and hands each piece to Access, with the packet
// acquired (one at a time).
template <typename Access>
static bool ForEachPiece(ExtentStream* S, ULONGLONG Offset, ULONG Count, Access Do) {
  const ULONG packetBytes = S->Writer->PacketBytes;
  if (Offset > S->Covered.Length() || Count > S->Covered.Length() - Offset) return false;
  ULONGLONG position = S->FirstOffset + Offset;
  ULONG done = 0;
  while (done < Count) {
    const ULONG index = ULONG(position / packetBytes);
    const ULONG byte = ULONG(position % packetBytes);
    const ULONG chunk = Count - done < packetBytes - byte ? Count - done : packetBytes - byte;
    if (index >= S->PacketCount) return false;
    if (S->Current != LONG(index)) {
      if (S->Current >= 0) S->Packets[S->Current]->Unacquire();
      S->Current = -1;
      if (!S->Packets[index]->Acquire()) return false;
      S->Current = LONG(index);
    }
    if (!Do(S->Packets[index], byte, chunk, done)) return false;
    done += chunk;
    position += chunk;
  }
  return true;
}

bool ExtentStream::Read(ULONGLONG Offset, ULONG Count, void* Buffer) {
  auto* out = static_cast<UCHAR*>(Buffer);
  return ForEachPiece(this, Offset, Count, [&](PacketBuffer* P, ULONG Byte, ULONG Chunk, ULONG Done) {
    return P->Read(Byte, Chunk, out + Done);
  });
}

bool ExtentStream::Write(ULONGLONG Offset, ULONG Count, const void* Bytes) {
  auto* in = static_cast<const UCHAR*>(Bytes);
  return ForEachPiece(this, Offset, Count, [&](PacketBuffer* P, ULONG Byte, ULONG Chunk, ULONG Done) {
    return P->Write(Byte, Chunk, in ? in + Done : nullptr);
  });
}

bool ExtentStream::Close(bool Result) {
  if (Current >= 0) Packets[Current]->Unacquire();
  Current = -1;
  for (ULONG i = 0; i < PacketCount; i++) Packets[i]->Release();
  Rtl::free(Packets);
  BlockWriter* writer = Writer;
  delete this;
  writer->Release();
  return Result;
}

}  // namespace udfm
