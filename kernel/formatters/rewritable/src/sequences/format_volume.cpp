// A format: the plan of the new volume (format_plan.cpp), the root directory and the
// Non-Allocatable Space in the node table, then every structure written in the order that
// leaves a readable volume as early as possible, the anchors last.
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <runtime/time.h>

#include "entries/entry_writers.h"
#include "sequences/format_plan.h"
#include "structures/structure_writers.h"

namespace udfm {

using namespace udf;

namespace {
constexpr WCHAR kNonAllocatableSpaceName[] = u"Non-Allocatable Space";
constexpr ULONG kDashRwLeadBlocks = 32;    // zeros before the recognition sequence
constexpr ULONG kDashRwGapBlocks = 224;    // zeros from there up to the first anchor
constexpr ULONG kDashRwGapStart = 288;     // zeros from here up to the main sequence
constexpr ULONG kSecondAnchorZeros = 32;   // zeros over the packet of the second anchor
constexpr ULONG kUnknownNode = 0xFFFFFFFF;
// Rounds of commits that give a pending write error its recovery after a format.
constexpr ULONG kRecoveryRounds = 4;

MediumKind InspectMedium(UdfVolume& Volume) {
  ULONGLONG status1 = Volume.Status1(nullptr);
  MediumKind kind;
  kind.Dvd = (status1 & S1_OPTICAL_DVD) != 0;
  kind.DashRw = kind.Dvd && (status1 & S1_OPTICAL_REWRITABLE) &&
                !(status1 & (S1_OPTICAL_PLUSR | S1_OPTICAL_RAM | S1_OPTICAL_BD | S1_OPTICAL_HD_DVD));
  kind.BackgroundOpen = (status1 & S1_BG_FORMAT_OPEN) != 0;
  kind.DriveSpares = Volume.Writer->DriveSpares();
  kind.Verify = Volume.JustPhysicallyFormatted && !(status1 & (S1_BACKGROUNDFORMATTABLE | S1_BG_FORMAT_OPEN)) &&
                Volume.ConfigValue(PC_VERIFYFORMAT) != 0;
  return kind;
}

}  // namespace

bool CreateRootNode(UdfVolume& Volume, const WCHAR* Label) {
  if (!Volume.Nodes->CreateRoot(Label, Volume.CreationTime, Volume.RootIcb)) return false;
  Volume.DirectoryCount = 1;
  return true;
}

namespace {

// The Non-Allocatable Space in the root, holding the reserved extents inside the partition.
// On 2.00 and later the entries writer records it as a stream of the system stream directory.
bool CreateNonAllocatableSpace(UdfVolume& Volume, const ExtentList& Reserved) {
  NodeTable& nodes = *Volume.Nodes;
  NodeValues values{NODE_FILE, NODE_HIDDEN | NODE_SYSTEM, Volume.CreationTime, Volume.CreationTime,
                    0,         Volume.NextUniqueIdValue(), Volume.NonAllocatableIcb};
  ULONG id;
  if (!nodes.CreateInDirectory(nodes.GetRoot(), kNonAllocatableSpaceName, values, 0, false, &id, nullptr))
    return false;
  Volume.NonAllocatableNode = id;
  if (!nodes.SetExtentList(id, Reserved, NODE_PRESENT)) return false;
  if (Volume.Revision < UDF_REVISION_200) Volume.FileCount++;
  return true;
}

// A medium whose capacity is not a whole number of packets: its last packet is cut short and
// cannot be written whole.
bool EndsInsidePacket(UdfVolume& Volume) { return Volume.CapacityBlocks % Volume.PacketSize != 0; }

// Zeros over the reserved packets that structures fill only in part, before those are
// written: a packet never recorded cannot be read back to be completed, and nothing else
// lives in these packets.
bool ZeroReservedPackets(UdfVolume& Volume, const MediumKind& Medium) {
  const ULONG packet = Volume.PacketSize;
  auto zeroPacketAt = [&](ULONG Block) {
    ULONG start = Block - Block % packet;
    ULONG count = Volume.CapacityBlocks - start < packet ? Volume.CapacityBlocks - start : packet;
    return WriteZeroRun(Volume, start, WRITE_KIND_FATAL, count);
  };
  ULONG leadIn = (kFirstAnchorBlock + packet - 1) / packet * packet;
  bool ok = WriteZeroRun(Volume, 0, WRITE_KIND_FATAL, leadIn) && zeroPacketAt(kFirstAnchorBlock);
  for (ExtentNode* n = Volume.SparingTables.Head; ok && n; n = n->Next) {
    ULONG blocks = DivideByBlockRoundUp(n->Value.Length(), Volume.BlockBytes);
    ok = WriteZeroRun(Volume, n->Value.Block, WRITE_KIND_FATAL, (blocks + packet - 1) / packet * packet);
  }
  if (ok && !Medium.BackgroundOpen) ok = zeroPacketAt(Volume.CapacityBlocks - kEndAnchorDistance);
  if (ok && !Medium.BackgroundOpen && !EndsInsidePacket(Volume)) ok = zeroPacketAt(Volume.CapacityBlocks - 1);
  return ok;
}

// The highest partition block the format recorded, so that later writes read the packets
// that hold it before they change them.
ULONG HighestRecordedBlock(UdfVolume& Volume) {
  const Extent* recorded[] = {&Volume.SpaceBitmapExtent, &Volume.FileSetExtent, &Volume.RootIcb,
                              &Volume.StreamDirectoryIcb, &Volume.NonAllocatableIcb};
  ULONG highest = 0;
  for (const Extent* e : recorded) {
    ULONG blocks = DivideByBlockRoundUp(e->Length(), Volume.BlockBytes);
    if (e->Partition == 0 && blocks && e->Block + blocks - 1 > highest) highest = e->Block + blocks - 1;
  }
  return highest;
}
}  // namespace

bool UdfVolume::Format(const WCHAR* Label) {
  if (Writer) Writer->Reattach(Drive);
  // The writer's geometry afresh; the revision and the tag serial number the mount entry
  // chose for the new volume stay.
  const USHORT revision = Revision, serial = TagSerial;
  if (!ReadGeometry()) return false;
  Revision = revision;
  TagSerial = serial;
  if (!Writer->AcceptsWrites()) {
    fscore::ReportException(RESULT_WRITEPROTECTED);
    return false;
  }
  SemLock(Nodes->Lock);
  // Nothing of the old tree may be written over the new volume.
  for (ULONG node; Nodes->PopQueuedNode(&node, nullptr);) {
  }
  DropPartitions();
  Nodes->Clear();
  SparingTables.Clear();
  FreedExtents.Clear();
  NonAllocatableNode = kUnknownNode;
  CreationTime = TimeLocalUnix();
  ZoneBias = TimeUnixZoneBias();
  bool ok = FormatSequence(Label);
  // The capacity the new volume reports leaves its defects out, as after a mount.
  if (ok && NonAllocatableNode != kUnknownNode) CountNonAllocatableBlocks();
  Writer->StopCache();
  for (ULONG round = 0; WriteErrorPending && round < kRecoveryRounds; round++) ok = Commit() && ok;
  if (WriteErrorPending) ok = false;
  SemUnlock(Nodes->Lock);
  return ok && !ReadOnly();
}

bool UdfVolume::FormatSequence(const WCHAR* Label) {
  FileCount = DirectoryCount = 0;
  if (!Revision) Revision = UDF_REVISION_200;  // the mount entry chose it
  DescriptorVersion = 0;  // settled from the revision by the first tag
  const MediumKind medium = InspectMedium(*this);
  FormatPlan plan(*this, medium);
  if (!plan.Lay()) return false;
  const ULONG partitionStart = Partition0()->Start;
  const ULONG afterIntegrity = IntegrityExtent.Block + DivideByBlockRoundUp(IntegrityExtent.Length(), BlockBytes);
  const bool fastFormat = FastFormatChanged != 0;
  // Each step runs only while everything before it succeeded and no abort was asked.
  auto next = [&](bool Done) { return Done && !AbortFlag; };
  bool ok = next(CreateRootNode(*this, Label));
  if (ok && !medium.DriveSpares) ok = next(CreateNonAllocatableSpace(*this, plan.InsidePartition));
  if (ok && !medium.DashRw) ok = next(ZeroReservedPackets(*this, medium));
  if (ok && medium.DashRw) ok = next(WriteZeroRun(*this, 0, WRITE_KIND_FATAL, kDashRwLeadBlocks));
  ok = ok && next(WriteVolumeRecognition(*this));
  if (ok && medium.DashRw) ok = next(WriteZeroRun(*this, kDashRwLeadBlocks, WRITE_KIND_FATAL, kDashRwGapBlocks));
  ok = ok && next(WriteAnchor(*this, kFirstAnchorBlock, WRITE_KIND_FATAL));
  if (ok && medium.DashRw && MainSequence.Block > kDashRwGapStart)
    ok = next(WriteZeroRun(*this, kDashRwGapStart, WRITE_KIND_FATAL, MainSequence.Block - kDashRwGapStart));
  ok = ok && next(WriteVolumeDescriptorSequence(*this, MainSequence, fastFormat));
  ok = ok && next(WriteVolumeDescriptorSequence(*this, ReserveSequence, fastFormat));
  ok = ok && next(WriteIntegritySequence(*this, IntegrityExtent, INTEGRITY_CLOSED));
  if (ok) {
    // The gap between the structures and the partition: P0 - (I + L) blocks after the
    // integrity extent.
    bool zeroed = !medium.DashRw && WriteZeroRun(*this, kSecondAnchorBlock, WRITE_KIND_FATAL, kSecondAnchorZeros);
    if (!zeroed && partitionStart > afterIntegrity)
      zeroed = WriteZeroRun(*this, afterIntegrity, WRITE_KIND_FATAL, partitionStart - afterIntegrity);
    else if (!zeroed)
      zeroed = true;
    ok = next(zeroed);
  }
  ok = ok && next(WriteSparingTables(*this));
  ok = ok && next(WriteSpaceBitmap(*this, SpaceBitmapExtent));
  ok = ok && next(WriteFileSetSequence(*this, FileSetExtent));
  if (ok && Revision >= UDF_REVISION_200) ok = next(WriteStreamDirectory(*this));
  if (ok && !medium.DriveSpares) ok = next(WriteNonAllocatableSpace(*this));
  ok = ok && next(WriteNode(*this, Nodes->GetRoot()));
  if (ok && !medium.BackgroundOpen) {
    // Anchors at 256 and N - 257 are enough for readers: the one at N - 1 may be missing when
    // the medium's cut-short last packet was never recorded and so cannot be completed.
    ok = next(WriteAnchor(*this, CapacityBlocks - kEndAnchorDistance, WRITE_KIND_FATAL));
    if (ok) ok = next(WriteAnchor(*this, CapacityBlocks - 1, WRITE_KIND_FATAL) || EndsInsidePacket(*this));
  }
  if (!ok) return false;
  HighestUsed = HighestRecordedBlock(*this);
  OwnImplementation = 1;
  ProgressDone = ProgressTotal;
  return true;
}

}  // namespace udfm
