// The space of a medium that only grows: everything between the next writable block and the
// capacity is either unreserved (user data may take it) or held in a named reservation for the
// structures that keep the volume readable. Blocks are handed out strictly in order from the
// next writable block of the MediaLayout; the partition views and the allocation table that map
// them live inside the budget.
#pragma once
#include "layout/media_layout.h"
#include "vat/partition_views.h"

namespace udfa {

// Categories callers name when they reserve, take or give back blocks.
enum SpaceCategory : ULONG {
  SPACE_FREE = 0x00000001,  // user data: the unreserved space itself
  SPACE_NODES = 0x40000001,  // entries and directories changed since the last write-back
  SPACE_ALLOCATED = 0x40000002,  // blocks promised to not-allocated extents of growing files,
                                 // held until data is written there or the file is cut
  SPACE_VAT = 0x40000004,  // the next allocation table
  SPACE_ANCHORS = 0x40000008,  // the anchors written before a closing table
  SPACE_METADATA = 0x40001000,  // growth of directories and entries
  SPACE_SESSION_CLOSE = 0x40002000,  // the recorder's own overhead of closing a session
  SPACE_SAFETY = 0x40004000,  // a margin proportional to the capacity
  SPACE_GENERAL = 0x42000000,  // the formatter's own small writes
  SPACE_CLOSE_GAP = 0x44000000,  // temporary: blocks before a new partition, a forced close
  SPACE_ANY_RESERVED = 0x48000000,  // not a counter: take from any reservation
};

// Fixed sizes of a full plan, in blocks.
constexpr ULONG kGeneralReserve = 768;
constexpr ULONG kSessionCloseReserve = 11402;
constexpr ULONG kAnchorReserve = 256;

// What the plan asks of the volume besides the layout.
struct PlanState {
  bool VolumeClean = false;  // nothing changed since the last write-back
};

class SpaceBudget {
 public:
  explicit SpaceBudget(MediaLayout* Layout);
  SpaceBudget(const SpaceBudget&) = delete;
  SpaceBudget& operator=(const SpaceBudget&) = delete;

  // Starts the accounting from the layout's next writable block and binds the partition views
  // (PartitionStart kNoBlock: none). Valid only on a write-once medium.
  void Bind(ULONG PartitionStart);
  bool Valid() const { return Valid_; }

  // Unreserved space for SPACE_FREE; for a category the unreserved space plus what it holds, or
  // only what it holds with ReservedOnly; SPACE_ANY_RESERVED: free space. 0 when not valid.
  ULONG Amount(ULONG Category, bool ReservedOnly);
  // Moves unreserved blocks into a category; reports a full medium when they are not there.
  bool Reserve(ULONG Blocks, ULONG Category);
  // Gives blocks of a category back to the unreserved space.
  bool Release(ULONG Blocks, ULONG Category);
  // Hands out Blocks blocks at the next writable block (an absolute block in First) from the
  // category; with Emergency, or for SPACE_ANY_RESERVED, from any space when the category alone
  // does not hold them.
  bool Allocate(ULONG Blocks, ULONG* First, ULONG Category, bool Emergency);
  // The same with the first block given relative to the physical partition's start, and the
  // form that takes a length in bytes.
  bool AllocateInPartition(ULONG Blocks, ULONG* PartitionBlock, ULONG Category, bool Emergency);
  bool AllocateBytesInPartition(ULONG Bytes, ULONG* PartitionBlock, ULONG Category, bool Emergency);
  // Makes the reservations again (Full, or only the metadata growth when Keep holds what is
  // pending); false when a reservation could not be made.
  bool Plan(bool Full, bool Keep, const PlanState& State);

  // The writer's commit: user space first; on a full medium the metadata and general
  // reservations, then any reservation; writing stops when even that fails.
  bool ReserveAppend(ULONG Blocks, ULONG* First);
  // The recorder wrote its own blocks (link blocks) up to DeviceNext: they are charged.
  bool ChargeRecorderGap(ULONG DeviceNext);
  // Bytes user data may still take: none unless the medium is appendable.
  ULONGLONG FreeBytes() const;
  // Whether a user write of Bytes fits; reports a full medium when it does not.
  bool CheckWriteSpace(ULONGLONG Bytes, bool ReadOnly);

  // Blocks from the next writable block to the capacity: what the medium really has left,
  // whoever moved that block on (the handing out here, or the recorder's own link blocks).
  ULONG Free() const;
  ULONG Unreserved() const { return Free() > Total_ ? Free() - Total_ : 0; }
  ULONG Held(ULONG Category) const;
  ULONG TotalReserved() const { return Total_; }
  ULONG Current() const { return Current_; }

  MediaLayout* const Layout;
  PartitionViews Views;

 private:
  ULONG* Counter(ULONG Category);
  const ULONG* Counter(ULONG Category) const;
  void HandOut(ULONG Blocks, ULONG* First);
  void Take(ULONG Category, ULONG* Rest);
  bool FullPlan(const PlanState& State, bool Keep);
  bool PartialPlan(const PlanState& State);
  ULONG KeptReserves(const PlanState& State, bool Keep) const;
  ULONG SafetyMargin() const;
  void Settle();

  static constexpr ULONG kCategories = 9;
  ULONG Reserved_[kCategories] = {};
  ULONG Total_ = 0;
  ULONG Current_ = 0;
  bool Valid_ = false;
};

}  // namespace udfa
