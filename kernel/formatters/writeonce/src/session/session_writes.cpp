// The session start of a new volume and the single blocks the session writers put at fixed
// places. The session start is written block by block in order, each block once: the anchors
// keep their places and nothing between the session's first block and the partition is left
// unwritten.
#include "session/session_writes.h"

#include <udf/builders/volume_descriptors.h>

#include <cstring>

#include "writeback/entry_blocks.h"

namespace udfa {

using namespace udf;

namespace {
// A block of the session's start stays where the anchors say it is.
constexpr ULONG kFixedKind = KIND_FIXED_PLACE;
// An anchor names its own block: the writer completes it again when its packet moves.
constexpr ULONG kAnchorKind = KIND_DESCRIPTOR;

// Runs Fill over one block buffer for each block from First (Count blocks) and writes it.
template <typename FillBlock>
bool WriteRun(UdfaVolume& Volume, ULONG First, ULONG Count, FillBlock Fill) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  auto* block = static_cast<UCHAR*>(Rtl::malloc(blockSize));
  bool ok = block != nullptr;
  for (ULONG i = 0; ok && i < Count; i++) {
    std::memset(block, 0, blockSize);
    ULONG kind = kFixedKind;
    ok = !Volume.Layout.AbortRequested() && Fill(First + i, block, &kind) &&
         WriteAbsoluteBlock(Volume, First + i, block, kind);
  }
  Rtl::free(block);
  return ok;
}
}  // namespace

void VolumeLabel(UdfaVolume& Volume, WCHAR* Out, ULONG Characters) {
  if (!Characters) return;
  Out[0] = 0;
  if (Volume.Nodes) Volume.Nodes->GetName(Volume.Nodes->GetRoot(), Out, Characters);
}

VolumeValues ValuesOf(UdfaVolume& Volume, const WCHAR* Label) {
  VolumeValues v{};
  v.Stamp = StampOf(Volume);
  v.Label = Label;
  v.Creation = Volume.CreationTime;
  v.Recorded = Volume.CreationTime;
  NodeHeader root;
  if (Volume.Nodes && Volume.Nodes->ReadNode(Volume.Nodes->GetRoot(), &root, nullptr, false))
    v.Recorded = root.CreationTime;
  v.Main = Volume.MainSequence;
  v.Reserve = Volume.ReserveSequence;
  v.Integrity = Volume.IntegrityExtent;
  v.FileSet = Volume.FileSetExtent;
  v.Root = Volume.RootIcb;
  v.StreamDirectory = Volume.StreamDirectoryIcb;
  v.PartitionStart = Volume.Budget.Views.Physical.Start;
  v.PartitionBlocks = Volume.Layout.Capacity > v.PartitionStart ? Volume.Layout.Capacity - v.PartitionStart : 0;
  v.BlockSize = Volume.Layout.BlockSize;
  v.NextUniqueId = Volume.NextUniqueId;
  v.Files = Volume.NumberOfFiles;
  v.Directories = Volume.NumberOfDirectories;
  return v;
}

bool WriteAbsoluteBlock(UdfaVolume& Volume, ULONG Block, const UCHAR* Data, ULONG Kind) {
  if (!Volume.Writer) return false;
  AppendWrite write;
  write.At = ExtentAt(Block, Volume.Layout.BlockSize, PARTITION_ABSOLUTE);
  write.Source = Data;
  write.Length = Volume.Layout.BlockSize;
  write.Kind = Data ? Kind : KIND_FILLER;
  return Volume.Writer->Write(write);
}

bool WriteAnchorAt(UdfaVolume& Volume, ULONG Block) {
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  const VolumeValues values = ValuesOf(Volume, label);
  return WriteRun(Volume, Block, 1, [&](ULONG At, UCHAR* Buffer, ULONG* Kind) {
    BuildVolumeAnchor(values, Buffer, At);
    *Kind = kAnchorKind;
    return true;
  });
}

bool WriteSessionStart(UdfaVolume& Volume, const SessionLayout& Plan) {
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  const VolumeValues values = ValuesOf(Volume, label);
  return WriteRun(Volume, Plan.Start, Plan.PartitionStart - Plan.Start, [&](ULONG At, UCHAR* Buffer, ULONG* Kind) {
    ULONG index = 0;
    if (Plan.BlockAt(At, &index) == SessionBlock::Anchor) *Kind = kAnchorKind;
    return BuildSessionBlock(Plan, values, At, Buffer);
  });
}

bool WriteRecognitionSequence(UdfaVolume& Volume, ULONG Start) {
  return WriteRun(Volume, Start, kMainSequenceOffset, [&](ULONG At, UCHAR* Buffer, ULONG*) {
    BuildRecognitionSequenceBlock(Volume.Revision, At - Start, Buffer);
    return true;
  });
}

}  // namespace udfa
