// The block layer on an emulated write-once medium at E:, with an append writer made for the
// drive and an owner that stands in for the volume: it hands out blocks from the layout's next
// writable block, maps virtual blocks through a table of its own, and records every repair and
// notice the writer asks of it.
#pragma once
#include <map>
#include <vector>

#include "block_machine.h"
#include "writer/append_writer.h"

struct VatRepair {
  ULONG FirstVirtual, Count, Block;
  bool operator==(const VatRepair&) const = default;
};
struct ExtentRepair {
  ULONG_PTR Node;
  ULONG FileBlock, Count, OldBlock, NewBlock;
  bool operator==(const ExtentRepair&) const = default;
};

class RecordingOwner final : public udfa::AppendOwner {
 public:
  explicit RecordingOwner(udfa::MediaLayout* Layout) : Layout(Layout) {}

  ULONG MapToAbsoluteBlock(const udf::Extent& At) override;
  bool ReadEmbedded(const udf::Extent&, ULONG, ULONG, void*) override { return false; }
  bool ReserveAppend(ULONG Blocks, ULONG* First) override;
  void ReplanSpace() override { Replans++; }
  bool SetVatEntries(ULONG FirstVirtual, ULONG Count, ULONG OldBlock, ULONG NewBlock) override;
  void VatWritten() override { VatWrites++; }
  bool MoveFileExtent(ULONG_PTR Node, ULONG FileBlock, ULONG Count, ULONG OldBlock, ULONG NewBlock) override;
  void MarkFileDamaged(ULONG_PTR Node) override { Damaged.push_back(Node); }
  bool RetagDescriptor(UCHAR* Bytes, ULONG Block) override;
  bool MoveFixedBlocks(ULONG OldBlock, ULONG Count, ULONG NewBlock) override {
    FixedMoves.push_back({0, 0, Count, OldBlock, NewBlock});
    return true;
  }
  void RaiseVolumeError(ULONG Flags) override { VolumeErrors |= Flags; }
  void NotifyUser(ULONG Code) override { Notices.push_back(Code); }

  // Blocks at the layout's next writable block, as the space budget hands them out.
  ULONG Allocate(ULONG Blocks);

  udfa::MediaLayout* Layout;
  std::map<ULONG, ULONG> Vat;  // virtual block -> absolute block
  std::vector<VatRepair> VatRepairs;
  std::vector<ExtentRepair> ExtentRepairs;
  std::vector<ExtentRepair> FixedMoves;  // no node, no file block
  std::vector<ULONG> Retagged;
  std::vector<ULONG_PTR> Damaged;
  std::vector<ULONG> Notices;
  std::vector<ULONG> Reserved;  // first block of each commit reservation
  ULONG_PTR Unmovable = 0;  // a node whose map cannot follow its data
  ULONG Replans = 0, VatWrites = 0, VolumeErrors = 0;
};

class AppendMachine : public BlockMachine {
 protected:
  void TearDown() override;

  // Boots with a new medium of the profile ("CD-R", "DVD+R") and makes the writer.
  void Start(const char* NewMedium);
  // The same on a disc another tool left open after Blocks blocks of data: a CD-R's track
  // then takes variable packets, each followed by the recorder's link blocks.
  void StartOnOpenDisc(const char* Profile, ULONG Blocks);
  // Lets the writer go (waiting for its writes) and makes a new one on the same medium.
  void Restart();
  void DropWriter();
  void MakeWriter();

  static udf::Extent Absolute(ULONG Block, ULONG Bytes);
  static udf::Extent Virtual(ULONG Block, ULONG Bytes);
  // Bytes through the writer, then a commit and a wait for every write.
  bool WriteAndCommit(const udfa::AppendWrite& Request);
  std::vector<UCHAR> ReadBack(const udf::Extent& At, ULONG Bytes);
  // The device writes (no fillers) the block layer sent at or from Address.
  size_t SentTo(ULONG Address);
  size_t SentAtOrAfter(ULONG Address);

  udfa::MediaLayout Layout;
  RecordingOwner* Owner = nullptr;
  udfa::AppendWriter* Writer = nullptr;
};
