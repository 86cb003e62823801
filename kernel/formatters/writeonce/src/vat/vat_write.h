// Appending the allocation table at the end of a write-back: the body in the entry when it
// fits, else in blocks of its own before it; the entry always on the last block of a packet,
// where the next mount looks first.
#pragma once
#include "space/space_budget.h"
#include "vat/vat_format.h"
#include "vat/vat_volume.h"

namespace udfa {

struct VatWrite {
  VatBlockSink* Sink;
  SpaceBudget* Budget;
  VatVolumeFields* Volume;
  UCHAR* IcbBuffer;  // one block: the entry written, kept for the next write-back
  const UCHAR* LogicalVolumeIdentifier;  // 128-byte dstring for the 2.00 header
  udf::LocalTime Now;
  udf::LocalTime VolumeCreation;
  LONG ZoneBiasSeconds;
  USHORT TagSerial;
};

// Blocks from the next writable block to the last block of its packet (packets aligned on
// absolute addresses), that block excluded.
ULONG BlocksBeforePacketEnd(const MediaLayout& Layout);
// Fills the packet up to its last block, so that the next block appended ends the packet.
bool PadToPacketEnd(VatWrite& Write);
// Appends the table (only its entry when nothing changed since it was read or written); the
// entry's partition block goes to EntryBlock. The volume is clean afterwards.
bool WriteVatToMedium(VatWrite& Write, ULONG* EntryBlock);

}  // namespace udfa
