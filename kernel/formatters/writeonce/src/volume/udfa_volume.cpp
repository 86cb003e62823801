// The volume object's life: construction with its node table and locks, the initialisation the
// mount entry runs, the append writer and the space budget bound to the medium, and the
// volume's answers on its space and state.
#include "volume/udfa_volume.h"

#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <fscore/status.h>

namespace udfa {

UdfaVolume::UdfaVolume(DRIVE D) : Drive(D) {
  Layout.Drive = D;
  Nodes = new udf::NodeTable(this, &NodeRecords, this);
  VolumeLock = SemAlloc();
  OpenFiles = udf::CreateOpenFileMap();
}

UdfaVolume::~UdfaVolume() {
  // The writer's completions call back into the volume: it goes first, its writes awaited.
  if (Writer) Writer->Release();
  Writer = nullptr;
  udf::DestroyOpenFileMap(OpenFiles);
  OpenFiles = nullptr;
  delete Nodes;
  Nodes = nullptr;
  udf::FreeEmbeddedCopies(&EmbeddedCopies);
  Rtl::free(VatIcb);
  if (VolumeLock) SemFree(VolumeLock);
}

bool UdfaVolume::Init() {
  if (!Nodes || !Nodes->Valid() || !VolumeLock || !OpenFiles) return false;
  Nodes->Clear();
  NextUniqueId = kFirstUniqueId;
  RootIcb = MainSequence = ReserveSequence = IntegrityExtent = FileSetExtent = StreamDirectoryIcb = Extent{};
  AnchorBlock = kNoBlock;
  udf::FreeEmbeddedCopies(&EmbeddedCopies);
  // A medium that does not read yet (a blank disc before the mount entry prepares it) gets
  // its writer once it was prepared.
  CreateWriter();
  return true;
}

bool UdfaVolume::CreateWriter() {
  if (Writer) return true;
  const ULONG flags = Layout.Flags & LAYOUT_ABORT;
  const ULONG state = Layout.State;
  Layout = MediaLayout{};
  Layout.Flags = flags;
  Layout.State = state;
  Layout.Drive = Drive;
  AppendWriter* writer = AppendWriter::Create(this, &Layout);
  if (!writer) return false;
  if (!VatIcb) VatIcb = static_cast<UCHAR*>(Rtl::malloc(Layout.BlockSize));
  if (!VatIcb) {
    fscore::ReportException(RESULT_NORESOURCES);
    writer->Release();
    return false;
  }
  Writer = writer;
  Nodes->BlockSize = Layout.BlockSize;
  Budget.Bind(kNoBlock);
  return true;
}

bool UdfaVolume::IsWritable(bool Report) {
  if (ForeignImplementation) {
    if (Report) fscore::ReportException(RESULT_MEDIAFULL);
    return false;
  }
  return Layout.Appendable();
}

bool UdfaVolume::HasFlushWork() {
  return (Writer && Writer->CurrentHoldsData()) || Layout.PendingPackets || (Nodes && Nodes->HasQueuedNodes()) ||
         FsdPending || !Clean;
}

bool UdfaVolume::PlanSpace(bool Full) {
  PlanState state;
  state.VolumeClean = Clean;
  return Budget.Plan(Full, true, state);
}

ULONGLONG UdfaVolume::FreeBytes() { return Budget.FreeBytes(); }

bool UdfaVolume::CheckWriteSpace(ULONGLONG Bytes) {
  return Budget.CheckWriteSpace(Bytes, ReadOnly || ForeignImplementation);
}

bool UdfaVolume::SyncAppendAddress() { return SyncAppendAddress(false, true); }

bool UdfaVolume::SyncAppendAddress(bool Wait, bool ChargeGap) {
  if (!Writer) return false;
  Progress.TotalUnits += kSyncProgressUnits;
  Progress.DeviceBusy = true;
  if (Wait) Writer->WaitAll(false);
  const ULONG handedOut = Layout.NextWritable;
  bool ok = Writer->QueryAppendAddress();
  if (ok && Layout.NextWritable < handedOut) {
    // Blocks handed out for packets still on their way stay handed out.
    Layout.NextWritable = handedOut;
  } else if (ok && ChargeGap && Layout.NextWritable > handedOut) {
    // The recorder used blocks of its own (link blocks): they come out of the budget.
    const ULONG deviceNext = Layout.NextWritable;
    Layout.NextWritable = handedOut;
    ok = Budget.ChargeRecorderGap(deviceNext);
  }
  Progress.DeviceBusy = false;
  Progress.UnitsDone += kSyncProgressUnits;
  return ok;
}

ULONGLONG UdfaVolume::Status1(ULONG* Status2) {
  ULONG status2 = 0;
  ULONGLONG status1 = Drive && Drive->GetDriveStatus ? Drive->GetDriveStatus(Drive, &status2) : 0;
  if (Status2) *Status2 = status2;
  return status1;
}

ULONG UdfaVolume::ConfigValue(ULONG Item) {
  ULONG value = 0;
  return GetPCLongValue(Item, &value) ? value : 0;
}

ULONGLONG UdfaVolume::NextUniqueIdValue() {
  // Unique ids below 16 are the root's and reserved ones.
  if (NextUniqueId < kFirstUniqueId) NextUniqueId = kFirstUniqueId;
  return NextUniqueId++;
}

UdfaVolume* UdfaVolumeOf(DRIVE Drive) {
  return Drive ? reinterpret_cast<UdfaVolume*>(GetFormatterSlotData(Drive, g_UdfaSlot)) : nullptr;
}

}  // namespace udfa
