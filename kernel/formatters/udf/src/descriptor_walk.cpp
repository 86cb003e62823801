// The sequence and directory walks: reads bounded by the caps, each descriptor handed to the
// formatter's dispatch, the walk moving on by the bytes it says it took.
#include "udf/descriptor_walk.h"

#include <runtime/memory.h>
#include <udf/descriptor_reader.h>

#include <cstring>

namespace udf {

namespace {

bool StartsWithTerminator(const UCHAR* Bytes) {
  DescriptorTag tag;
  std::memcpy(&tag, Bytes, sizeof(tag));
  return tag.TagIdentifier == TAG_TERMINATING && DescriptorChecksum(&tag) == tag.TagChecksum;
}

// A directory's extents laid end to end.
struct DirectoryStream {
  DescriptorWalker& Walker;
  const ExtentList& Extents;

  // The extent holding byte Position and where it starts.
  const Extent* Find(ULONGLONG Position, ULONGLONG* ExtentStart) const {
    // Empty extents never match, and a Position at or past the end gives null, so the extent
    // returned holds at least the byte asked for.
    ULONGLONG start = 0;
    for (ExtentNode* n = Extents.Head; n; n = n->Next) {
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
      // A piece stops at the end of its extent: 100 bytes from offset 2000 of a 2048-byte extent
      // are read as 48, and the other 52 come from the next one.
      ULONG piece = ULONG(e->Length() - inside < Count ? e->Length() - inside : Count);
      if (e->Kind() == ExtentRecorded) {
        if (!Walker.ReadExtentBytes(*e, inside, piece, Out)) return false;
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

// True only for an intact tag of another kind. A damaged tag gives false, so WalkDirectory still
// hands it to Dispatch. Zeros are ruled out separately because their checksum of 0 matches.
bool HoldsOtherDescriptor(const UCHAR* Bytes, ULONG Available, USHORT Id) {
  if (Available < sizeof(DescriptorTag)) return false;
  DescriptorTag tag;
  std::memcpy(&tag, Bytes, sizeof(tag));
  return tag.TagIdentifier != Id && DescriptorChecksum(&tag) == tag.TagChecksum && !IsFilledWith(Bytes, sizeof(tag), 0);
}

bool WalkDescriptorSequence(DescriptorWalker& Walker, const Extent& Sequence, ULONG BlockBytes) {
  if (Sequence.Length() == 0 || !BlockBytes) return false;
  // The cap is set on a copy, leaving the caller's extent as it was. Dispatch sees this copy and
  // the block buffer, both of which end with the walk.
  Extent capped = Sequence;
  if (capped.Length() > kMaxSequenceBytes) capped.SetLength(kMaxSequenceBytes);
  auto* block = static_cast<UCHAR*>(Rtl::malloc(BlockBytes));
  if (!block) return false;
  ULONG blocks = DivideByBlockRoundUp(capped.Length(), BlockBytes);
  bool ok = true, terminated = false;
  for (ULONG b = 0; ok && !terminated && b < blocks; b++) {
    ok = Walker.ReadExtentBytes(capped, ULONGLONG(b) * BlockBytes, BlockBytes, block);
    for (ULONG at = 0; ok && at < BlockBytes;) {
      ULONG used = 0;
      ok = Walker.Dispatch(block + at, BlockBytes - at, b * BlockBytes + at, &capped, &used);
      // Only a terminator at the start of a block ends the sequence, and the rest of that block is
      // still dispatched. Nothing but the length Dispatch reports moves the walk on, so success
      // has to come with a non-zero one.
      if (ok && at == 0 && StartsWithTerminator(block)) terminated = true;
      at += used;
    }
  }
  Rtl::free(block);
  return ok;
}

bool WalkDirectory(DescriptorWalker& Walker, const ExtentList& Extents, ULONG BlockBytes) {
  ULONGLONG total = 0;
  for (ExtentNode* n = Extents.Head; n; n = n->Next) total += n->Value.Length();
  if (total == 0) return true;
  if (total > kMaxDirectoryBytes || !BlockBytes) return false;
  // Two blocks, so that a record starting in one block can run on into the next. With 2048-byte
  // blocks, position 2100 gives a window from 2048 to 6144, or to the end of the directory if that
  // comes first.
  auto* window = static_cast<UCHAR*>(Rtl::malloc(2 * BlockBytes));
  if (!window) return false;
  DirectoryStream stream{Walker, Extents};
  // No block starts at this value, so the first turn fills the window.
  ULONGLONG windowStart = ~0ULL, windowEnd = 0;
  bool ok = true;
  for (ULONGLONG position = 0; ok && position < total;) {
    ULONGLONG start = position - position % BlockBytes;
    if (start != windowStart) {
      windowStart = start;
      windowEnd = total - start < 2ULL * BlockBytes ? total : start + 2ULL * BlockBytes;
      ok = stream.Read(start, ULONG(windowEnd - start), window);
      if (!ok) break;
    }
    ULONGLONG extentStart = 0;
    const Extent* within = stream.Find(position, &extentStart);
    ULONG used = 0;
    ok = within &&
         !HoldsOtherDescriptor(window + (position - start), ULONG(windowEnd - position), TAG_FILE_IDENTIFIER) &&
         Walker.Dispatch(window + (position - start), ULONG(windowEnd - position), ULONG(position - extentStart),
                         within, &used);
    position += used;
  }
  Rtl::free(window);
  return ok;
}

}  // namespace udf
