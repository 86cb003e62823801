// The allocation table appended at the end of a write-back, in the order the next mount relies
// on: body blocks first, filler to the packet's last block, the entry there.
#include "vat/vat_write.h"

#include <udf/descriptor_reader.h>
#include <runtime/memory.h>

#include <cstring>

namespace udfa {

using namespace udf;

namespace {

ULONG Absolute(const SpaceBudget& Budget, ULONG PartitionBlock) { return PartitionBlock + Budget.Views.Physical.Start; }

// Seals the entry the buffer holds (a file entry or an extended one) for a new block.
void MoveEntry(UCHAR* Entry, ULONG BlockSize, ULONG Location) {
  const DescriptorTag* tag = reinterpret_cast<const DescriptorTag*>(Entry);
  ULONG fixed = DescriptorFixedSize(tag->TagIdentifier);
  ULONG lengths[2];
  std::memcpy(lengths, Entry + fixed - sizeof(lengths), sizeof(lengths));
  ULONGLONG length = ULONGLONG(fixed) + lengths[0] + lengths[1];
  SealDescriptor(Entry, ULONG(length < BlockSize ? length : BlockSize), tag->TagIdentifier, tag->DescriptorVersion,
                 tag->TagSerialNumber, Location);
}

// Puts the entry on the last block of a packet; Values null moves the entry the buffer holds.
bool AppendEntry(VatWrite& W, const VatEntryValues* Values, ULONG* EntryBlock) {
  SpaceBudget& budget = *W.Budget;
  ULONG blockSize = budget.Layout->BlockSize;
  ULONG block = 0;
  if (!PadToPacketEnd(W) || !budget.AllocateInPartition(1, &block, SPACE_VAT, true)) return false;
  if (Values) {
    if (!BuildVatFileEntry(W.IcbBuffer, blockSize, *Values, block)) return false;
  } else {
    MoveEntry(W.IcbBuffer, blockSize, block);
  }
  if (!W.Sink->WriteBlocks(Absolute(budget, block), W.IcbBuffer, 1)) return false;
  *EntryBlock = block;
  return true;
}

// The body in blocks of its own, one block produced at a time.
bool WriteBodyBlocks(VatWrite& W, const VatBodyValues& Body, ULONG Length, Extent* Out) {
  SpaceBudget& budget = *W.Budget;
  ULONG blockSize = budget.Layout->BlockSize;
  ULONG blocks = DivideByBlockRoundUp(Length, blockSize);
  ULONG first = 0;
  if (!budget.AllocateInPartition(blocks, &first, SPACE_VAT, true)) return false;
  UCHAR* buffer = static_cast<UCHAR*>(Rtl::malloc(blockSize));
  bool ok = buffer != nullptr;
  ULONG position = 0;
  for (ULONG i = 0; ok && i < blocks; i++) {
    std::memset(buffer, 0, blockSize);
    WriteVirtualAllocationTable(budget.Views.Vat, Body, &position, buffer, blockSize);
    ok = W.Sink->WriteBlocks(Absolute(budget, first + i), buffer, 1);
  }
  if (buffer) Rtl::free(buffer);
  *Out = Extent{};
  Out->Block = first;
  Out->Partition = PARTITION_PHYSICAL;
  return ok;
}

}  // namespace

ULONG BlocksBeforePacketEnd(const MediaLayout& Layout) {
  if (Layout.PacketBlocks <= 1) return 0;
  // The writer's grid, not the multiples of a packet: else the entry ends up inside the
  // packet, with blocks written after it, and the mount misses it.
  return Layout.PacketBlocks - 1 - Layout.PacketOffset(Layout.NextWritable);
}

bool PadToPacketEnd(VatWrite& W) {
  ULONG filler = BlocksBeforePacketEnd(*W.Budget->Layout);
  if (filler == 0) return true;
  ULONG first = 0;
  return W.Budget->Allocate(filler, &first, SPACE_FREE, true) && W.Sink->WriteBlocks(first, nullptr, filler);
}

bool WriteVatToMedium(VatWrite& W, ULONG* EntryBlock) {
  SpaceBudget& budget = *W.Budget;
  VatTable& table = budget.Views.Vat;
  VatVolumeFields& volume = *W.Volume;
  if (!table.Valid() || budget.Layout->BlockSize == 0) return false;
  bool written;
  if (table.Unchanged && volume.IcbBufferHoldsEntry) {
    written = AppendEntry(W, nullptr, EntryBlock);
  } else {
    VatBodyValues body{table.Revision, volume.VatIcbLocation, W.LogicalVolumeIdentifier, volume.NumberOfFiles,
                       volume.NumberOfDirectories, table.MinimumWriteRevision, table.MaximumWriteRevision};
    ULONG length = VatBodyLength(table.Count(), table.Revision);
    VatEntryValues entry{table.Revision, length, true, Extent{}, volume.NextUniqueId, W.Now, W.VolumeCreation,
                         W.ZoneBiasSeconds, W.TagSerial};
    volume.IcbBufferHoldsEntry = false;
    std::memset(W.IcbBuffer, 0, budget.Layout->BlockSize);
    if (VatBodyEmbeds(length, budget.Layout->BlockSize)) {
      ULONG position = 0;
      WriteVirtualAllocationTable(table, body, &position, W.IcbBuffer + sizeof(FileEntry), length);
      written = AppendEntry(W, &entry, EntryBlock);
    } else {
      entry.Embedded = false;
      written = WriteBodyBlocks(W, body, length, &entry.BodyExtent) && AppendEntry(W, &entry, EntryBlock);
    }
  }
  if (!written) return false;
  volume.IcbBufferHoldsEntry = true;
  volume.Clean = true;
  table.Unchanged = true;
  return true;
}

}  // namespace udfa
