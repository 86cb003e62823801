// The write-once formatter's object for one drive while it holds the drive: what it knows of the
// volume on the medium (its structures' extents, UDF values, the allocation table and the space
// budget), the node table of the tree, the append writer and the drive slots it replaced. It is
// the owner the writer, the allocation table and the node table call back. Its methods live in
// the files of the folder that does the work (named beside each group below).
#pragma once
#include <fscore/core.h>
#include <udf/node_budget.h>
#include <udf/node_table.h>
#include <udf/open_file_map.h>
#include <udf/primitives.h>

#include "driver/drive_progress.h"
#include "layout/media_layout.h"
#include "space/space_budget.h"
#include "vat/vat_volume.h"
#include "writer/append_owner.h"
#include "writer/append_writer.h"

namespace udfa {

using udf::Extent;
using udf::ExtentList;
using udf::LocalTime;

// UdfaVolume::ErrorFlags. The first byte's write errors are cleared by each closing write of
// the allocation table; a write-back failing twice leaves VOLUME_ERROR_READ_ONLY.
enum : ULONG {
  VOLUME_ERROR_WRITE = 0x02,  // a structure write failed
  VOLUME_ERROR_WRITE_BACK = 0x20,  // a step of a write-back failed
  VOLUME_ERROR_READ_ONLY = 0x40,  // the volume was turned read-only after a failed write-back
  // 0x80: kVolumeErrorMovedFixedData (writer/append_owner.h)
  VOLUME_WRITE_ERRORS = 0xE2,
  VOLUME_ERROR_NO_VAT = 0x8000,  // no allocation table was found at mount
};

// The integrity type MarkVolumeState writes.
enum : ULONG { INTEGRITY_OPEN = 0, INTEGRITY_CLOSED = 1 };

// Blocks from the start of a session to the physical partition of a volume this formatter
// creates, and the first block of that session's anchor.
constexpr ULONG kPartitionOffset = 549;
constexpr ULONG kAnchorOffset = 512;
constexpr ULONGLONG kFirstUniqueId = 16;
// Progress units an append-address query counts.
constexpr ULONG kSyncProgressUnits = 80;

class UdfaVolume final : public VatVolumeFields,
                         public AppendOwner,
                         public VatBlockSource,
                         public VatBlockSink,
                         public udf::NodeSpaceBudget,
                         public udf::NodeVolume,
                         public Rtl::HeapObject {
 public:
  explicit UdfaVolume(DRIVE Drive);
  ~UdfaVolume();  // waits for the writer's packets, then frees everything
  UdfaVolume(const UdfaVolume&) = delete;
  UdfaVolume& operator=(const UdfaVolume&) = delete;

  // --- the volume object (volume/) -----------------------------------------------------
  // Resets the node table, binds the space budget to the medium, sets the next unique id to
  // 16, clears every extent and takes the one-block buffer of the allocation table's entry;
  // false when a lock, the buffer or the node table could not be had.
  bool Init();
  // Appendable and not foreign; with Report a foreign volume reports RESULT_MEDIAFULL.
  bool IsWritable(bool Report = true);
  // Asks the device for its append address and re-plans the budget when it moved.
  bool SyncAppendAddress();
  // The same, Wait first waiting for every packet's write; with ChargeGap the blocks the
  // recorder used beyond the formatter's next block come out of the budget.
  bool SyncAppendAddress(bool Wait, bool ChargeGap);
  // Makes the append writer, when there is none yet, and binds the budget to the medium it
  // reads; false when the medium does not read (yet) or memory is short.
  bool CreateWriter();
  // Writes everything changed back (up to four rounds); Wait waits for the packets' writes.
  bool Sync(bool Wait);
  // Bytes user data may still take, and whether a user write of Bytes fits.
  ULONGLONG FreeBytes();
  bool CheckWriteSpace(ULONGLONG Bytes);
  // Plans the space budget (Full: every reservation made again).
  bool PlanSpace(bool Full);
  // Anything a flush or a write-back would write: the writer's current packet, changed nodes,
  // a pending file set descriptor, a volume that is not clean.
  bool HasFlushWork();
  ULONGLONG Status1(ULONG* Status2);  // through the drive's current GetDriveStatus slot
  ULONG ConfigValue(ULONG Item);  // 0 when the core has none
  ULONGLONG NextUniqueIdValue();  // NextUniqueId, then increments it

  // --- the mount sequence and the descriptor handlers (mount/) --------------------------
  // Finds and reads the volume; *Mounted says whether one of this formatter's kind was
  // taken. Probe checks only that an own volume with the standard layout is there.
  bool Mount(bool* Mounted, bool Probe);
  bool CheckDescriptorTag(const UCHAR* Buffer, USHORT Identifier, ULONG Location);
  bool DispatchDescriptor(ULONG Node, UCHAR* Block, ULONG Offset, const Extent& At, ULONG* Length);
  bool ReadDescriptorExtent(ULONG Node, const Extent& At, UCHAR* Buffer, ULONG Kinds);
  bool ReadDirectory(ULONG Node, const ExtentList& Extents);
  bool FindVirtualAllocationTable(bool Probe);
  bool HasDvdVrFiles();

  // --- creation, write-back and session close (session/) -------------------------------
  bool CreateFirstSession(const WCHAR* Label);
  // One attempt of the creation: closes an open session that holds data, then lays out the
  // volume (Reuse: in the partition of the own volume found).
  bool CreateInSession(const WCHAR* Label, bool Reuse);
  // Writes the allocation table unless the volume is clean; a second failure leaves the
  // volume read-only.
  bool WriteBack(bool Closing, bool Wait);
  bool WriteSessionClose(bool Closing);
  bool CloseSession(bool Final);
  // After a session close at dismount (flag 4): the next session's recognition sequence,
  // anchors and allocation table.
  bool OpenNextSession();
  // Blocks the next session's start takes on the medium, packets and link blocks included.
  ULONG NextSessionStartBlocks();
  bool ReopenSession(bool CopyAnchor);
  bool WriteFileSetDescriptor(bool AtCreation);
  bool WriteVolumeDescriptorSequence(const Extent& At);
  // Sets the creation time and zone bias; with Write writes the integrity sequence with State
  // as its type, else only sets the clean flag to State.
  bool MarkVolumeState(ULONG State, bool Write);
  // The root's record with the label, the creation time and the root ICB; unique ids from 16.
  bool SetRootLabel(const WCHAR* Label);
  bool WriteSystemStreamDirectory();

  // --- the node write-back (writeback/) ------------------------------------------------
  bool WriteChangedNodes();
  bool WriteNodeEntry(ULONG Id, ULONG* BlocksUsed);

  // --- AppendOwner (volume/) -----------------------------------------------------------
  ULONG MapToAbsoluteBlock(const Extent& At) override;
  bool ReadEmbedded(const Extent& At, ULONG Offset, ULONG Length, void* To) override;
  bool ReserveAppend(ULONG Blocks, ULONG* First) override;
  void ReplanSpace() override;
  bool SetVatEntries(ULONG FirstVirtual, ULONG Count, ULONG OldBlock, ULONG NewBlock) override;
  void VatWritten() override;
  bool MoveFileExtent(ULONG_PTR Node, ULONG FileBlock, ULONG Count, ULONG OldBlock, ULONG NewBlock) override;
  void MarkFileDamaged(ULONG_PTR Node) override;
  bool RetagDescriptor(UCHAR* Bytes, ULONG Block) override;
  bool MoveFixedBlocks(ULONG OldBlock, ULONG Count, ULONG NewBlock) override;
  // Where the table just written keeps its body, noted so that the body's move is followed.
  void NoteTableBody();
  bool FollowTableBody(UCHAR* Entry);
  void RaiseVolumeError(ULONG Flags) override { ErrorFlags |= Flags; }
  void NotifyUser(ULONG Code) override;

  // --- VatBlockSource and VatBlockSink (volume/) ---------------------------------------
  bool ReadBlock(ULONG Absolute, UCHAR* Buffer) override;
  void NoteRecorded(ULONG Absolute) override;
  void RecoveryStarted(ULONG TotalBlocks) override;
  void RecoveryProgress(ULONG DoneBlocks) override;
  bool WriteBlocks(ULONG Absolute, const UCHAR* Data, ULONG Blocks) override;

  // --- udf::NodeSpaceBudget (volume/) --------------------------------------------------
  bool ReserveNodeBlocks(ULONG Blocks) override;
  void ReleaseNodeBlocks(ULONG Blocks) override;
  bool ReserveAllocated(ULONG Blocks) override;
  void ReleaseAllocated(ULONG Blocks) override;

  // --- udf::NodeVolume (volume/; LoadNode in mount/) -----------------------------------
  bool LoadNode(ULONG Id, const Extent& Icb) override;
  udf::PartitionSpace* Partitions() override { return nullptr; }
  USHORT UdfRevision() override { return Revision; }
  bool AbortRequested() override { return Layout.AbortRequested(); }
  void RememberNonAllocatable(ULONG) override {}
  void MarkFileSetChanged() override { FsdPending = 1; }
  void QueueBecameBusy() override;

  DRIVE Drive;

  // Inherited from VatVolumeFields: Clean (the allocation table on the medium describes the
  // volume), NextUniqueId, NumberOfFiles, NumberOfDirectories, ReadOnly (the read-only mark of
  // the descriptor checks), LogicalVolumeIdentifier, NoVatFound (the no-table mark) and the
  // table entry's location.
  UCHAR FsdPending = 0;  // the file set descriptor is written before the next table

  // Drive slots the formatter replaced, by their offset in the drive table / sizeof(PVOID).
  PVOID SavedSlots[sizeof(DriveOperationTable) / sizeof(PVOID)] = {};

  udf::RecordStore NodeRecords;
  udf::NodeTable* Nodes = nullptr;  // its lock is the node table's
  AppendWriter* Writer = nullptr;  // owned: one reference
  udf::OpenFileMap* OpenFiles = nullptr;  // the file slots'

  ULONG ErrorFlags = 0;
  UCHAR* VatIcb = nullptr;  // one block: the last table entry read or written
  // The last table's body in blocks of its own (physical partition), and how many of its
  // blocks a commit moved by how much: its entry follows when it moves.
  struct {
    ULONG Planned = kNoBlock, Blocks = 0, Moved = 0;
    LONG Shift = 0;
  } VatBody;

  USHORT TagSerial = 0;  // of the anchor
  USHORT Revision = 0;  // UDF revision, 0x150, 0x201, ...; 0 until known
  USHORT TagVersion = 2;  // descriptor tag version, 2 or 3
  LocalTime CreationTime = 0;  // local Unix seconds
  LONG ZoneBias = 0;  // seconds

  ProgressState Progress;

  UCHAR OwnVolume = 0;  // written by this system or an implementation taken as own
  UCHAR ForeignImplementation = 0;  // keeps the volume from being written
  udf::EmbeddedCopy* EmbeddedCopies = nullptr;

  Extent RootIcb;
  Extent MainSequence;
  Extent ReserveSequence;
  Extent IntegrityExtent;
  Extent FileSetExtent;
  Extent StreamDirectoryIcb;  // revision 0x200 and later
  ULONG AnchorBlock = kNoBlock;  // where the anchor read at mount lies

  MediaLayout Layout;
  SpaceBudget Budget{&Layout};  // with the partition views and the allocation table

  // Serialises the write-back steps, the remapping of written file data and the Write slot's
  // data path.
  Semaphore* VolumeLock = nullptr;
  ULONG BusyCount = 0;  // write-back passes in progress
  USHORT PartitionDescriptorCount = 0;
  ULONG PartitionLength = 0;  // blocks, as the first partition descriptor gives them
  UCHAR RefuseMeiVolumes = 0;  // volumes written by "*MEI_ODSD" are refused
};

// Prepares the medium through the block interface: InitMedia for a medium that needs it or
// with flag 0x8000, else a session close (session/).
bool InitialiseMedium(DRIVE Drive, ULONG Flags);

// The formatter's slot number and the volume it keeps for a drive (null when none).
extern ULONG g_UdfaSlot;
UdfaVolume* UdfaVolumeOf(DRIVE Drive);

}  // namespace udfa
