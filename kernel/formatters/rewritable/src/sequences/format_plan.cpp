// The layout of a new volume. Everything the partition must not cover goes into the reserved
// list first (anchors, the lead-in area, known defects, the spare area, the sparing tables, the
// descriptor sequences); the partition starts where that run ends and stops short of the end
// anchors, and whatever of the list still lies inside it is marked used.
#include <fscore/config_values.h>
#include <fscore/operation.h>

#include <cstring>

#include "sequences/format_plan.h"
#include "structures/structure_builders.h"

namespace udfm {

using namespace udf;

namespace {
constexpr ULONG kWordBits = 32;
constexpr ULONG kBitmapFillChunk = 4096;
constexpr ULONG kLeadInBlocks = 256;

ULONG RoundUp(ULONG Value, ULONG Unit) { return ULONG((ULONGLONG(Value) + Unit - 1) / Unit * Unit); }

// The blocks a defect mask covers from its address.
ULONG MaskSpan(ULONG Mask) {
  ULONG span = 0;
  for (ULONG bit = 0; bit < kWordBits; bit++)
    if (Mask & (1u << bit)) span = bit + 1;
  return span;
}
}  // namespace

FormatPlan::FormatPlan(UdfVolume& Volume, const MediumKind& Medium)
    : Volume_(Volume),
      Medium_(Medium),
      Reserved_(Volume.BlockBytes, Volume.CapacityBlocks),
      Packet_(Volume.PacketSize ? Volume.PacketSize : 1),
      Capacity_(Volume.CapacityBlocks) {}

FormatPlan::~FormatPlan() { InsidePartition.Clear(); }

bool FormatPlan::Lay() {
  bool (FormatPlan::*steps[])() = {&FormatPlan::ReserveFixedBlocks, &FormatPlan::PlanSparing,
                                   &FormatPlan::PlanSequences,      &FormatPlan::PlacePartition,
                                   &FormatPlan::AllocateEntries,    &FormatPlan::AllocateSpaceBitmap};
  for (auto step : steps)
    if (Volume_.AbortFlag || !(this->*step)()) return false;
  return !Volume_.AbortFlag;
}

bool FormatPlan::ReservePacketAt(ULONG Block) {
  if (Block >= Capacity_) return false;
  ULONG start = Block - Block % Packet_;
  ULONG blocks = Capacity_ - start < Packet_ ? Capacity_ - start : Packet_;
  return Reserved_.Insert(start, blocks, ExtentAllocated);
}

bool FormatPlan::ReserveFixedBlocks() {
  if (Capacity_ < kEndAnchorDistance) return false;
  return ReservePacketAt(kFirstAnchorBlock) && ReservePacketAt(kSecondAnchorBlock) &&
         Reserved_.Insert(0, RoundUp(kLeadInBlocks, Packet_), ExtentAllocated) &&
         ReservePacketAt(Capacity_ - kEndAnchorDistance) && ReservePacketAt(Capacity_ - 1);
}

// The drive's defects from From on; each next search starts after the previous defect, so
// the walk always moves forward. A defect that overlaps the plan is left out.
void FormatPlan::InsertDefects(ULONG From, bool WholePackets) {
  ULONG address, mask;
  for (ULONG from = From; from < Capacity_ && Volume_.GetNextDefectAddress(from, &address, &mask);
       from = address + 1) {
    if (address < from || address >= Capacity_) break;
    ULONG blocks = MaskSpan(mask);
    if (WholePackets) blocks = RoundUp(blocks, Packet_);
    if (blocks) Reserved_.Insert(address, blocks, ExtentAllocated);
    if (address == 0xFFFFFFFF) break;
  }
}

// What the drive formatted in the background since the last look: its defects join the plan.
void FormatPlan::TakeOverBackgroundFormat() {
  ULONG start;
  if (!Volume_.GetUnformattedRegion(&start) || start <= Volume_.FormattedUpToAddress) return;
  InsertDefects(Volume_.FormattedUpToAddress, true);
  Volume_.FormattedUpToAddress = start;
  Volume_.FastFormatChanged = 1;
}

bool FormatPlan::FirstFit(ULONG Bytes, Extent* Out) {
  TakeOverBackgroundFormat();
  return Reserved_.Allocate(DivideByBlockRoundUp(Bytes, Volume_.BlockBytes), Out);
}

bool FormatPlan::PlanSparing() {
  if (Medium_.DriveSpares) return true;
  if (Medium_.Verify) {
    BlockWriter* writer = Volume_.Writer;
    if (!writer->Interface->VerifyMedia || !writer->Interface->VerifyMedia(writer->Handle)) {
      Volume_.PendingError = RESULT_MEDIADAMAGED;
      fscore::ReportException(RESULT_MEDIADAMAGED);
      return false;
    }
  }
  InsertDefects(0, false);
  SpareCount_ = Medium_.Dvd ? kSparePacketsDvd : kSparePacketsOther;
  SpareBlocks_ = NewSparingPacketBlocks(Volume_);
  // The unit the map will say is the one the writer spares in.
  Volume_.SparingPacketBlocks = USHORT(SpareBlocks_);
  if (!FirstFit(Volume_.BlockBytes * SpareCount_ * SpareBlocks_, &Volume_.SpareArea)) return false;
  const ULONG tableBytes = ULONG(sizeof(SparingTable) + sizeof(SparingMapEntry) * SpareCount_);
  const ULONG packetBytes = Packet_ * Volume_.BlockBytes;
  Volume_.SparingTables.Clear();
  for (ULONG i = 0; i < 2; i++) {
    Extent table;
    if (!FirstFit(RoundUp(tableBytes, packetBytes), &table)) return false;
    table.SetLength(tableBytes);
    if (!Volume_.SparingTables.PushBack(table)) return false;
  }
  return true;
}

bool FormatPlan::PlanSequences() {
  const ULONG bytes = RoundUp(kSequenceBytes, Packet_ * Volume_.BlockBytes);
  if (!FirstFit(bytes, &Volume_.MainSequence)) return false;
  if (!(Medium_.DriveSpares && ReserveBehindEndAnchor(bytes, &Volume_.ReserveSequence)) &&
      !FirstFit(bytes, &Volume_.ReserveSequence))
    return false;
  return FirstFit(bytes, &Volume_.IntegrityExtent);
}

// On a plain partition the reserve sequence goes in the packets after the anchor at N - 257,
// outside the partition. Readers that take a volume to end at the last structure they read
// then find only the end anchors after it, not a whole medium of data they never read.
bool FormatPlan::ReserveBehindEndAnchor(ULONG Bytes, Extent* Out) {
  const ULONG anchor = Capacity_ - kEndAnchorDistance;
  const ULONG start = anchor - anchor % Packet_ + Packet_;
  const ULONG blocks = DivideByBlockRoundUp(Bytes, Volume_.BlockBytes);
  // Insert refuses it when it would reach the packet of the last anchor.
  if (!Reserved_.Insert(start, blocks, ExtentAllocated)) return false;
  *Out = Extent{};
  Out->Block = start;
  Out->SetLength(Bytes);
  Out->Partition = kNoPartition;
  return true;
}

bool FormatPlan::InitialiseBitmap(PartitionSpace* Partition) {
  // Every block starts free, whole words in bulk and the last partial word masked to the end.
  UCHAR ones[kBitmapFillChunk];
  std::memset(ones, 0xFF, sizeof(ones));
  const ULONG words = Partition->Length / kWordBits;
  const ULONG bytes = words * (kWordBits / 8);
  for (ULONG at = 0; at < bytes; at += kBitmapFillChunk)
    if (!Partition->Bitmap.Insert(at, ones, bytes - at < kBitmapFillChunk ? bytes - at : kBitmapFillChunk))
      return false;
  Partition->HasBitmap = true;
  Partition->FreeBlocks = words * kWordBits;
  if (Partition->Length % kWordBits) Partition->SetBitmapWord(words * kWordBits, 0xFFFFFFFF);
  return true;
}

void FormatPlan::MarkUsed(PartitionSpace* Partition, ULONG First, ULONG Count) {
  const ULONGLONG end = ULONGLONG(First) + Count;
  for (ULONGLONG word = First - First % kWordBits; word < end; word += kWordBits) {
    ULONG mask = 0xFFFFFFFF;
    if (First > word) mask &= ~((1u << (First - word)) - 1);
    if (end - word < kWordBits) mask &= (1u << (end - word)) - 1;
    Partition->SetBitmapWord(ULONG(word), Partition->GetBitmapWord(ULONG(word)) & ~mask);
  }
}

bool FormatPlan::PlacePartition() {
  ULONG start = Reserved_.EndOfRun(kSecondAnchorBlock, Packet_);
  if (!Medium_.DriveSpares) {
    ULONG minimum = Medium_.Dvd ? kMinimumPartitionStartDvd : kMinimumPartitionStartOther;
    if (start < minimum) start = minimum;
  }
  start = RoundUp(start, Packet_);
  if (ULONGLONG(start) + kEndAnchorDistance >= Capacity_) return false;
  const ULONG length = (Capacity_ - start - kEndAnchorDistance) / Packet_ * Packet_;
  if (!length || !Volume_.AddPartition(0, start, length)) return false;
  PartitionSpace* partition = Volume_.Partition0();
  if (!partition || !InitialiseBitmap(partition)) return false;
  // What the plan holds inside the partition stays out of reach of the allocator.
  InsidePartition.Clear();
  const ULONGLONG end = ULONGLONG(start) + length;
  bool ok = true;
  SemLock(partition->Lock);
  for (ExtentNode* n = Reserved_.Extents.Head; ok && n; n = n->Next) {
    ULONGLONG from = n->Value.Block > start ? n->Value.Block : start;
    ULONGLONG to = Reserved_.EndBlock(n->Value) < end ? Reserved_.EndBlock(n->Value) : end;
    if (from >= to) continue;
    Extent inside{};
    inside.Block = ULONG(from - start);
    inside.SetLength(ULONG(to - from) * Volume_.BlockBytes);
    inside.SetKind(ExtentAllocated);
    inside.Partition = 0;
    ok = InsidePartition.PushBack(inside);
    MarkUsed(partition, inside.Block, ULONG(to - from));
  }
  SemUnlock(partition->Lock);
  if (!ok || Medium_.DriveSpares) return ok;
  auto* map = static_cast<SparingMapEntry*>(Rtl::malloc(SpareCount_ * sizeof(SparingMapEntry)));
  if (!map) return false;
  for (ULONG i = 0; i < SpareCount_; i++) map[i] = {kSparingEntryFree, Volume_.SpareArea.Block + i * SpareBlocks_};
  ok = partition->SetSparingMap(map, USHORT(SpareCount_));
  Rtl::free(map);
  return ok;
}

bool FormatPlan::AllocateEntryBlock(Extent* Out) {
  PartitionSpace* partition = Volume_.Partition0();
  ULONG first;
  if (!partition || !partition->AllocateExtents(Volume_.BlockBytes, &first, nullptr, SPACE_DATA)) return false;
  *Out = Extent{};
  Out->Block = first;
  Out->SetLength(Volume_.BlockBytes);
  Out->Partition = 0;
  return true;
}

bool FormatPlan::AllocateEntries() {
  if (!Medium_.DriveSpares && !AllocateEntryBlock(&Volume_.NonAllocatableIcb)) return false;
  if (!AllocateEntryBlock(&Volume_.FileSetExtent) || !AllocateEntryBlock(&Volume_.RootIcb)) return false;
  return Volume_.Revision < UDF_REVISION_200 || AllocateEntryBlock(&Volume_.StreamDirectoryIcb);
}

bool FormatPlan::AllocateSpaceBitmap() {
  PartitionSpace* partition = Volume_.Partition0();
  const ULONG bitmapBytes = (Capacity_ - kEndAnchorDistance + 7) / 8;
  const ULONG bytes = RoundUpToBlock(bitmapBytes + sizeof(SpaceBitmapDescriptor), Volume_.BlockBytes);
  ULONG first;
  if (!partition || !partition->AllocateExtents(bytes, &first, nullptr, SPACE_DATA)) return false;
  Volume_.SpaceBitmapExtent = Extent{};
  Volume_.SpaceBitmapExtent.Block = first;
  Volume_.SpaceBitmapExtent.SetLength(bytes);
  Volume_.SpaceBitmapExtent.Partition = 0;
  // Nothing in the partition was recorded before: the format's writes need not read packets.
  Volume_.HighestUsed = 0;
  return true;
}

}  // namespace udfm
