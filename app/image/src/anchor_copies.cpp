/*
 * Keeps copies of a UDF anchor in step, at 256 and 512 blocks past the session start and near the
 * first track's end. CopyAvdp reads the anchor at 512 from the drive and writes it to block 256 of
 * the image file; SyncAnchorAtEnd works through the block cache and rewrites the end anchor from
 * the one at 256. Both check the tags first, and retag the copy because a descriptor tag records
 * its own block.
 */
#include "image/anchor_copies.h"

#include <cstring>
#include <vector>

#include "image/descriptor_library.h"
#include "image/disc_device.h"
#include "image/disc_transfers.h"
#include "image/iso_record_writer.h"
#include "image/portable_helpers.h"

namespace image {

namespace {
constexpr uint32_t kAnchorBytes = 512;
constexpr uint32_t kFirstAnchor = 256, kSecondAnchor = 512;
constexpr uint32_t kEndAnchorDistance = 257;
// Media that keep no anchor at their end, unless they also hold kEndAnchorAnyway.
constexpr uint32_t kNoEndAnchor = 0x1140, kEndAnchorAnyway = 0x20000;

bool IsAnchorAt(const uint8_t* Block, uint32_t Location) {
  return CheckDescriptorTag(Block, kBlockSize, Location, udf::TAG_ANCHOR_POINTER);
}

// The tags' locations and checksums are left out, since copies at different blocks differ there.
bool SameAnchor(const uint8_t* A, const uint8_t* B) {
  udf::AnchorVolumeDescriptorPointer a, b;
  std::memcpy(&a, A, sizeof a);
  std::memcpy(&b, B, sizeof b);
  return std::memcmp(&a.MainVolumeDescriptorSequence, &b.MainVolumeDescriptorSequence, sizeof(udf::ExtentAd)) == 0 &&
         std::memcmp(&a.ReserveVolumeDescriptorSequence, &b.ReserveVolumeDescriptorSequence, sizeof(udf::ExtentAd)) ==
             0 &&
         a.Tag.DescriptorVersion == b.Tag.DescriptorVersion;
}

// The anchor retagged for Location: tag version Version, its own serial, sealed over 512 bytes.
void Retag(uint8_t* Block, uint16_t Version, uint32_t Location) {
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(Block);
  // Read before InitDescriptorTag clears the whole tag.
  const uint16_t serial = tag->TagSerialNumber;
  InitDescriptorTag(tag, udf::TAG_ANCHOR_POINTER, Version, serial, Location);
  FinishTagWithLength(tag, kAnchorBytes);
}
}  // namespace

bool CopyAvdp(DriveCommands& Commands, CloseSessionContext& Context) {
  const uint32_t start = Context.Session.SessionStart;
  std::vector<uint8_t> second(kBlockSize), first(kBlockSize);
  if (uint32_t s = ReadData(Commands, Context.Drive, start + kSecondAnchor, 1, second.data()))
    return Context.Fail(s, DriveStep::Read);
  // Without a valid anchor at 512 there is nothing to copy, which counts as success.
  if (!IsAnchorAt(second.data(), start + kSecondAnchor)) return true;
  if (Context.ImageMode) {
    if (uint32_t s = ReadData(Commands, Context.Drive, start + kFirstAnchor, 1, first.data()))
      return Context.Fail(s, DriveStep::Read);
    if (IsAnchorAt(first.data(), start + kFirstAnchor) && SameAnchor(first.data(), second.data())) return true;
  }
  const uint16_t version = reinterpret_cast<const udf::DescriptorTag*>(second.data())->DescriptorVersion;
  Retag(second.data(), version, start + kFirstAnchor);
  std::memset(second.data() + kAnchorBytes, 0, kBlockSize - kAnchorBytes);
  if (uint32_t s = WriteImageBlocks(Context.ImageFile, kFirstAnchor, second.data(), kBlockSize))
    return Context.Fail(s);
  return true;
}

bool SyncAnchorAtEnd(BlockCache& Cache, CloseSessionContext& Context) {
  const uint32_t flags = Context.Session.MediaFlags;
  if ((flags & kNoEndAnchor) && !(flags & kEndAnchorAnyway)) return false;
  const uint32_t start = Context.Session.SessionStart;
  // A shorter track would make the subtraction below wrap or land on the session start.
  if (Context.Session.FirstTrackSize <= kEndAnchorDistance) return false;
  uint32_t end = start + Context.Session.FirstTrackSize - kEndAnchorDistance;
  // From start 0, size 4096 gives 3839, the last of its 16 blocks, and stays; size 4100 gives 3843
  // and moves to 3844.
  if (end % 16 != 15) ++end;
  uint8_t* first = nullptr;
  uint8_t* last = nullptr;
  if (Cache.Read(start + kFirstAnchor, &first) || !IsAnchorAt(first, start + kFirstAnchor)) return false;
  // A copy, because retagging in place would change the cached page of the anchor at 256.
  std::vector<uint8_t> anchor(first, first + kBlockSize);
  if (Cache.Read(end, &last) || !IsAnchorAt(last, end)) return false;
  if (SameAnchor(anchor.data(), last)) return true;
  const uint16_t revision = Context.Udf102 ? 0x0102 : (Context.RevisionFlags & kRevision200) ? 0x0200 : 0x0150;
  Retag(anchor.data(), revision >= 0x0200 ? 3 : 2, end);
  std::memset(anchor.data() + kAnchorBytes, 0, kBlockSize - kAnchorBytes);
  if (uint32_t s = Cache.Write(end, anchor.data(), false)) return Context.Fail(s, DriveStep::Write);
  // FlushAll also detaches the cache, so first and last point to freed pages from here on.
  if (uint32_t s = Cache.FlushAll()) return Context.Fail(s, DriveStep::Write);
  return true;
}

}  // namespace image
