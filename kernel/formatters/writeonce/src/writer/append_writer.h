// The append writer: the write-once formatter's only way to its medium. Everything it records is
// placed at provisional blocks in packet-sized buffers and appended when the packets are
// committed, in ascending order at the medium's real append point; packets that land elsewhere
// than planned have whatever points at them repaired through the owner. Reads come from a
// pending packet, or from the medium through a small cache. Failed writes are tried again at
// new addresses a bounded number of times, then given up with one notice per volume.
#pragma once
#include <runtime/sync.h>
#include <runtime/thread.h>

#include "layout/media_layout.h"
#include "writer/append_owner.h"
#include "writer/append_packet.h"
#include "writer/read_cache.h"
#include "writer/recorded_ranges.h"

namespace udfa {

// One write: Length bytes (zeros for a null Source) at byte Offset of the extent At.
struct AppendWrite {
  udf::Extent At;
  const void* Source = nullptr;
  ULONG Length = 0;
  ULONG Offset = 0;
  ULONG Kind = 0;
  ULONG_PTR Owner = 0;
  ULONG Key = 0;  // file block of the extent's start (kind 0x10)
};

// A lost wake-up delays the next look at the writes in flight by at most this long.
constexpr ULONG kWaitAllLookMs = 10000;
// Packets the writer may hold (being filled, on their way, or refused and waiting for the next
// commit) before more data waits for them: well below the block layer's share of the pool.
constexpr ULONG kMostHeldPackets = 32;

class AppendWriter : public Rtl::HeapObject {
 public:
  // Classifies the medium and, when it reads, opens the block interface and fills Layout (its
  // Drive set by the caller).
  // Null when a lock, the block interface, its handle or the layout is missing.
  static AppendWriter* Create(AppendOwner* Owner, MediaLayout* Layout);

  // Reads the medium's addresses again; with Reset a moved append point starts a new session.
  virtual bool Refresh(bool Reset);
  virtual void AddRef();
  virtual void Release();
  // A child giving access to the extent's first blocks (*Bytes of them); release it before the
  // writer goes.
  virtual AppendPacket* GetReadPacket(const udf::Extent& At, ULONG Kind, ULONG_PTR Owner, ULONG* Bytes);
  // Sends a top-level packet (or a child's parent) to the medium at its address.
  virtual void WritePacket(AppendPacket* Packet);
  // Writes the current packet when dirty, then flushes the block layer; false on a medium that
  // is not write-once.
  virtual bool FlushCurrent();
  // Until no packet but the current one is being written.
  virtual void WaitAll(bool Flush);
  virtual bool Read(const udf::Extent& At, ULONG Offset, ULONG Length, void* To);
  // How many packets commits placed elsewhere than planned, repairing the maps into them.
  ULONG Placements() const { return Placements_; }
  // Read, unless a packet was placed elsewhere since Placements() answered Seen: a map looked
  // up before that may name the packet's old place, and *Moved says to look it up again.
  bool ReadUnmoved(const udf::Extent& At, ULONG Offset, ULONG Length, void* To, ULONG Seen, bool* Moved);
  // True when every byte was placed.
  virtual bool Write(const AppendWrite& Request);
  // Whether file block FileBlock of Node sits in a packet not yet recorded, and at which block.
  virtual bool FindPending(ULONG_PTR Node, ULONG FileBlock, ULONG* Block);

  // Asks the device for its append address and takes it when it is believable.
  bool QueryAppendAddress();
  // Appends every pending packet at the real append point; false when a packet could not be
  // placed or the commit was stopped. Wait: a commit running on another thread is waited for.
  bool Commit(bool Wait);
  // With kMostHeldPackets or more held, waits for the writes in flight and commits what they
  // left pending. Called where no block is taken but not yet written.
  void LimitHeldPackets();

  // Whether the current packet holds data not sent to the medium yet.
  bool CurrentHoldsData() const;
  // For tests and the volume's drain.
  ULONG UnitBlocks() const { return UnitBlocks_; }
  ULONG PacketCount() const { return PacketCount_; }
  RecordedRanges& Recorded() { return Ranges_; }

  // The block layer's completion of a packet's write.
  static VOID OnWritten(PVOID Context, BlockBufferRecord* Record, ULONG SortKey, ULONG Partition, ULONG Address,
                        ULONG Blocks, ULONG BlocksDone, ULONG Aborted, ULONG Zero, ULONG Failed);

 private:
  friend struct AppendPacket;
  AppendWriter(AppendOwner* Owner, MediaLayout* Layout) : Owner_(Owner), Layout_(Layout) {}
  virtual ~AppendWriter();
  bool Open();
  bool ReadAddresses();

  // Packets (packet_list.cpp, read_path.cpp).
  static ULONG Lesser(ULONGLONG A, ULONGLONG B) { return ULONG(A < B ? A : B); }
  ULONG BlockOf(const udf::Extent& At, ULONG Index);
  void FitBetweenNeighbours(ULONG Block, ULONG* Start, ULONGLONG* End);
  AppendPacket* FindCovering(ULONG Block);
  void Link(AppendPacket* Packet);
  void Unlink(AppendPacket* Packet);
  // Out of the list with its children, its holder's reference given up.
  void Retire(AppendPacket* Packet);
  AppendPacket* NewWritable(ULONG Block);
  AppendPacket* WritableFor(ULONG Block);
  AppendPacket* AddChild(AppendPacket* Parent, ULONG Block, ULONG Kind, ULONG_PTR Owner, ULONG Key);
  // A child of Parent from Block to the parent's end, holding a reference on the parent.
  AppendPacket* ViewAt(AppendPacket* Parent, ULONG Block);
  AppendPacket* ReadPacketAt(ULONG Block);
  AppendPacket* LoadFromMedium(ULONG Start, ULONG Blocks, bool Remember);
  bool ReadChecked(const udf::Extent& At, ULONG Offset, ULONG Length, void* To, const ULONG* Seen, bool* Moved);
  void ReleaseBuffers(AppendPacket* Packet);
  bool AnyWriteInProgress();
  void MakePending(AppendPacket* Packet);
  ULONG BlocksToWrite(const AppendPacket* Packet) const;

  // Commit (commit.cpp).
  enum class Placed { Written, Dropped, Stopped };
  ULONG ChooseAppendPoint(bool WasInFlight, ULONG HighestEnd);
  Placed Place(AppendPacket* Packet);
  bool Repair(AppendPacket* Packet, LONG Displacement);

  // Completion (completion.cpp).
  void Completed(AppendPacket* Packet, ULONG Blocks, ULONG Done, ULONG Aborted, ULONG Failed);
  void GiveUp(AppendPacket* Packet);
  // The file's data in a packet cannot be reached: the file is marked damaged and the user
  // told once per volume.
  void LoseFileData(ULONG_PTR Node);

  AppendOwner* Owner_;
  MediaLayout* Layout_;
  AppendPacket* Packets_ = nullptr;  // top-level, sorted by address
  AppendPacket* Current_ = nullptr;
  ReadCache Cache_;
  ULONG References_ = 1;
  ULONG Multiplier_ = 1;
  ULONG UnitBlocks_ = 0;
  PVOID ReadAheadFilter_ = nullptr;
  SystemContext* Waiting_ = nullptr;
  ULONG PacketCount_ = 0;
  ULONG Placements_ = 0;
  UCHAR CommitInProgress_ = 0;
  SystemContext* Committer_ = nullptr;
  Semaphore* ListLock_ = nullptr;
  Semaphore* CommitLock_ = nullptr;
  RecordedRanges Ranges_;
  // The highest end of the writes that reached the recorder since the commit under way began
  // to wait for them: a write it refused took none of its blocks.
  ULONG LandedEnd_ = 0;
  BlockIoTable* Io_ = nullptr;
  BoioCache* Handle_ = nullptr;
};

}  // namespace udfa
