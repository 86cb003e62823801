// What the volume tells the core and user mode about itself: its label and format name, its
// space, and the file-system record; and the change of its label.
#include <fscore/status.h>

#include <udf/volume_reports.h>

#include "slots/slot_entries.h"

namespace udfm {

namespace {
// Answers what a mounted volume's label, format name, space and file-system record are, and
// changes the label. Each slot first gets the drive's volume from EnterSlot and gives up when
// there is none. The queries only report from the volume, its node table and partition 0, while
// the label change must pass the room check and open the integrity first.
constexpr USHORT kRevision102 = 0x102;
constexpr ULONGLONG kEmbeddedWriting = S1_HARDWARE_DEFECT_MAPPING | S1_MOUNT_RAINER_DEVICE;
constexpr char kFileSystemType[] = "UDF";

struct FormatName {
  USHORT Revision;
  const char* Name;
};
constexpr FormatName kFormatNames[] = {
    {0x102, "UDF1.02"}, {0x150, "UDF1.50"}, {0x200, "UDF2.00"}, {0x201, "UDF2.01"}, {0x250, "UDF2.50"},
};

const char* FormatNameOf(UdfVolume& Volume) {
  // A 1.02 volume on a drive that manages defects itself is the embedded-writing format.
  if (Volume.Revision == kRevision102 && (Volume.Status1(nullptr) & kEmbeddedWriting) == kEmbeddedWriting)
    return "UDF EW";
  for (const FormatName& f : kFormatNames)
    if (f.Revision == Volume.Revision) return f.Name;
  // A revision outside the table, such as 0x260, gets the bare type name.
  return kFileSystemType;
}

// A null partition or one without a map counts as zero entries in use.
ULONG SparingEntriesInUse(PartitionSpace* Partition) {
  ULONG used = 0;
  for (ULONG i = 0; Partition && Partition->SparingMap && i < Partition->SparingCount; i++)
    if (Partition->SparingMap[i].OriginalLocation != udf::kSparingEntryFree) used++;
  return used;
}
}  // namespace

VOID UdfGetMediaInfo(DRIVE Drive, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* FormatName,
                     ULONG FormatNameSize) {
  UdfVolume* volume = EnterSlot(Drive);
  if (!volume) return;
  udf::ReportRootInfo(*volume->Nodes, Value, Label, LabelSize);
  udf::CopyFormatName(FormatNameOf(*volume), FormatName, FormatNameSize);
}

BOOLEAN UdfSetMediaInfo(DRIVE Drive, const WCHAR* Label) {
  UdfVolume* volume = EnterSlot(Drive);
  if (!volume || !Label || !HasRoomFor(*volume, kNoMargin)) return FALSE;
  NoteActivity(*volume);
  // The integrity must be open on the medium before the label changes; if that fails, the label
  // stays as it was.
  return OpenIntegrity(*volume) && volume->Nodes->SetLabel(Label);
}

VOID UdfGetMediaStats(DRIVE Drive, MediaStats* Out) {
  if (!Out) return;
  *Out = MediaStats{};
  UdfVolume* volume = EnterSlot(Drive);
  if (!volume) return;
  const ULONGLONG block = volume->BlockBytes;
  ULONGLONG capacity = ULONGLONG(volume->CapacityBlocks) * block;
  ULONGLONG remaining = 0;
  PartitionSpace* partition = volume->Partition0();
  // A volume that can't be written now skips this block: it keeps its full capacity and reports
  // nothing remaining, so all of it counts as used.
  if (volume->WritableQuietly(kNoMargin) && partition) {
    ULONG usable = partition->Length > volume->NonAllocatableBlocks ? partition->Length - volume->NonAllocatableBlocks : 0;
    capacity = ULONGLONG(usable) * block;
    remaining = ULONGLONG(partition->FreeCount(udf::SPACE_DATA)) * block;
    remaining = remaining > block ? remaining - block : 0;
    // Freed extents wait for a commit to give them back, yet count as space already. With
    // 2048-byte blocks, 1000 free and none freed, one block comes off above and 32 below, leaving
    // 967 blocks or 1980416 bytes.
    remaining += volume->FreedExtents.RoundedLength(volume->BlockBytes);
    ULONGLONG margin = kCreateMarginBlocks * block;
    remaining = remaining > margin ? remaining - margin : 0;
  }
  Out->Capacity = capacity;
  Out->Remaining = remaining;
  Out->Used = capacity > remaining ? capacity - remaining : 0;
}

BOOLEAN UdfGetFileSystemInformation(DRIVE Drive, FileSystemInformation* Out) {
  UdfVolume* volume = EnterSlot(Drive);
  if (!volume || !Out) return FALSE;
  udf::StartFileSystemInformation(Out, volume->Revision);
  if (volume->MetadataPartition) Out->Flags |= FSINFO_METADATA_PARTITION;
  PartitionSpace* partition = volume->Partition0();
  if (partition && partition->SparingCount && WritableNow(*volume)) {
    Out->Flags |= FSINFO_SPARING_TABLE;
    Out->SparingEntriesUsed = SparingEntriesInUse(partition);
  }
  if (volume->GenericOwn) Out->Flags |= FSINFO_GENERIC_OWN;
  return TRUE;
}

}  // namespace udfm
