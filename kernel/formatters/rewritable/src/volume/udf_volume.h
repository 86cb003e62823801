// The rewritable formatter's object for one drive while it holds the drive: what it knows of
// the volume on the medium (its structures' extents, geometry, UDF values, integrity), what is
// waiting to be written, the node table of the tree and the block writer. Its methods live in
// the files of the folder that does the work (mount and format sequences, writers, slots).
#pragma once
#include <fscore/core.h>
#include <fscore/status.h>
#include <udf/node_table.h>
#include <udf/open_file_map.h>
#include <udf/osta_udf.h>

#include "writer/block_writer.h"

namespace udfm {

using udf::EmbeddedCopy;
using udf::LocalTime;
using udf::NodeTable;

// Volume flags.
enum : ULONG {
  VOLUME_READ_ONLY = 0x1,
  VOLUME_READ_ONLY_BY_POLICY = 0x1000,
  VOLUME_REFUSED = VOLUME_READ_ONLY | VOLUME_READ_ONLY_BY_POLICY,
};

// Integrity types of the logical volume integrity descriptor.
enum : ULONG { INTEGRITY_OPEN = 0, INTEGRITY_CLOSED = 1 };

// Progress modes of a long operation.
enum : ULONG { PROGRESS_NONE = 0, PROGRESS_FORMAT = 1, PROGRESS_SESSION_CLOSE = 16 };

// The end of the medium that background formatting leaves: the volume counts as fully
// formatted once FormattedUpTo reaches Capacity - this.
constexpr ULONG kFormatTail = udf::kBackgroundFormatTail;
constexpr ULONG kExclusionListLength = 255;


// What the medium and the configuration allow (QueryMediaAccess).
struct MediaAccess {
  bool Readable = false;
  bool Writable = false;
  bool PhysicallyFormattable = false;
  bool AppendOnly = false;
};

class UdfVolume final : public udf::NodeVolume, public udf::SpaceVolume, public Rtl::HeapObject {
 public:
  explicit UdfVolume(DRIVE Drive);
  ~UdfVolume();  // commits while a write error is pending, then frees everything
  UdfVolume(const UdfVolume&) = delete;
  UdfVolume& operator=(const UdfVolume&) = delete;
  bool Valid() const;  // node table, its lock and the block writer were had

  // --- volume object (volume/) ----------------------------------------------------------
  bool CreateWriter();  // the block writer, when there is none yet
  bool ReadGeometry();
  bool TakeWriterGeometry();  // the block writer's geometry; false (nothing taken) when it has none
  void ResetState();
  bool Commit() override;  // also what the allocator calls to get freed extents back
  bool CommitRunsElsewhere() { return CommitOwner && CommitOwner != ThreadActive(); }
  bool IsWritable(ULONG BlocksNeeded);
  void SetFlags(ULONG Bits) { Flags |= Bits; }
  bool ReadOnly() const { return (Flags & VOLUME_READ_ONLY) != 0; }
  bool CloseSession();
  // Takes over what the drive formatted in the background since the last look: defects in
  // the newly formatted part go to the bitmap and the Non-Allocatable Space.
  void TakeOverBackgroundFormat();
  // The drive formatted up to FormattedStart: its defects there go to the bitmap.
  void MergeBackgroundFormat(ULONG FormattedStart);
  // IsWritable without reporting a refusal (for status queries).
  bool WritableQuietly(ULONG BlocksNeeded);
  ULONGLONG Status1(ULONG* Status2);  // through the drive's current GetDriveStatus slot
  ULONG ConfigValue(ULONG Item);       // 0 when the core has none
  bool FullyFormatted() const {
    return CapacityBlocks < kFormatTail || FormattedUpToAddress >= CapacityBlocks - kFormatTail;
  }
  bool HasFlushWork();  // anything the next commit or the writer would write
  ULONGLONG NextUniqueIdValue();  // NextUniqueId, then increments it
  PartitionSpace* Partition0() { return udf::FindPartition(PartitionList, 0); }
  bool AddPartition(USHORT Number, ULONG Start, ULONG Length);
  void DropPartitions();
  void FreeEmbeddedCopies();

  // --- reading (reading/, sequences/) ---------------------------------------------------
  bool Mount(bool* Claimed);
  bool HarvestDefects();
  void CountNonAllocatableBlocks();
  bool IsKnownStructureBlock(ULONG Block);
  bool HasDvdVideoFiles();
  bool HasDvdVrFiles();
  USHORT SparingPacketBlocks = 0;  // blocks of a spare packet, as the sparable partition map says

  // --- format (sequences/) --------------------------------------------------------------
  bool Format(const WCHAR* Label);
  bool FormatSequence(const WCHAR* Label);

  // --- udf::NodeVolume ------------------------------------------------------------------
  bool LoadNode(ULONG Id, const Extent& Icb) override;  // reading/
  PartitionSpace* Partitions() override { return PartitionList; }
  USHORT UdfRevision() override { return Revision; }
  bool AbortRequested() override { return AbortFlag != 0; }
  void RememberNonAllocatable(ULONG Id) override { NonAllocatableNode = Id; }
  void MarkFileSetChanged() override { FileSetChanged = 1; }
  void QueueBecameBusy() override;

  // --- udf::SpaceVolume -----------------------------------------------------------------
  ULONG BlockSize() override { return BlockBytes; }
  ULONG PacketBlocks() override { return PacketSize; }
  bool MayCommit() override;  // volume/commit.cpp
  ULONG HighestUsedBlock() override { return HighestUsed; }
  ULONG FormattedUpTo() override { return FormattedUpToAddress; }
  void SetFormattedUpTo(ULONG Block) override { FormattedUpToAddress = Block; }
  ULONG Capacity() override { return CapacityBlocks; }
  bool StopRequested() override { return AbortFlag != 0; }
  void MarkSpaceBitmapChanged() override { SpaceBitmapChanged = 1; }
  void MarkFastFormatChanged() override { FastFormatChanged = 1; }
  bool GetUnformattedRegion(ULONG* Start) override;
  bool GetNextDefectAddress(ULONG From, ULONG* Address, ULONG* Mask) override;
  void YieldToBackgroundFormat(ULONG Target) override;
  ULONG ReverseTranslate(ULONG Absolute) override;
  void AppendNonAllocatable(ULONG Block, ULONG Count) override;  // entries/

  DRIVE Drive;

  // Dirty and state flags.
  UCHAR SparingTablesChanged = 0;
  UCHAR FileSetChanged = 0;
  UCHAR WriteErrorPending = 0;
  // A failed write whose data could not be put anywhere: every flush fails from then on, so a
  // program never takes lost data for kept.
  UCHAR WritesLost = 0;
  UCHAR SpaceBitmapChanged = 0;
  UCHAR FastFormatChanged = 0;
  UCHAR AbortFlag = 0;
  UCHAR OwnImplementation = 0;
  UCHAR GenericOwn = 0;
  UCHAR MetadataPartition = 0;
  UCHAR ForeignDvdRamDriver = 0;
  UCHAR MountRainierWritable = 0;
  UCHAR ReadFailureNoticeArmed = 1;
  UCHAR SpaceBitmapPresent = 1;
  UCHAR JustPhysicallyFormatted = 0;

  ULONG Flags = 0;

  // Integrity and structures.
  Extent IntegrityExtent;
  ULONG IntegrityType = INTEGRITY_CLOSED;
  Extent MainSequence;
  Extent ReserveSequence;
  Extent SpaceBitmapExtent;
  // The space bitmap's blocks as the last commit wrote them to WrittenBitmapAt, for a partition
  // of that length; null until a commit of this volume wrote them. Goes with the partitions.
  UCHAR* WrittenBitmap = nullptr;
  Extent WrittenBitmapAt;
  ULONG WrittenBitmapPartitionLength = 0;
  void ForgetWrittenBitmap();
  Extent SpareArea;
  Extent FileSetExtent;
  Extent RootIcb;
  Extent StreamDirectoryIcb;
  Extent NonAllocatableIcb;
  ULONG NonAllocatableNode = 0xFFFFFFFF;
  ULONG NonAllocatableBlocks = 0;
  ULONG UnallocatedSpaceLocation = 0xFFFFFFFF;
  ULONG UnallocatedSpaceSequenceNumber = 0;
  ULONG MetadataFileLocation = 0;
  ExtentList SparingTables;
  ExtentList FreedExtents;
  PartitionSpace* PartitionList = nullptr;
  USHORT NextPartitionNumber = 0;
  ULONG GoodAnchors = 0;
  EmbeddedCopy* EmbeddedCopies = nullptr;

  // Geometry, as the block writer reports it.
  ULONG BlockBytes = 2048;
  ULONG PacketSize = 32;
  ULONG PacketBytes = 32 * 2048;
  ULONG CapacityBlocks = 0;
  ULONG RecordedEnd = 0;
  ULONG SessionStart = 0;
  ULONG FormattedUpToAddress = 0;
  ULONG HighestUsed = udf::kUnknownBlock;  // of partition 0, as the bitmap read showed

  // UDF values.
  USHORT Revision = 0;
  USHORT DescriptorVersion = 0;
  USHORT TagSerial = 1;
  ULONGLONG NextUniqueId = 16;
  ULONG FileCount = 0;
  ULONG DirectoryCount = 0;
  ULONG SparingSequence = 0;
  LocalTime CreationTime = 0;
  LONG ZoneBias = 0;
  ULONG WriteCounter = 0;  // blocks written twice over (the completion adds 2 per block)

  // Progress of a long operation.
  ULONG ProgressMode = PROGRESS_NONE;
  ULONG ProgressStartTick = 0;
  ULONG ProgressEstimate = 0;
  ULONG ProgressPhase = 0;
  ULONG ProgressTotal = 0;
  ULONG ProgressDone = 0;

  // Slots the mount entry replaced, by their offset in the drive table / 4.
  PVOID SavedSlots[51] = {};
  ULONG PendingError = 0;

  CHAR ExclusionLists[3][kExclusionListLength + 1] = {};

  udf::RecordStore NodeRecords;
  NodeTable* Nodes = nullptr;
  BlockWriter* Writer = nullptr;
  ULONG CommitNesting = 0;
  // The thread whose commit runs, and the threads whose commits wait for it to end.
  SystemContext* CommitOwner = nullptr;
  ThreadWaiters CommitWaiters;
  // A thread moving a structure whose write failed: it holds the failed packet, which a
  // commit could need, so it never waits for one.
  SystemContext* RecoveringThread = nullptr;
  udf::OpenFileMap* OpenFiles = nullptr;  // slots/
};

// What the medium in the drive allows; null when the drive has no block interface.
BlockIoTable* QueryMediaAccess(DRIVE Drive, MediaAccess* Out);
bool PhysicalFormat(DRIVE Drive, ULONG OperationFlags);

// The formatter's slot number and the volume it keeps for a drive (null when none).
extern ULONG g_UdfSlot;
// Counts the commits that met a changed fast-format record during background formatting.
extern UCHAR g_CommitCounter;
UdfVolume* VolumeOf(DRIVE Drive);

}  // namespace udfm
