// The layout half of a format: what the medium is, the reserved list with the anchors,
// the defects, the spare area, the sparing tables and the descriptor sequences, the partition
// placed after them, and the blocks of the first file entries and the space bitmap.
#pragma once
#include "sequences/reserved_list.h"
#include "volume/udf_volume.h"

namespace udfm {

// What a format needs to know of the medium in the drive.
struct MediumKind {
  bool Dvd = false;
  bool DashRw = false;            // DVD-RW: restricted overwrite wants its gaps written
  bool BackgroundOpen = false;    // a background format is still running
  bool DriveSpares = false;       // the drive remaps defects itself: no sparing, no defect list
  bool Verify = false;            // verify the medium before planning
};

class FormatPlan {
 public:
  FormatPlan(UdfVolume& Volume, const MediumKind& Medium);
  ~FormatPlan();
  FormatPlan(const FormatPlan&) = delete;
  FormatPlan& operator=(const FormatPlan&) = delete;

  // Steps 1 to 8 of a format: false at the first step that failed or once abort is asked.
  bool Lay();

  // The pieces, each also called by Lay.
  bool ReserveFixedBlocks();
  bool PlanSparing();
  bool PlanSequences();
  bool PlacePartition();
  bool AllocateEntries();
  bool AllocateSpaceBitmap();

  // The reserved extents inside the partition, partition-relative, as the Non-Allocatable
  // Space holds them.
  ExtentList InsidePartition;

 private:
  bool ReservePacketAt(ULONG Block);
  void InsertDefects(ULONG From, bool WholePackets);
  void TakeOverBackgroundFormat();
  bool FirstFit(ULONG Bytes, Extent* Out);
  bool ReserveBehindEndAnchor(ULONG Bytes, Extent* Out);
  bool AllocateEntryBlock(Extent* Out);
  bool InitialiseBitmap(PartitionSpace* Partition);
  void MarkUsed(PartitionSpace* Partition, ULONG First, ULONG Count);

  UdfVolume& Volume_;
  MediumKind Medium_;
  ReservedList Reserved_;
  ULONG Packet_;
  ULONG Capacity_;
  ULONG SpareCount_ = 0;   // spare packets
  ULONG SpareBlocks_ = 0;  // blocks of one spare packet
};

// The root directory, labelled, as the first node of an empty node table (format step 9).
bool CreateRootNode(UdfVolume& Volume, const WCHAR* Label);

// Blocks of a format plan (public for tests).
constexpr ULONG kFirstAnchorBlock = 256;
constexpr ULONG kSecondAnchorBlock = 512;
constexpr ULONG kEndAnchorDistance = 257;  // the anchor at N - 257
constexpr ULONG kSparePacketsDvd = 512;
constexpr ULONG kSparePacketsOther = 114;
constexpr ULONG kMinimumPartitionStartDvd = 10016;
constexpr ULONG kMinimumPartitionStartOther = 4192;
constexpr ULONG kSequenceBytes = 32768;

}  // namespace udfm
