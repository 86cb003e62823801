// Mounting a write-once volume: the anchor of the volume's session, the volume descriptor
// sequence, the allocation table (or the metadata partition), the integrity sequence, the file
// set and the root directory, each only when everything before succeeded. A volume that does
// not read as one of this formatter's kind is declined, never half taken.
#include <fscore/config_values.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <initializer_list>

#include "mount/mount_reads.h"
#include "vat/vat_search.h"

namespace udfa {

namespace {

// Where anchors stand from the session start, and from the end of the recorded area.
constexpr ULONG kAnchorLate = 512;
constexpr ULONG kAnchorFirst = 256;
constexpr ULONG kAnchorEndDistance = 257;
constexpr USHORT kAnchorVariantTag = 0xFF02;
constexpr ULONG kAnchorProgressUnits = 64;
constexpr ULONG kProbeProgressUnits = 512;
// A table that maps the file set and the root holds at least their two entries.
constexpr ULONG kLeastVatEntries = 2;
// Revisions this formatter claims unless configured to claim every UDF volume.
constexpr USHORT kOldestRevision = udf::UDF_REVISION_102;
constexpr USHORT kNewestRevision = udf::UDF_REVISION_260;

const WCHAR kRecordingDirectory[] = u"DVD_RTAV";
const WCHAR kRecordingManager[] = u"VR_MANGR.IFO";

// A one-block buffer from the runtime heap, freed on every path.
class BlockBuffer {
 public:
  explicit BlockBuffer(ULONG Bytes) : Bytes_(Bytes ? static_cast<UCHAR*>(Rtl::malloc(Bytes)) : nullptr) {}
  ~BlockBuffer() { Rtl::free(Bytes_); }
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  UCHAR* Bytes() const { return Bytes_; }

 private:
  UCHAR* Bytes_;
};

// A sequence the anchor names must lie on the medium.
bool SequenceOnMedium(UdfaVolume& Volume, const udf::ExtentAd& Sequence) {
  ULONGLONG blocks = udf::DivideByBlockRoundUp64(Sequence.Length, Volume.Layout.BlockSize);
  return Sequence.Length != 0 && ULONGLONG(Sequence.Location) + blocks <= Volume.Layout.Capacity;
}

// The anchor at Block (tag 2, or its variant): taken when it checks there and its main
// sequence lies on the medium.
bool ReadAnchorAt(UdfaVolume& Volume, ULONG Block, UCHAR* Buffer) {
  if (Block >= Volume.Layout.Capacity) return false;
  if (!ReadVolumeBytes(Volume, MakeExtent(Block, Volume.Layout.BlockSize, PARTITION_ABSOLUTE), 0,
                       Volume.Layout.BlockSize, Buffer))
    return false;
  if (!Volume.CheckDescriptorTag(Buffer, udf::TAG_ANCHOR_POINTER, Block) &&
      !Volume.CheckDescriptorTag(Buffer, kAnchorVariantTag, Block))
    return false;
  udf::AnchorVolumeDescriptorPointer anchor;
  std::memcpy(&anchor, Buffer, sizeof(anchor));
  if (!SequenceOnMedium(Volume, anchor.MainVolumeDescriptorSequence)) return false;
  const udf::ExtentAd& main = anchor.MainVolumeDescriptorSequence;
  const udf::ExtentAd& reserve = anchor.ReserveVolumeDescriptorSequence;
  Volume.MainSequence = MakeExtent(main.Location, main.Length, PARTITION_ABSOLUTE);
  // A reserve sequence the medium does not hold is never read.
  Volume.ReserveSequence =
      SequenceOnMedium(Volume, reserve) ? MakeExtent(reserve.Location, reserve.Length, PARTITION_ABSOLUTE) : Extent{};
  Volume.TagSerial = anchor.Tag.TagSerialNumber;
  Volume.AnchorBlock = Block;
  return true;
}

// An anchor inside the partition its descriptors name is a file's data that looks like one: it
// never names the volume.
bool AnchorOutsidePartition(UdfaVolume& Volume) {
  ULONG start = Volume.Budget.Views.Physical.Start;
  return Volume.AnchorBlock < start || ULONGLONG(Volume.AnchorBlock) >= ULONGLONG(start) + Volume.PartitionLength;
}

// What a sequence read before (another anchor's) may have left.
void ForgetVolumeValues(UdfaVolume& Volume) {
  Volume.Layout.Flags &= ~LAYOUT_VIRTUAL_PARTITION;
  Volume.Budget.Views.Metadata.Clear();
  Volume.Budget.Views.Metadata.Active = false;
  Volume.FileSetExtent = Extent{};
  Volume.IntegrityExtent = Extent{};
  Volume.PartitionLength = 0;
  Volume.Revision = 0;
  Volume.OwnVolume = 0;
  Volume.ForeignImplementation = 0;
  Volume.ReadOnly = false;
}

// The main sequence, or the reserve one when the main does not read.
bool ReadVolumeDescriptors(UdfaVolume& Volume, UCHAR* Buffer) {
  ForgetVolumeValues(Volume);
  Volume.PartitionDescriptorCount = 0;
  if (Volume.ReadDescriptorExtent(0, Volume.MainSequence, Buffer, 0)) return true;
  if (Volume.Layout.AbortRequested() || Volume.ReserveSequence.Length() == 0) return false;
  ForgetVolumeValues(Volume);
  Volume.PartitionDescriptorCount = 0;
  return Volume.ReadDescriptorExtent(0, Volume.ReserveSequence, Buffer, 0);
}

// The anchor of the volume's session and the descriptors it names: 512 after the session's
// start (where an unclosed session has it), 256 after it, then 257 before the end of the
// recorded area, each only as far as the session's length reaches. The first anchor whose
// sequence reads and which lies outside its partition is taken.
bool ReadAnchoredDescriptors(UdfaVolume& Volume, UCHAR* Buffer) {
  const MediaLayout& layout = Volume.Layout;
  ULONG start = layout.VolumeSessionStart;
  ULONG end = layout.RecordedEnd;
  ULONG length;
  if (start < end) {
    length = end - start;
  } else {
    length = end < start ? 0 : layout.WrittenEnd;
    start = 0;
  }
  const struct {
    ULONG Least;  // the session's length must exceed this
    ULONGLONG Block;
  } candidates[] = {
      {kAnchorLate - 1, ULONGLONG(start) + kAnchorLate},
      {kAnchorFirst - 1, ULONGLONG(start) + kAnchorFirst},
      {kAnchorEndDistance - 1, ULONGLONG(start) + length - kAnchorEndDistance},
  };
  for (const auto& candidate : candidates) {
    if (layout.AbortRequested()) return false;
    if (length <= candidate.Least || candidate.Block >= layout.Capacity) continue;
    Volume.Progress.UnitsDone += kAnchorProgressUnits;
    if (!ReadAnchorAt(Volume, ULONG(candidate.Block), Buffer)) continue;
    if (ReadVolumeDescriptors(Volume, Buffer) && AnchorOutsidePartition(Volume)) return true;
  }
  // A later session's anchors lie inside the partition that began in the first session: that
  // session's own anchors name the volume then.
  const ULONG recorded = end > layout.WrittenEnd ? end : layout.WrittenEnd;
  for (const ULONG block : {kAnchorLate, kAnchorFirst}) {
    if (!start || layout.AbortRequested() || recorded <= block) break;
    Volume.Progress.UnitsDone += kAnchorProgressUnits;
    if (!ReadAnchorAt(Volume, block, Buffer)) continue;
    if (ReadVolumeDescriptors(Volume, Buffer) && AnchorOutsidePartition(Volume)) return true;
  }
  return false;
}

// A metadata file's entry of the type expected at Location in the physical partition: its
// extents become the metadata partition's map. Every extent must lie inside the partition the
// partition descriptor gives, and the partition on the medium.
bool ReadMetadataFileAt(UdfaVolume& Volume, ULONG Location, UCHAR FileType, UCHAR* Buffer) {
  MetadataPartitionView& metadata = Volume.Budget.Views.Metadata;
  const ULONG blockSize = Volume.Layout.BlockSize;
  const ULONG start = Volume.Budget.Views.Physical.Start;
  ULONG partitionBlocks = Volume.Layout.Capacity > start ? Volume.Layout.Capacity - start : 0;
  if (Volume.PartitionLength < partitionBlocks) partitionBlocks = Volume.PartitionLength;
  if (Location >= partitionBlocks) return false;
  if (!ReadVolumeBytes(Volume, MakeExtent(Location, blockSize, PARTITION_PHYSICAL), 0, blockSize, Buffer)) return false;
  udf::FileEntryView view;
  if (udf::ReadFileEntry(Buffer, blockSize, Location, &view) != udf::DESCRIPTOR_OK || view.Icb->FileType != FileType)
    return false;
  return metadata.LoadExtents(Buffer, blockSize, Location, blockSize, partitionBlocks) && metadata.ExtentCount() != 0;
}

// The metadata file, or its mirror when the file's entry does not read.
bool ReadMetadataFile(UdfaVolume& Volume, UCHAR* Buffer) {
  const MetadataPartitionView& metadata = Volume.Budget.Views.Metadata;
  return ReadMetadataFileAt(Volume, metadata.Location, udf::FILE_TYPE_METADATA_MAIN, Buffer) ||
         (metadata.MirrorLocation != kNoBlock && !Volume.Layout.AbortRequested() &&
          ReadMetadataFileAt(Volume, metadata.MirrorLocation, udf::FILE_TYPE_METADATA_MIRROR, Buffer));
}

// A metadata partition beside the virtual one: the latest table is found by itself (the file
// set lies in the metadata partition, which the table does not map), then the entries are
// reached through the metadata file.
bool ReadTableBesideMetadata(UdfaVolume& Volume, bool Probe, UCHAR* Buffer) {
  MetadataPartitionView& metadata = Volume.Budget.Views.Metadata;
  const Extent fileSet = Volume.FileSetExtent;
  metadata.Active = false;
  Volume.FileSetExtent = Extent{};
  const bool found = Volume.FindVirtualAllocationTable(Probe);
  Volume.FileSetExtent = fileSet;
  metadata.Active = true;
  return found && !Volume.Layout.AbortRequested() && ReadMetadataFile(Volume, Buffer);
}

// What lies in the partition: the allocation table of a virtual partition, the metadata
// partition's map, or both. A metadata partition is read, never written here: writing it on
// write-once media would mean writing the metadata file anew, so such a volume is read-only.
// Any other volume is not this formatter's.
bool ReadPartitionContents(UdfaVolume& Volume, bool Probe, UCHAR* Buffer) {
  if (Volume.Layout.AbortRequested() || !Volume.Layout.WriteOnce() || !Volume.Budget.Views.Physical.Valid) return false;
  const bool hasTable = (Volume.Layout.Flags & LAYOUT_VIRTUAL_PARTITION) != 0;
  if (!Volume.Budget.Views.Metadata.Active) return hasTable && Volume.FindVirtualAllocationTable(Probe);
  Volume.FileSetExtent.Partition = PARTITION_VIRTUAL;
  const bool read = hasTable ? ReadTableBesideMetadata(Volume, Probe, Buffer) : ReadMetadataFile(Volume, Buffer);
  Volume.ReadOnly = true;
  return read;
}

bool RevisionClaimed(UdfaVolume& Volume) {
  return Volume.ConfigValue(PC_MOUNTALLUDF) ||
         (Volume.Revision >= kOldestRevision && Volume.Revision <= kNewestRevision);
}

// The probe asks only whether an own volume in the layout this formatter creates is there.
bool ProbeHolds(UdfaVolume& Volume) {
  const MediaLayout& layout = Volume.Layout;
  return Volume.Budget.Views.Vat.Count() >= kLeastVatEntries &&
         Volume.AnchorBlock == ULONGLONG(layout.VolumeSessionStart) + kAnchorOffset &&
         Volume.Budget.Views.Physical.Start == ULONGLONG(layout.VolumeSessionStart) + kPartitionOffset;
}

// The root directory's entry read into the node table, with the root's children.
bool ReadRoot(UdfaVolume& Volume) {
  udf::NodeHeader root;
  return Volume.NodeRecords.RecordCount() != 0 && Volume.Nodes->ReadNode(udf::kRootNode, &root, nullptr, true) &&
         root.State != udf::NODE_NOT_READ;
}

// Everything from the anchor to the root; false when the medium holds no volume of this kind.
bool ReadVolume(UdfaVolume& Volume, bool Probe, UCHAR* Buffer) {
  Volume.NoVatFound = false;
  Volume.ErrorFlags &= ~VOLUME_ERROR_NO_VAT;
  if (!ReadAnchoredDescriptors(Volume, Buffer)) return false;
  // This system's volumes always use a virtual partition.
  if (Volume.OwnVolume) Volume.Layout.Flags |= LAYOUT_VIRTUAL_PARTITION;
  if (Volume.FileSetExtent.Length() == 0 || !ReadPartitionContents(Volume, Probe, Buffer)) return false;
  if (Volume.Revision == 0) Volume.Revision = Volume.Budget.Views.Vat.Revision;
  if (Volume.IntegrityExtent.Length() && !Volume.ReadDescriptorExtent(0, Volume.IntegrityExtent, Buffer, 0))
    return false;
  if (!RevisionClaimed(Volume) || Volume.Layout.AbortRequested()) return false;
  if (!Volume.ReadDescriptorExtent(0, Volume.FileSetExtent, Buffer, 0)) return false;
  if (Probe) {
    Volume.Progress.UnitsDone = kProbeProgressUnits;
    return ProbeHolds(Volume);
  }
  if (!ReadRoot(Volume)) return false;
  if (Volume.ConfigValue(PC_MOUNTDASHVRONLY) && !Volume.HasDvdVrFiles()) return false;
  // A disc with no room left (full, or closed for good) still mounts: its files are read.
  Volume.PlanSpace(true);
  return !Volume.Layout.AbortRequested();
}

}  // namespace

bool UdfaVolume::FindVirtualAllocationTable(bool Probe) {
  UseUdf15 = ConfigValue(PC_USEUDF15) != 0;
  Progress.Mode = PROGRESS_VAT_SEARCH;
  VatSearch search{this, &Budget, this, VatIcb, FileSetExtent};
  // The table's revision decides for itself; a mark the descriptors set stays.
  const bool marked = ReadOnly;
  bool found = udfa::FindVirtualAllocationTable(search, Probe);
  ReadOnly = ReadOnly || marked;
  if (!found) ErrorFlags |= VOLUME_ERROR_NO_VAT;
  return found;
}

bool UdfaVolume::HasDvdVrFiles() {
  ULONG directory, file;
  UCHAR kind = udf::NODE_FILE;
  if (!Nodes->FindChild(udf::kRootNode, kRecordingDirectory, &directory) ||
      !Nodes->GetIcb(directory, nullptr, nullptr, &kind) || kind != udf::NODE_DIRECTORY)
    return false;
  return Nodes->FindChild(directory, kRecordingManager, &file) && Nodes->GetIcb(file, nullptr, nullptr, &kind) &&
         kind == udf::NODE_FILE;
}

bool UdfaVolume::Mount(bool* Mounted, bool Probe) {
  *Mounted = false;
  const ULONG blockSize = Layout.BlockSize;
  if (!Writer || !Nodes || !(Layout.Flags & LAYOUT_WRITE_ONCE_SIZED) || !blockSize) return true;
  BlockBuffer buffer(blockSize);
  if (!buffer.Bytes()) return false;
  SemLock(Nodes->Lock);
  *Mounted = ReadVolume(*this, Probe, buffer.Bytes());
  // A volume with the read-only mark is served read-only.
  if (ReadOnly) Layout.Flags &= ~LAYOUT_APPENDABLE;
  SemUnlock(Nodes->Lock);
  return !Layout.AbortRequested();
}

}  // namespace udfa
