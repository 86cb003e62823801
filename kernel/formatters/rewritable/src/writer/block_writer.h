// The block writer: how the rewritable formatter reads and writes its medium. Everything goes
// through the block interface the block layer hangs on the drive, a packet (the drive's fixed
// write unit) at a time: packets are kept in packet buffers made of the layer's read and write
// buffers, partition addresses are translated through the metadata map and the sparing map,
// writes are submitted asynchronously with a completion routine, a thread can wait for all of
// them, and failed writes are recovered: a data packet moves to a spare packet, a volume
// structure to new blocks, a failed anchor lowers the count of good anchors, and what cannot
// be repaired leaves the volume read-only.
#pragma once
#include <boiom/block_io.h>
#include <runtime/memory.h>
#include <runtime/sync.h>
#include <runtime/thread.h>
#include <udf/partition_space.h>
#include <udf/primitives.h>

#include "writer/thread_waiters.h"

namespace udfm {

constexpr ULONG kInvalidAddress = 0xFFFFFFFF;
// A sparing map entry whose spare failed too: it replaces nothing any more.
constexpr ULONG kSparingEntryDefective = 0xFFFFFFF0;

using udf::Extent;
using udf::ExtentList;
using udf::PartitionSpace;

class UdfVolume;
class BlockWriter;

// What a packet holds, given by whoever asks for it (bits).
enum : ULONG {
  PACKET_FATAL = 0x1,      // a failed write makes the volume read-only at once
  PACKET_STRUCTURE = 0x2,  // a volume structure that can be moved to new blocks
  PACKET_DIRECTORY = 0x4,  // directory data that can move to a spare packet
  PACKET_FILE = 0x10,      // file data that can move to a spare packet
};

// Write kinds the structure writers give (the same bits).
enum : ULONG { WRITE_KIND_FATAL = 1, WRITE_KIND_STRUCTURE = 2, WRITE_KIND_ENTRY = 4 };

struct PacketBuffer : Rtl::HeapObject {
  ULONG References = 0;
  BlockWriter* Writer = nullptr;
  PacketBuffer* Next = nullptr;
  ULONG Address = 0;  // first block on the medium, translated
  ULONG SortKey = 0;
  PoolBufferRef* ReadBuffer = nullptr;
  BlockBufferRecord* WriteBuffer = nullptr;
  UCHAR* Data = nullptr;
  // The bytes of a failed write while it waits for recovery, out of the block layer's buffers:
  // a flush that waits for a buffer must not wait on the recovery only it would run.
  UCHAR* Parked = nullptr;
  ULONG ValidBlocks = 0;
  // Blocks [0, Filled) of Data hold the packet's bytes. A new packet's buffer comes with
  // whatever it held before: the rest is zeroed when a write skips over it and before the
  // packet goes to the medium, and reads as zeros until then.
  ULONG Filled = 0;
  UCHAR InFlight = 0;
  UCHAR WaitResult = 0;
  UCHAR Dirty = 0;
  UCHAR MustRead = 0;
  // A block of the packet could not be read: the medium's copy is all there is of the blocks
  // past ValidBlocks, so the packet is never written over it.
  UCHAR Unreadable = 0;
  ULONG Users = 0;
  ULONG Kind = 0;
  ULONG Owner = 0;  // node id; after a failed write, the blocks of the failed request
  Semaphore* Lock = nullptr;
  ULONG Errors = 0;  // 0x1: failed, waits for recovery
  ULONG AbortedWrites = 0;  // aborted submissions in a row; bounded before the write counts as failed
  // The writer's epoch of the oldest change not yet sent (with Dirty) and of the oldest change
  // the write in flight carries (with InFlight): a flush waits only for changes made before it.
  ULONGLONG DirtyEpoch = 0;
  ULONGLONG InFlightEpoch = 0;

  void AddRef();
  void Release();  // the last reference writes a dirty packet out first
  // Makes Data available (read from the medium, or zeros) and counts a user; false, and no
  // user counted, when no buffer could be had. Every Acquire is paired with an Unacquire.
  bool Acquire();
  // The last user submits a dirty packet, or gives a clean packet's buffer back.
  void Unacquire();
  // Copies what lies within ValidBlocks, zero-fills the rest; false when fewer bytes were valid.
  bool Read(ULONG Offset, ULONG Count, void* Buffer);
  // Bytes, or zeros for a null Bytes; the packet becomes the writer's Current (acquired and
  // referenced by the writer until the next packet takes its place or Finish), so a caller
  // needs only its own reference.
  bool Write(ULONG Offset, ULONG Count, const void* Bytes);
  // Marks the packet changed since Epoch (0: before any flush) unless it holds an older change.
  void MarkDirty(ULONGLONG Epoch);

 private:
  friend class BlockWriter;
  void LoadData();
  void LoadFromMedium();
  // Bytes (zeros for null) are what the packet holds at Offset already, as sent or owed.
  bool Holds(ULONG Offset, ULONG Count, const void* Bytes) const;
  // Zeros what no write filled, before the packet's bytes leave it whole.
  void ZeroUnfilled();
  bool ReadBlockAlone(ULONG Block, UCHAR* To);
  BlockBufferRecord* NewWriteBuffer(PVOID* Data, ULONG* Blocks);
  bool TakeWriteBuffer();
  // Moves Data out of its write buffer into memory of its own and gives the buffer back; false
  // when no memory could be had.
  bool Park();
  void DropData();
  void Destroy();
};

// Errors bits.
enum : ULONG { PACKET_ERROR_FAILED = 0x1 };

// Byte access to one extent, a packet at a time.
class ExtentStream : public Rtl::HeapObject {
 public:
  bool Read(ULONGLONG Offset, ULONG Count, void* Buffer);
  bool Write(ULONGLONG Offset, ULONG Count, const void* Bytes);  // null Bytes: zeros
  // Releases every packet and the writer and frees the stream; answers Result.
  bool Close(bool Result);

  BlockWriter* Writer = nullptr;
  Extent Covered;
  ULONG FirstOffset = 0;  // byte offset of the extent within its first packet
  ULONG PacketCount = 0;
  PacketBuffer** Packets = nullptr;
  LONG Current = -1;
};

// The geometry the writer reports.
struct WriterGeometry {
  ULONG BlockSize = 0;
  ULONG PacketBlocks = 0;
  ULONG Capacity = 0;     // EndAddress
  ULONG RecordedEnd = 0;  // Limit
  ULONG SessionStart = 0;
  ULONG FormattedUpTo = 0;
};

// A run of the metadata file: partition 1 addresses index the runs laid end to end.
struct MetadataRun {
  ULONG FirstBlock;
  ULONG Blocks;
};

class BlockWriter : public Rtl::HeapObject {
 public:
  // Opens the drive's block interface; Valid() is false when there is none or it did not open.
  BlockWriter(DRIVE Drive, UdfVolume* Volume);
  bool Valid() const { return Handle != nullptr && Lock != nullptr; }

  void Reattach(DRIVE Drive);
  void AddRef();
  // The last reference first writes out and recovers what is left (holding that reference, so
  // that a recovery's streams cannot end the writer inside it), then destroys the writer.
  void Release();
  bool AcceptsWrites() const { return Writable != 0; }
  void StopAcceptingWrites() { Writable = 0; }
  bool DriveSpares();  // the drive remaps defects itself
  void GetGeometry(WriterGeometry* Out) const;
  // The packet holding the extent's first block, with a reference for the caller (Release it);
  // null at or past Limit or outside the partition. For update its bytes are read from the
  // medium when first used; for overwrite a new packet starts as zeros.
  PacketBuffer* GetPacketForUpdate(const Extent& At, ULONG Kind, ULONG Owner);
  PacketBuffer* GetPacketForOverwrite(const Extent& At, ULONG Kind, ULONG Owner);
  void StartWrite(PacketBuffer* Packet, ULONG Address);
  bool Finish();   // releases Current, then flushes the block layer
  void WaitAll();  // until no packet is in flight; any number of threads may wait
  // Until every change made before the call is written (or has failed): the writes others
  // start meanwhile are not waited for, so a flush ends under writing that never pauses.
  void WaitWritten();
  // Writes the packet at Address and waits for it. True when all of it reached the medium;
  // the caller's reference is then released. On false the caller still holds it.
  bool WriteNow(PacketBuffer* Packet, ULONG Address);
  bool ReadExtent(const Extent& From, ULONGLONG Offset, ULONG Count, void* Buffer);
  // Null with RESULT_NORESOURCES reported when a packet could not be had.
  ExtentStream* OpenStream(const Extent& Over, bool WholeWrite, ULONG Kind, ULONG Owner);
  void SetPartitions(PartitionSpace* List) { Partitions = List; }
  ULONG Translate(const Extent& At);
  ULONG ReverseTranslate(ULONG Absolute);
  ULONG ToAbsolute(const Extent& At);
  bool InPartition(const Extent& At);
  // The translated first block of the packet that holds At's first block, and that block's
  // place in the packet; kInvalidAddress when At lies outside its partition or the medium.
  ULONG PacketAddress(const Extent& At, ULONG* BlockInPacket);
  bool BuildMetadataMap(const ExtentList& Extents);
  // Recovery of failed writes; every file operation calls it first.
  void DrainErrors();
  bool SpareBlock(ULONG Block);
  // Blocks of one spare packet: the sparable map's packet length (the drive's packet without one).
  ULONG SparingUnit() const;
  // Whether a failed packet can be spared as the map says: the map's units and the drive's
  // packets nest, the smaller tiles the larger from the partition's start, and every spare in
  // use lies on whole packets.
  bool SparingFitsPackets();
  // Stops keeping packets open (before a session close or at the end of a format).
  void StopCache();
  bool HoldsUnwrittenData();

  // The completion routine the block layer calls.
  static VOID OnComplete(PVOID Context, BlockBufferRecord* Record, ULONG SortKey, ULONG Partition, ULONG Address,
                         ULONG Blocks, ULONG BlocksDone, ULONG Aborted, ULONG Zero, ULONG Failed);

  BlockIoTable* Interface = nullptr;
  BoioCache* Handle = nullptr;
  PacketBuffer* Packets = nullptr;
  // Every thread waiting for writes; a completion wakes them all (each looks again).
  ThreadWaiters Waiters;
  ULONG BlockSize = 0;
  ULONG PacketBlocks = 0;
  ULONG PacketBytes = 0;
  ULONG BuffersInUse = 0;
  ULONG FramesPerRequest = 1;
  ULONG EndAddress = 0;
  ULONG Limit = 0;
  ULONG SessionStart = 0;
  ULONG FormattedUpTo = 0;
  ULONG ThirdAddress = 0;
  UCHAR Writable = 0;
  UCHAR AppendOnly = 0;
  PartitionSpace* Partitions = nullptr;
  MetadataRun* MetadataMap = nullptr;
  DRIVE Drive = nullptr;
  UdfVolume* Volume = nullptr;
  ULONG Sequence = 0;
  ULONGLONG Epoch = 1;  // moves on at each WaitWritten
  // The packets written last, oldest first, each acquired and referenced by the writer: a
  // commit that goes back and forth between a few packets (entries in one, directories in
  // another) sends each once, when it ends or when more packets than these are open.
  static constexpr ULONG kOpenPackets = 4;
  PacketBuffer* Open[kOpenPackets] = {};
  ULONG OpenCount = 0;
  Semaphore* Lock = nullptr;
  ULONG References = 1;

 private:
  ~BlockWriter();
  void Attach();
  void WriteOutForTheEnd();
  PacketBuffer* GetPacket(const Extent& At, ULONG Kind, ULONG Owner, bool MustRead);
  PacketBuffer* GetPacketAt(ULONG Address, ULONG Kind, ULONG Owner, bool MustRead);
  void Submit(PacketBuffer* Packet, ULONG Address);
  void MovePacket(PacketBuffer* Packet, ULONG Address);  // its write buffer goes along
  bool AnyInFlight();
  bool AnyInFlightFrom(ULONGLONG Epoch);  // a write in flight carries a change of Epoch or before
  template <typename Condition>
  void WaitFor(Condition Done);
  void WakeWaiters();
  void ReleaseCurrent();  // every open packet, oldest first
  void ReleaseOldestOpen();
  bool IsOpen(const PacketBuffer* Packet) const;
  void Forget(const PacketBuffer* Packet);  // no longer open (the writer's hold goes with it)
  // Data the writer gives up on goes to the machine log, once: no caller may be left to tell.
  void ReportLostData();
  void Recover(PacketBuffer* Packet);
  bool RecoverStructure(PacketBuffer* Packet);
  // The drive's other packets in the spare packet that holds partition block Block.
  struct UnitSibling {
    PacketBuffer* Packet;
    ULONG Block;  // its first partition block
    bool KeptForRecovery;  // its own write failed: the hold it kept is the one used here
  };
  bool HoldUnitSiblings(ULONG Block, ULONG Kind, UnitSibling** Out, ULONG* Count);
  void LetUnitSiblingsGo(UnitSibling* Siblings, ULONG Count, bool ToSpare);
  bool Relocate(Extent* Structure);
  bool StructureHolds(const Extent& Structure, ULONG Address);
  void RewriteAnchors();
  ULONG PartitionBlock(const Extent& At);
  // Blocks from At's first on that lie one after another up to the end of its sparing unit.
  ULONG BlocksLeftInUnit(const Extent& At);
  // Free entries of partition 0's map whose spares lie one after another from a packet's start,
  // Count of them (one per unit of the packets spared); false when there are none.
  bool FindSpareRun(ULONG Count, USHORT* Entries);
  friend struct PacketBuffer;
  friend class ExtentStream;

  bool Ending_ = false;  // the last reference is writing out what is left
  LONG LossReported_ = 0;
};

}  // namespace udfm
