// The write-once volume's descriptors, laid out by the UDF layer's builders with this
// volume's values: a virtual partition over a write-once physical one, an open integrity
// descriptor, and the recognition sequence every session of ours begins with.
#include "session/volume_structures.h"

#include <udf/builders/integrity_descriptors.h>
#include <udf/builders/own_identity.h>
#include <udf/builders/volume_descriptors.h>

#include <cstring>

namespace udfa {

using namespace udf;

namespace {
// Each value is the descriptor's block offset within a sequence, so reordering the names moves
// descriptors on the medium.
enum : ULONG { PRIMARY, LOGICAL, PARTITION, UNALLOCATED, LV_INFO, TERMINATING };
constexpr USHORT kPartitionNumber = 0;
constexpr ULONG kIntegrityPartitions = 2;  // the physical and the virtual partition

// The length comes first here and the partition is dropped, so only absolute extents may be
// passed.
ExtentAd ExtentAdOf(const Extent& E) { return ExtentAd{E.Length(), E.Block}; }
}  // namespace

// The main and the reserve sequence both come from here with the same values and differ only in
// Location. With 16 blocks per sequence, Index 6 to 15 stay zeros. False means the partition maps
// or the logical volume descriptor could not be built.
bool BuildSequenceBlock(const VolumeValues& V, ULONG Index, UCHAR* Block, ULONG Location) {
  std::memset(Block, 0, V.BlockSize);
  switch (Index) {
    case PRIMARY: {
      char setText[kVolumeSetTextBytes];
      MakeVolumeSetText(setText, sizeof(setText), V.Creation, kMakerTag, V.Label);
      BuildPrimaryVolumeDescriptor(V.Stamp, PrimaryVolumeValues{V.Label, setText, V.Recorded}, Block, Location, Index);
      return true;
    }
    case LOGICAL: {
      // The order of the maps gives the partition references, physical 0 and virtual 1, and
      // BuildIntegrityBlock lists its sizes in the same order. Both maps name the one partition
      // number, since the virtual partition lies over the physical one.
      PartitionMapTable maps{};
      if (!AddPhysicalMap(&maps, kPartitionNumber) || !AddVirtualMap(V.Stamp.Revision, &maps, kPartitionNumber))
        return false;
      LogicalVolumeValues values{V.Label, V.BlockSize, ExtentToLongAd(V.FileSet), ExtentAdOf(V.Integrity), &maps};
      ULONG size = 0;
      return BuildLogicalVolumeDescriptor(V.Stamp, values, Block, V.BlockSize, Location, Index, &size);
    }
    case PARTITION: {
      PartitionValues values{};
      values.Number = kPartitionNumber;
      values.AccessType = PARTITION_ACCESS_WRITE_ONCE;
      values.Start = V.PartitionStart;
      // Everything from the partition's start to the capacity: a start of 549 and a capacity of
      // 1000 give 451 blocks.
      values.Length = V.PartitionBlocks;
      BuildPartitionDescriptor(V.Stamp, values, Block, Location, Index);
      return true;
    }
    case UNALLOCATED: BuildUnallocatedSpaceDescriptor(V.Stamp, Block, Location, Index); return true;
    case LV_INFO:
      BuildLvInfoDescriptor(V.Stamp, LvInfoValues{V.Label, kLvInfoProduct, kLvInfoVersion, kLvInfoContact}, Block,
                            Location, Index);
      return true;
    case TERMINATING: BuildTerminatingDescriptor(V.Stamp, Block, Location); return true;
    default: return true;  // zeros to the end of the sequence
  }
}

// Type matters for Index 0 alone: the session's start passes the open type, MarkVolumeState its
// own State.
bool BuildIntegrityBlock(const VolumeValues& V, ULONG Index, ULONG Type, UCHAR* Block, ULONG Location) {
  std::memset(Block, 0, V.BlockSize);
  // Index 1 gets its terminator and leaves at the next test; a higher Index leaves there as zeros.
  if (Index == 1) BuildTerminatingDescriptor(V.Stamp, Block, Location);
  if (Index != 0) return true;
  // The physical partition's size; the virtual one's free and size are not known from here.
  const IntegrityPartition partitions[kIntegrityPartitions] = {{0, V.PartitionBlocks},
                                                               {kUnknownFreeSpace, kUnknownFreeSpace}};
  // The revisions the volume's structures need: a 2.00 table is beyond a 1.50 reader.
  const USHORT revision = V.Stamp.Revision;
  // The time is the volume's Creation, which MarkVolumeState renews on each call, while the
  // primary descriptor takes the root's creation time.
  IntegrityValues values{.Recorded = V.Creation,
                         .Type = Type,
                         .NextUniqueId = V.NextUniqueId,
                         .Partitions = partitions,
                         .PartitionCount = kIntegrityPartitions,
                         .Files = V.Files,
                         .Directories = V.Directories,
                         .MinimumReadRevision = revision,
                         .MinimumWriteRevision = revision,
                         .MaximumWriteRevision = revision};
  ULONG size = 0;
  return BuildIntegrityDescriptor(V.Stamp, values, Block, V.BlockSize, Location, &size);
}

// Location must be the block the anchor is written to, as its tag names it; the two extents are
// the same in each copy.
void BuildVolumeAnchor(const VolumeValues& V, UCHAR* Block, ULONG Location) {
  std::memset(Block, 0, V.BlockSize);
  BuildAnchorPointer(V.Stamp, Block, Location, ExtentAdOf(V.Main), ExtentAdOf(V.Reserve));
}

// The tag carries the virtual block number, so the descriptor can be appended at another physical
// block under the same number.
void BuildVolumeFileSet(const VolumeValues& V, UCHAR* Block) {
  std::memset(Block, 0, V.BlockSize);
  FileSetValues values{V.Creation, V.Label, kFileSetIdentifier, ExtentToLongAd(V.Root),
                       ExtentToLongAd(V.StreamDirectory)};
  BuildFileSetDescriptor(V.Stamp, values, Block, V.FileSet.Block);
}

// Leaves Block untouched outside the records, so the caller must have zeroed it. Offset counts
// from the session's start: 17 selects record 1.
void BuildRecognitionSequenceBlock(USHORT Revision, ULONG Offset, UCHAR* Block) {
  if (Offset >= kRecognitionOffset && Offset - kRecognitionOffset < kRecognitionRecords)
    BuildRecognitionBlock(Block, RecognitionIdentifier(Revision, Offset - kRecognitionOffset));
}

// Places come from Layout, contents from V. The two must agree, which LayOutNewVolume ensures by
// copying the plan's extents into the volume before its values are taken.
bool BuildSessionBlock(const SessionLayout& Layout, const VolumeValues& V, ULONG Block, UCHAR* Buffer) {
  ULONG index = 0;
  std::memset(Buffer, 0, V.BlockSize);
  switch (Layout.BlockAt(Block, &index)) {
    case SessionBlock::Recognition: BuildRecognitionSequenceBlock(V.Stamp.Revision, Block - Layout.Start, Buffer); return true;
    // Blocks S+33 and S+49 both arrive with index 1 and get the same logical volume descriptor,
    // each with its own location.
    case SessionBlock::MainSequence:
    case SessionBlock::ReserveSequence: return BuildSequenceBlock(V, index, Buffer, Block);
    case SessionBlock::Integrity: return BuildIntegrityBlock(V, index, INTEGRITY_OPEN, Buffer, Block);
    case SessionBlock::Anchor: BuildVolumeAnchor(V, Buffer, Block); return true;
    case SessionBlock::Zero: return true;
  }
  return true;
}

}  // namespace udfa
