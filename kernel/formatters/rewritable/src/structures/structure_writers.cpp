// The writers of the volume structures: each builds its descriptors block by block and puts
// them on the medium through the block writer's extent streams. A writer answers false when
// no buffer or stream could be had or a write failed, and then leaves its changed flag set so
// that the next commit tries again.
#include <runtime/time.h>
#include <udf/builders/volume_descriptors.h>

#include <cstring>

#include "structures/structure_builders.h"

namespace udfm {

using namespace udf;

namespace {
constexpr ULONG kRecognitionOffset = 16;  // blocks of zeros before the recognition records
constexpr ULONG kMaxZeroRunBlocks = 32;   // blocks of one write buffer of a zero run

Extent AbsoluteExtent(ULONG Block, ULONG Bytes) {
  Extent e{};
  e.Block = Block;
  e.SetLength(Bytes);
  e.Partition = kNoPartition;
  return e;
}

// Writes every block of At: Fill gets the zeroed block and its index and answers false to
// stop the writer with failure.
template <typename FillBlock>
bool WriteBlocks(UdfVolume& Volume, const Extent& At, ULONG WriteKind, FillBlock Fill) {
  ULONG blockBytes = Volume.BlockBytes;
  ULONG blocks = DivideByBlockRoundUp(At.Length(), blockBytes);
  if (!Volume.Writer || !blocks) return false;
  auto* block = static_cast<UCHAR*>(Rtl::malloc(blockBytes));
  if (!block) return false;
  Extent whole = At;
  whole.SetLength(blocks * blockBytes);
  ExtentStream* stream = Volume.Writer->OpenStream(whole, true, WriteKind, 0);
  bool ok = stream != nullptr;
  for (ULONG i = 0; ok && i < blocks; i++) {
    std::memset(block, 0, blockBytes);
    ok = Fill(i, block) && stream->Write(ULONGLONG(i) * blockBytes, blockBytes, block);
  }
  if (stream) ok = stream->Close(ok);
  Rtl::free(block);
  return ok;
}
}  // namespace

bool WriteZeroRun(UdfVolume& Volume, ULONG FirstBlock, ULONG WriteKind, ULONG Count) {
  if (!Volume.Writer) return false;
  for (ULONG done = 0; done < Count;) {
    ULONG blocks = Count - done < kMaxZeroRunBlocks ? Count - done : kMaxZeroRunBlocks;
    ExtentStream* stream =
        Volume.Writer->OpenStream(AbsoluteExtent(FirstBlock + done, blocks * Volume.BlockBytes), true, WriteKind, 0);
    if (!stream) return false;
    if (!stream->Close(stream->Write(0, blocks * Volume.BlockBytes, nullptr))) return false;
    done += blocks;
  }
  return true;
}

bool WriteVolumeRecognition(UdfVolume& Volume) {
  const USHORT revision = SettledRevision(Volume);
  Extent sequence =
      AbsoluteExtent(Volume.SessionStart, (kRecognitionOffset + kRecognitionRecords) * Volume.BlockBytes);
  return WriteBlocks(Volume, sequence, WRITE_KIND_FATAL, [&](ULONG Index, UCHAR* Block) {
    if (Index >= kRecognitionOffset)
      BuildRecognitionBlock(Block, RecognitionIdentifier(revision, Index - kRecognitionOffset));
    return true;
  });
}

bool WriteAnchor(UdfVolume& Volume, ULONG Block, ULONG WriteKind) {
  return WriteBlocks(Volume, AbsoluteExtent(Block, Volume.BlockBytes), WriteKind, [&](ULONG, UCHAR* Buffer) {
    BuildAnchor(Volume, Buffer, Block);
    return true;
  });
}

bool WriteVolumeDescriptorSequence(UdfVolume& Volume, const Extent& Sequence, bool FastFormat) {
  bool withFastFormat = FastFormat || !Volume.FullyFormatted();
  // Descriptors in the order they are written; the terminator follows the last one.
  enum Step : ULONG { PRIMARY, LOGICAL, PARTITION, UNALLOCATED, LV_INFO, FAST_FORMAT, TERMINATING, ZEROS };
  ULONG next = PRIMARY;
  ULONG sequenceNumber = 0;
  return WriteBlocks(Volume, Sequence, WRITE_KIND_FATAL, [&](ULONG Index, UCHAR* Block) {
    ULONG location = Sequence.Block + Index;
    if (next == FAST_FORMAT && !withFastFormat) next = TERMINATING;
    ULONG size;
    switch (next) {
      case PRIMARY: BuildPrimaryVolume(Volume, Block, location, sequenceNumber); break;
      case LOGICAL:
        if (!BuildLogicalVolume(Volume, Block, location, sequenceNumber, &size)) return false;
        break;
      case PARTITION: BuildPartition(Volume, Block, location, sequenceNumber); break;
      case UNALLOCATED: BuildUnallocatedSpace(Volume, Block, location, sequenceNumber); break;
      case LV_INFO: BuildLvInfo(Volume, Block, location, sequenceNumber); break;
      case FAST_FORMAT: BuildFastFormat(Volume, Block, location, sequenceNumber); break;
      case TERMINATING:
        BuildTerminating(Volume, Block, location);
        Volume.FastFormatChanged = 0;
        break;
      default: return true;  // zeros to the end of the extent
    }
    next++;
    sequenceNumber++;
    return true;
  });
}

bool WriteIntegritySequence(UdfVolume& Volume, const Extent& Integrity, ULONG IntegrityType) {
  Volume.CreationTime = TimeLocalUnix();
  Volume.ZoneBias = TimeUnixZoneBias();
  bool ok = WriteBlocks(Volume, Integrity, WRITE_KIND_STRUCTURE, [&](ULONG Index, UCHAR* Block) {
    ULONG size;
    if (Index == 0) return BuildIntegrity(Volume, Block, Volume.BlockBytes, Integrity.Block, IntegrityType, &size);
    if (Index == 1) BuildTerminating(Volume, Block, Integrity.Block + 1);
    return true;
  });
  if (ok) {
    Volume.IntegrityType = IntegrityType;
    Volume.GenericOwn = 0;
  }
  return ok;
}

bool WriteFileSetSequence(UdfVolume& Volume, const Extent& FileSet) {
  bool ok = WriteBlocks(Volume, FileSet, WRITE_KIND_FATAL, [&](ULONG Index, UCHAR* Block) {
    if (Index == 0) BuildFileSet(Volume, Block, FileSet.Block);
    return true;
  });
  if (ok) Volume.FileSetChanged = 0;
  return ok;
}

namespace {
// The bitmap's blocks as they stand now, header first; null without memory.
UCHAR* BuildBitmapBlocks(UdfVolume& Volume, const Extent& Bitmap, PartitionSpace& Partition, ULONG Blocks) {
  const ULONG header = sizeof(SpaceBitmapDescriptor);
  const ULONGLONG bitmapBytes = (ULONGLONG(Partition.Length) + 7) / 8;
  const ULONG blockBytes = Volume.BlockBytes;
  if (ULONGLONG(Blocks) * blockBytes > 0xFFFFFFFFULL) return nullptr;
  auto* image = static_cast<UCHAR*>(Rtl::malloc(Blocks * blockBytes));
  if (!image) return nullptr;
  std::memset(image, 0, SIZE_T(Blocks) * blockBytes);
  BuildSpaceBitmapHeader(Volume, image, Bitmap.Block, Partition);
  SemLock(Partition.Lock);
  for (ULONGLONG from = 0; from < bitmapBytes && header + from < ULONGLONG(Blocks) * blockBytes; from += 4) {
    const ULONG word = Partition.GetBitmapWord(ULONG(from * 8));
    for (ULONG b = 0; b < 4 && from + b < bitmapBytes && header + from + b < ULONGLONG(Blocks) * blockBytes; b++)
      image[header + from + b] = UCHAR(word >> (8 * b));
  }
  SemUnlock(Partition.Lock);
  return image;
}

bool SameExtent(const Extent& A, const Extent& B) {
  return A.Block == B.Block && A.Length() == B.Length() && A.Partition == B.Partition;
}
}  // namespace

// The bitmap the last commit wrote is kept: a packet of the bitmap whose blocks are all as
// written then is not written again. A packet with a changed block is written whole, as it
// was before.
bool WriteSpaceBitmap(UdfVolume& Volume, const Extent& Bitmap) {
  PartitionSpace* partition = FindPartition(Volume.PartitionList, ULONG(USHORT(Bitmap.Partition)));
  if (!partition) return false;
  const ULONG blockBytes = Volume.BlockBytes;
  const ULONG blocks = DivideByBlockRoundUp(Bitmap.Length(), blockBytes);
  if (!Volume.Writer || !blocks) return false;
  UCHAR* image = BuildBitmapBlocks(Volume, Bitmap, *partition, blocks);
  if (!image) return false;
  const UCHAR* written = Volume.WrittenBitmap && SameExtent(Volume.WrittenBitmapAt, Bitmap) &&
                                 Volume.WrittenBitmapPartitionLength == partition->Length
                             ? Volume.WrittenBitmap
                             : nullptr;
  Extent whole = Bitmap;
  whole.SetLength(blocks * blockBytes);
  ExtentStream* stream = Volume.Writer->OpenStream(whole, true, WRITE_KIND_FATAL, 0);
  bool ok = stream != nullptr;
  if (ok) {
    // Block i lies in the stream's packet (first + i) / packet.
    const ULONG packet = Volume.Writer->PacketBlocks, first = stream->FirstOffset / blockBytes;
    for (ULONG i = 0; ok && i < blocks;) {
      const ULONG end = ((first + i) / packet + 1) * packet - first < blocks ? ((first + i) / packet + 1) * packet - first
                                                                           : blocks;
      const SIZE_T at = SIZE_T(i) * blockBytes, bytes = SIZE_T(end - i) * blockBytes;
      if (!written || std::memcmp(written + at, image + at, bytes) != 0)
        ok = stream->Write(ULONGLONG(i) * blockBytes, ULONG(bytes), image + at);
      i = end;
    }
  }
  if (stream) ok = stream->Close(ok);
  Volume.ForgetWrittenBitmap();
  if (ok) {
    Volume.WrittenBitmap = image;
    Volume.WrittenBitmapAt = Bitmap;
    Volume.WrittenBitmapPartitionLength = partition->Length;
    Volume.SpaceBitmapChanged = 0;
  } else {
    Rtl::free(image);
  }
  return ok;
}

bool WriteSparingTables(UdfVolume& Volume) {
  if (DriveSpares(Volume)) return true;
  const ULONG blockBytes = Volume.BlockBytes;
  for (ExtentNode* n = Volume.SparingTables.Head; n; n = n->Next) {
    const Extent table = n->Value;
    ULONG rounded = RoundUpToBlock(table.Length(), blockBytes);
    auto* buffer = static_cast<UCHAR*>(Rtl::malloc(rounded ? rounded : 1));
    if (!buffer) return false;
    std::memset(buffer, 0, rounded);
    BuildSparingTable(Volume, buffer, table.Length(), table.Block);
    Extent at = AbsoluteExtent(table.Block, rounded);
    bool ok = rounded && WriteBlocks(Volume, at, WRITE_KIND_FATAL, [&](ULONG Index, UCHAR* Block) {
      std::memcpy(Block, buffer + ULONGLONG(Index) * blockBytes, blockBytes);
      return true;
    });
    Rtl::free(buffer);
    if (!ok) return false;
  }
  Volume.SparingSequence++;
  Volume.SparingTablesChanged = 0;
  return true;
}

bool OpenForWrite(UdfVolume& Volume) {
  if (Volume.IntegrityType != INTEGRITY_CLOSED || !Volume.IntegrityExtent.Length()) return true;
  return WriteIntegritySequence(Volume, Volume.IntegrityExtent, INTEGRITY_OPEN);
}

}  // namespace udfm
