// The two readers that walk many descriptors: a descriptor sequence, block by block up to its
// terminating descriptor, and a directory's file identifiers through a window of two blocks so
// that an identifier crossing a block or extent boundary is seen whole.
#include <udf/descriptor_reader.h>

#include <cstring>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

// A directory is read no further than this (about a million entries).
constexpr ULONGLONG kMaxDirectoryBytes = 64ULL << 20;

bool StartsWithTerminator(const UCHAR* Bytes) {
  udf::DescriptorTag tag;
  std::memcpy(&tag, Bytes, sizeof(tag));
  return tag.TagIdentifier == udf::TAG_TERMINATING && udf::DescriptorChecksum(&tag) == tag.TagChecksum;
}

// A directory's extents laid end to end.
struct DirectoryStream {
  UdfVolume& Volume;
  const ExtentList& Extents;

  // The extent holding byte Position and where it starts.
  const Extent* Find(ULONGLONG Position, ULONGLONG* ExtentStart) const {
    ULONGLONG start = 0;
    for (udf::ExtentNode* n = Extents.Head; n; n = n->Next) {
      if (Position < start + n->Value.Length()) {
        *ExtentStart = start;
        return &n->Value;
      }
      start += n->Value.Length();
    }
    return nullptr;
  }

  // Count bytes from Position; extents not recorded read as zeros.
  bool Read(ULONGLONG Position, ULONG Count, UCHAR* Out) const {
    while (Count) {
      ULONGLONG start = 0;
      const Extent* e = Find(Position, &start);
      if (!e) return false;
      ULONGLONG inside = Position - start;
      ULONG piece = ULONG(e->Length() - inside < Count ? e->Length() - inside : Count);
      if (e->Kind() == udf::ExtentRecorded) {
        if (!ReadVolumeBytes(Volume, *e, inside, piece, Out)) return false;
      } else {
        std::memset(Out, 0, piece);
      }
      Position += piece;
      Out += piece;
      Count -= piece;
    }
    return true;
  }
};

}  // namespace

bool ReadDescriptorSequence(UdfVolume& Volume, const Extent& Sequence, ULONG Node, AllocationContext* Allocation) {
  ULONG blockBytes = Volume.BlockBytes;
  if (Sequence.Length() == 0 || !blockBytes) return false;
  Extent capped = Sequence;
  if (capped.Length() > kMaxSequenceBytes) capped.SetLength(kMaxSequenceBytes);
  auto* block = static_cast<UCHAR*>(Rtl::malloc(blockBytes));
  if (!block) return false;
  ULONG blocks = udf::DivideByBlockRoundUp(capped.Length(), blockBytes);
  bool ok = true, terminated = false;
  for (ULONG b = 0; ok && !terminated && b < blocks; b++) {
    ok = ReadVolumeBytes(Volume, capped, ULONGLONG(b) * blockBytes, blockBytes, block);
    for (ULONG at = 0; ok && at < blockBytes;) {
      ULONG used = 0;
      ok = DispatchDescriptor(Volume,
                              DispatchInput{Node, block + at, blockBytes - at, b * blockBytes + at, &capped, Allocation, 0},
                              &used);
      if (ok && at == 0 && StartsWithTerminator(block)) terminated = true;
      at += used;
    }
  }
  Rtl::free(block);
  return ok;
}

bool ReadDirectory(UdfVolume& Volume, ULONG Node, const ExtentList& Extents) {
  ULONG blockBytes = Volume.BlockBytes;
  ULONGLONG total = 0;
  for (udf::ExtentNode* n = Extents.Head; n; n = n->Next) total += n->Value.Length();
  if (total == 0) return true;
  if (total > kMaxDirectoryBytes || !blockBytes) return false;
  auto* window = static_cast<UCHAR*>(Rtl::malloc(2 * blockBytes));
  if (!window) return false;
  DirectoryStream stream{Volume, Extents};
  ULONGLONG windowStart = ~0ULL, windowEnd = 0;
  bool ok = true;
  for (ULONGLONG position = 0; ok && position < total;) {
    ULONGLONG start = position - position % blockBytes;
    if (start != windowStart) {
      windowStart = start;
      windowEnd = total - start < 2ULL * blockBytes ? total : start + 2ULL * blockBytes;
      ok = stream.Read(start, ULONG(windowEnd - start), window);
      if (!ok) break;
    }
    ULONGLONG extentStart = 0;
    const Extent* within = stream.Find(position, &extentStart);
    ULONG used = 0;
    ok = within && !HoldsOtherDescriptor(window + (position - start), ULONG(windowEnd - position),
                                         udf::TAG_FILE_IDENTIFIER) &&
         DispatchDescriptor(Volume,
                                      DispatchInput{Node, window + (position - start), ULONG(windowEnd - position),
                                                    ULONG(position - extentStart), within, nullptr, Node},
                                      &used);
    position += used;
  }
  Rtl::free(window);
  return ok;
}

}  // namespace udfm
