// A new volume on a write-once medium: the session's start (recognition, descriptor sequences,
// integrity sequence, anchors), the partition with its virtual map, the file set, the root and
// the first allocation table; or, on a medium that already carries an own volume, a new empty
// tree in that volume's partition.
#include <fscore/config_values.h>
#include <fscore/wire/status_words.h>
#include <fscore/operation.h>
#include <udf/builders/descriptor_stamp.h>

#include "session/session_writes.h"
#include "writeback/entry_blocks.h"

namespace udfa {

using namespace udf;

namespace {
constexpr ULONG kCreationUnits = 1024;
// A format request on a session that holds data closes it first, at most this often.
constexpr ULONG kMaxSessionCloses = 2;
// A session start lost to a write error is written again in the next session this often.
constexpr ULONG kMaxSessionStartRetries = 1;

// The allocation table's first entries: the file set at the partition's first block, then the
// stream directory (from UDF 2.00 on) and the root, placed when they are written.
bool AllocateVolumeEntries(UdfaVolume& Volume) {
  VatTable& vat = Volume.Budget.Views.Vat;
  const ULONG blockSize = Volume.Layout.BlockSize;
  Extent fileSet;
  if (!vat.AllocateMapped(1, &fileSet, SPACE_FREE, true)) return false;
  Volume.FileSetExtent = fileSet;
  Volume.StreamDirectoryIcb = Extent{};
  if (Volume.Revision >= UDF_REVISION_200) {
    const ULONG streams = NewVirtualBlock(Volume);
    if (streams == kNoBlock) return false;
    Volume.StreamDirectoryIcb = ExtentAt(streams, blockSize, PARTITION_VIRTUAL);
  }
  const ULONG root = NewVirtualBlock(Volume);
  if (root == kNoBlock) return false;
  Volume.RootIcb = ExtentAt(root, blockSize, PARTITION_VIRTUAL);
  // The root's and the stream directory's first copies.
  return Volume.Budget.Reserve(Volume.Revision >= UDF_REVISION_200 ? 2 : 1, SPACE_NODES);
}

// The first table goes out with everything before it as one stream of packets at the places
// the budget gave them. A commit would take the recorder's link blocks after the packets
// already sent into account and move the last one, and with it structures the anchors and the
// partition name by their places.
bool WriteFirstTable(UdfaVolume& Volume) {
  SemLock(Volume.VolumeLock);
  bool ok = Volume.WriteSessionClose(false) && Volume.Writer->FlushCurrent();
  Volume.Writer->WaitAll(true);
  SemUnlock(Volume.VolumeLock);
  return ok && !(Volume.Layout.State & STATE_WRITING_STOPPED);
}

// The session's start of a new volume, written from the session's first block to the partition.
bool LayOutNewVolume(UdfaVolume& Volume, const SessionLayout& Plan) {
  const ULONG start = Plan.Start;
  Volume.MainSequence = Plan.Main;
  Volume.ReserveSequence = Plan.Reserve;
  Volume.IntegrityExtent = Plan.Integrity;
  ULONG first = 0;
  // The blocks before the partition are handed out here, so the partition starts at its place.
  if (Volume.Layout.NextWritable != start ||
      !Volume.Budget.Allocate(Plan.PartitionStart - start, &first, SPACE_CLOSE_GAP, true) || first != start)
    return false;
  return AllocateVolumeEntries(Volume);
}
}  // namespace

bool UdfaVolume::CreateFirstSession(const WCHAR* Label) {
  Progress.StartTick = 0;
  Progress.UnitsDone = 0;
  Progress.DeviceBusy = false;
  Progress.TotalUnits = kCreationUnits;
  if (!Writer || !Nodes) return false;

  // An own volume already there keeps its partition and descriptors.
  bool mounted = false;
  const bool reuse = Mount(&mounted, true) && mounted && OwnVolume && !ForeignImplementation;
  for (ULONG retries = 0;; retries++) {
    if (CreateInSession(Label, reuse)) return true;
    const ULONG lost = STATE_MEDIA_DAMAGED | STATE_WRITING_STOPPED;
    if (reuse || retries == kMaxSessionStartRetries || Layout.AbortRequested() || !(Layout.State & lost)) return false;
    // A packet of the new volume could not be written. The session's start cannot move (the
    // anchors and the partition are found by their places from its first block, and a copy
    // elsewhere is found by no reader): the damaged session is closed and the volume laid out
    // again in the next one.
    Layout.State &= ~lost;
    Budget.Views.Vat.Reset();
  }
}

bool UdfaVolume::CreateInSession(const WCHAR* Label, bool Reuse) {
  for (ULONG closes = 0;; closes++) {
    if (Layout.AbortRequested() || !Writer->Refresh(true)) return false;
    PlanSpace(true);
    if (Reuse || Layout.SessionClosed() || Layout.SessionStart == Layout.RecordedEnd) break;
    // The open session holds data: it is closed and the volume starts the next one. A BD-R is
    // no exception: a volume laid out after the data inside the open session would have its
    // anchors where no mount looks for them.
    if (closes == kMaxSessionCloses) break;
    Progress.TotalUnits += kSessionCloseReserve;
    if (!InitialiseMedium(Drive, 0)) return false;
    Progress.UnitsDone += kSessionCloseReserve;
  }
  if (!Layout.Appendable()) {
    fscore::ReportException(RESULT_WRITEPROTECTED);
    return false;
  }

  SemLock(Nodes->Lock);
  bool ok = MarkVolumeState(0, false);
  // On a closed session the next one starts at the recorder's next writable block.
  const ULONG start = Layout.SessionClosed() ? Layout.NextWritable : Layout.SessionStart;
  const ULONG partitionStart = Reuse ? Budget.Views.Physical.Start : start + kPartitionOffset;
  Budget.Bind(partitionStart);
  Nodes->Clear();
  NumberOfFiles = 0;
  NumberOfDirectories = 1;
  if (Reuse) {
    ok = ok && AllocateVolumeEntries(*this) && SetRootLabel(Label);
  } else {
    const bool udf15 = ConfigValue(PC_USEUDF15) != 0;
    Revision = udf15 ? UDF_REVISION_150 : UDF_REVISION_200;
    TagVersion = DescriptorVersionFor(Revision);
    Budget.Views.Vat.Revision = Revision;
    Budget.Views.Vat.MinimumWriteRevision = Budget.Views.Vat.MaximumWriteRevision = 0;
    ForeignImplementation = 0;
    SessionLayout plan;
    ok = ok && PlanSessionLayout(start, Layout.BlockSize, Layout.Capacity, &plan) && LayOutNewVolume(*this, plan) &&
         SetRootLabel(Label) && !Layout.AbortRequested() && WriteSessionStart(*this, plan);
    // The anchor a reopening of this session after its close copies, as a mount finds it.
    if (ok) AnchorBlock = start + kAnchorOffsets[0];
  }
  Clean = false;
  if (ok) {
    MakeDstringFromUnicode(LogicalVolumeIdentifier, sizeof(LogicalVolumeIdentifier), Label);
    HasIdentifier = true;
    ok = WriteFileSetDescriptor(true) && WriteChangedNodes() && WriteSystemStreamDirectory() &&
         WriteFirstTable(*this) && Sync(true);
  }
  ok = ok && !Layout.AbortRequested() && !(Layout.State & (STATE_MEDIA_DAMAGED | STATE_WRITING_STOPPED));
  OwnVolume = ok ? 1 : 0;
  SemUnlock(Nodes->Lock);
  if (ok) PlanSpace(true);
  return ok;
}

}  // namespace udfa
