// The volume object's life: construction with its node table and block writer, the geometry
// the writer reports, the reset between a failed read and a format, the partition list, and
// the volume's answers to the allocator and the node table.
#include "volume/udf_volume.h"

#include <fscore/config_values.h>
#include <runtime/thread.h>

#include "slots/file_slots.h"

namespace udfm {

namespace {
// Configuration items of the exclusion lists for revisions 1.02, 1.50 and 2.00 and later.
constexpr ULONG kExclusionListItems[3] = {10, 11, 12};
}  // namespace

// Allocation failures do not show here; the caller must ask Valid() before using the volume.
UdfVolume::UdfVolume(DRIVE D) : Drive(D) {
  Nodes = new NodeTable(this, &NodeRecords);
  OpenFiles = CreateOpenFileMap();
  for (ULONG i = 0; i < 3; i++)
    if (!GetPCStringValue(kExclusionListItems[i], ExclusionLists[i], sizeof(ExclusionLists[i])))
      ExclusionLists[i][0] = 0;
  // A configuration item that is missing reads as 0, so Mount Rainier media count as writable
  // unless the item is set.
  MountRainierWritable = ConfigValue(PC_MOUNTEWREADONLY) == 0;
}

// Commits come first because they need the writer, the partitions and the node table. Four rounds
// at most, so an error that stays pending cannot hold up the destruction forever.
UdfVolume::~UdfVolume() {
  // A write error waits for its recovery: the commit gives the writer its chance first.
  for (ULONG round = 0; WriteErrorPending && Writer && round < 4; round++) Commit();
  if (Writer) {
    Writer->StopCache();
    Writer->Release();
    // With Writer null, DropPartitions below no longer calls into the released writer.
    Writer = nullptr;
  }
  DropPartitions();
  SparingTables.Clear();
  FreedExtents.Clear();
  FreeEmbeddedCopies();
  DestroyOpenFileMap(OpenFiles);
  delete Nodes;
}

bool UdfVolume::Valid() const { return Nodes && Nodes->Valid() && OpenFiles; }

// Writer is set only once the new one proved valid, so after a failure it is still null and a
// later call tries again.
bool UdfVolume::CreateWriter() {
  if (Writer) return true;
  auto* writer = new BlockWriter(Drive, this);
  if (!writer) return false;
  if (!writer->Valid()) {
    writer->Release();
    return false;
  }
  Writer = writer;
  Writer->SetPartitions(PartitionList);
  return true;
}

// Both sizes are checked before any field is assigned, so a refusal keeps the old geometry.
// PacketBytes follows from the two: 2048-byte blocks in packets of 32 give 65536.
bool UdfVolume::TakeWriterGeometry() {
  if (!Writer) return false;
  WriterGeometry geometry;
  Writer->GetGeometry(&geometry);
  if (!geometry.BlockSize || !geometry.PacketBlocks) return false;
  BlockBytes = geometry.BlockSize;
  PacketSize = geometry.PacketBlocks;
  PacketBytes = geometry.BlockSize * geometry.PacketBlocks;
  CapacityBlocks = geometry.Capacity;
  RecordedEnd = geometry.RecordedEnd;
  SessionStart = geometry.SessionStart;
  FormattedUpToAddress = geometry.FormattedUpTo;
  return true;
}

// Starts a fresh look at the medium: geometry from the writer, then the values and extents of an
// earlier volume are dropped. Change flags, the node table and the sparing list are left alone;
// ResetState clears those.
bool UdfVolume::ReadGeometry() {
  if (!CreateWriter() || !TakeWriterGeometry()) return false;
  Revision = 0;
  DescriptorVersion = 0;
  TagSerial = 1;
  NextUniqueId = 16;
  IntegrityExtent = MainSequence = ReserveSequence = SpaceBitmapExtent = SpareArea = FileSetExtent = Extent{};
  RootIcb = StreamDirectoryIcb = NonAllocatableIcb = Extent{};
  DropPartitions();
  return true;
}

// Pending changes are discarded, not written, and the read-only flags go too. The writer and the
// geometry stay, so a format can go on with them.
void UdfVolume::ResetState() {
  Revision = 0;
  DescriptorVersion = 0;
  TagSerial = 1;
  NextUniqueId = 16;
  SparingTablesChanged = FileSetChanged = WriteErrorPending = SpaceBitmapChanged = FastFormatChanged = 0;
  OwnImplementation = GenericOwn = MetadataPartition = 0;
  Flags = 0;
  IntegrityType = INTEGRITY_CLOSED;
  IntegrityExtent = MainSequence = ReserveSequence = SpaceBitmapExtent = SpareArea = FileSetExtent = Extent{};
  RootIcb = StreamDirectoryIcb = NonAllocatableIcb = Extent{};
  NonAllocatableNode = 0xFFFFFFFF;
  NonAllocatableBlocks = 0;
  UnallocatedSpaceLocation = 0xFFFFFFFF;
  HighestUsed = udf::kUnknownBlock;
  FileCount = DirectoryCount = 0;
  SparingSequence = 0;
  SparingTables.Clear();
  FreedExtents.Clear();
  FreeEmbeddedCopies();
  Nodes->Clear();
  DropPartitions();
}

// Adding a known number again succeeds only when start and length match, and creates nothing; a
// different range under the same number is refused.
bool UdfVolume::AddPartition(USHORT Number, ULONG Start, ULONG Length) {
  for (PartitionSpace* p = PartitionList; p; p = p->Next)
    if (p->Id == Number) return p->Start == Start && p->Length == Length;
  auto* partition = new PartitionSpace(this);
  if (!partition) return false;
  if (!partition->Valid()) {
    delete partition;
    return false;
  }
  partition->Id = Number;
  partition->Start = Start;
  partition->Length = Length;
  // Kept in the order read: partition 0 is the one a volume of this formatter writes.
  PartitionSpace** tail = &PartitionList;
  while (*tail) tail = &(*tail)->Next;
  *tail = partition;
  if (Number >= NextPartitionNumber) NextPartitionNumber = USHORT(Number + 1);
  // The first partition changes the list's head from null, so the writer must be given it anew.
  if (Writer) Writer->SetPartitions(PartitionList);
  return true;
}

// The writer holds the same list and is told that it is gone. The remembered bitmap was written
// for a partition of this list, so it goes as well.
void UdfVolume::DropPartitions() {
  while (PartitionList) {
    PartitionSpace* next = PartitionList->Next;
    delete PartitionList;
    PartitionList = next;
  }
  NextPartitionNumber = 0;
  if (Writer) Writer->SetPartitions(nullptr);
  ForgetWrittenBitmap();
}

void UdfVolume::ForgetWrittenBitmap() {
  Rtl::free(WrittenBitmap);
  WrittenBitmap = nullptr;
  WrittenBitmapAt = Extent{};
  WrittenBitmapPartitionLength = 0;
}

void UdfVolume::FreeEmbeddedCopies() { udf::FreeEmbeddedCopies(&EmbeddedCopies); }

// A drive without the slot reports no status bits at all. Status2 may be null when the caller does
// not need it.
ULONGLONG UdfVolume::Status1(ULONG* Status2) {
  ULONG status2 = 0;
  ULONGLONG status1 = Drive->GetDriveStatus ? Drive->GetDriveStatus(Drive, &status2) : 0;
  if (Status2) *Status2 = status2;
  return status1;
}

ULONG UdfVolume::ConfigValue(ULONG Item) {
  ULONG value = 0;
  return GetPCLongValue(Item, &value) ? value : 0;
}

ULONGLONG UdfVolume::NextUniqueIdValue() {
  const ULONGLONG id = NextUniqueId++;
  // Unique IDs 1 to 15 are the root's and reserved ones; identifier entries keep only the low
  // 32 bits, so the 32-bit wrap skips them too.
  if ((NextUniqueId & 0xFFFFFFFF) < 16) NextUniqueId = (NextUniqueId & ~0xFFFFFFFFULL) + 16;
  return id;
}

void UdfVolume::QueueBecameBusy() { StatusChange(Drive); }

// False leaves Start untouched. Both bounds begin at zero, so a drive that fills in neither also
// counts as having no unformatted region, and the formatted mark is not moved.
bool UdfVolume::GetUnformattedRegion(ULONG* Start) {
  if (!Writer || !Writer->Handle || !Writer->Interface->GetUnformattedRegion) return false;
  ULONG begin = 0, end = 0;
  Writer->Interface->GetUnformattedRegion(Writer->Handle, 0, &begin, &end);
  if (begin == 0 && end == 0) return false;
  *Start = begin;
  return true;
}

// False covers both a drive that cannot list defects and one that has none to report from From on.
bool UdfVolume::GetNextDefectAddress(ULONG From, ULONG* Address, ULONG* Mask) {
  if (!Writer || !Writer->Handle || !Writer->Interface->GetNextDefectAddress) return false;
  return Writer->Interface->GetNextDefectAddress(Writer->Handle, 0, From, Address, Mask) != 0;
}

void UdfVolume::YieldToBackgroundFormat(ULONG Target) {
  if (Writer && Writer->Handle && Writer->Interface->YieldToBackgroundFormat)
    Writer->Interface->YieldToBackgroundFormat(Writer->Handle, 0, Target);
}

// Without a writer there is no translation to undo, so the address comes back unchanged.
ULONG UdfVolume::ReverseTranslate(ULONG Absolute) {
  return Writer ? Writer->ReverseTranslate(Absolute) : Absolute;
}

UdfVolume* VolumeOf(DRIVE Drive) { return reinterpret_cast<UdfVolume*>(GetFormatterSlotData(Drive, g_UdfSlot)); }

}  // namespace udfm
