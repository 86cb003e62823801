// The blocks the allocation table is read from and written to, through the append writer, and
// what the table's search tells the user while it recovers a volume.
#include <fscore/status.h>

#include "volume/udfa_volume.h"
#include "writer/append_packet.h"

namespace udfa {

namespace {

Extent AbsoluteExtent(ULONG Block, ULONGLONG Bytes) {
  Extent e;
  e.Block = Block;
  e.Partition = PARTITION_ABSOLUTE;
  e.SetLength(ULONG(Bytes));
  return e;
}

}  // namespace

bool UdfaVolume::ReadBlock(ULONG Absolute, UCHAR* Buffer) {
  return Writer && Layout.BlockSize && Writer->Read(AbsoluteExtent(Absolute, Layout.BlockSize), 0, Layout.BlockSize, Buffer);
}

void UdfaVolume::NoteRecorded(ULONG Absolute) {
  if (Writer) Writer->Recorded().Add(Absolute, 1);
}

void UdfaVolume::RecoveryStarted(ULONG TotalBlocks) {
  ::NotifyUser(Drive, NOTIFY_VOLUMERECOVERY);
  Progress.Mode = PROGRESS_VAT_SEARCH;
  Progress.TotalUnits = TotalBlocks;
  Progress.UnitsDone = 0;
}

void UdfaVolume::RecoveryProgress(ULONG DoneBlocks) {
  Progress.UnitsDone = DoneBlocks < Progress.TotalUnits ? DoneBlocks : Progress.TotalUnits;
}

bool UdfaVolume::WriteBlocks(ULONG Absolute, const UCHAR* Data, ULONG Blocks) {
  const ULONGLONG bytes = ULONGLONG(Blocks) * Layout.BlockSize;
  if (!Writer || !Blocks || bytes > udf::kExtentLengthMask) return false;
  AppendWrite write;
  write.At = AbsoluteExtent(Absolute, bytes);
  write.Source = Data;
  write.Length = ULONG(bytes);
  // The table's entry is written from the volume's entry buffer: a tag that names its block,
  // completed again when its packet moves, and whose write confirms the table. Its body is
  // named by the entry, which follows it when it moves.
  if (!Data)
    write.Kind = KIND_FILLER;
  else if (Data == VatIcb && Blocks == 1)
    write.Kind = KIND_FIXED_PLACE | KIND_DESCRIPTOR;
  else
    write.Kind = KIND_FIXED_PLACE;
  return Writer->Write(write);
}

}  // namespace udfa
