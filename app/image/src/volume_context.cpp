/*
 * Reads the UDF volume descriptors of a disc's last session and answers questions about its
 * format. ReadAnchorVolumeDescriptor finds the anchors at fixed distances from the session's
 * start, and each anchor leads to a descriptor sequence whose blocks are kept as raw bytes in a
 * VolumeDescriptors. FindPartitionMap compares revisions taken from those bytes, so the anchors
 * have to be read before it can find anything. DetectDiscFormat needs no context and looks at the
 * disc directly. Functions returning uint32_t give 0 for success.
 */
#include "image/volume_context.h"

#include <algorithm>
#include <cstring>

#include "image/descriptor_library.h"
#include "image/engine_status.h"
#include "image/iso9660_records.h"
#include "image/portable_helpers.h"

namespace image {

namespace {
constexpr uint32_t kMaxSequenceBlocks = kPacketBlocks;
constexpr size_t kVolumeDescriptorBytes = 512;
constexpr size_t kLogicalVolumeHeaderBytes = 440;
constexpr size_t kUnallocatedHeaderBytes = 24;
constexpr size_t kIsoApplicationIdentifier = 574;
constexpr size_t kIsoApplicationIdentifierLength = 128;

std::vector<uint8_t> Copy(const uint8_t* Block, size_t Bytes) {
  return std::vector<uint8_t>(Block, Block + std::min<size_t>(Bytes, kBlockSize));
}

// The integrity descriptor at the first block of the logical volume's integrity extent.
void ReadIntegrity(DiscDevice& Device, VolumeDescriptors* Volume) {
  // LogicalVolume must be filled already, as the caller does just before the call.
  const auto* lvd = reinterpret_cast<const udf::LogicalVolumeDescriptor*>(Volume->LogicalVolume.data());
  const uint32_t at = lvd->IntegritySequenceExtent.Location;
  if (!lvd->IntegritySequenceExtent.Length) return;
  std::vector<uint8_t> block(kBlockSize);
  // A failed read or a wrong tag leaves Integrity unchanged and is not reported, so a sequence can
  // succeed without it.
  if (Device.ReadBlocks(block.data(), at, 1) == 0 &&
      CheckDescriptorTag(block.data(), block.size(), at, udf::TAG_LOGICAL_VOLUME_INTEGRITY))
    Volume->Integrity = std::move(block);
}

// Follows only the main sequence named by the anchor. If the anchor itself fails, Volume keeps its
// earlier contents, because it is cleared only once the sequence is read.
uint32_t ReadSequenceAtAnchor(DiscDevice& Device, uint32_t AnchorBlock, VolumeDescriptors* Volume) {
  std::vector<uint8_t> block(kBlockSize);
  if (uint32_t s = Device.ReadBlocks(block.data(), AnchorBlock, 1)) return s;
  if (!CheckDescriptorTag(block.data(), block.size(), AnchorBlock, udf::TAG_ANCHOR_POINTER)) return kContextNoAnchor;
  udf::AnchorVolumeDescriptorPointer avdp;
  std::memcpy(&avdp, block.data(), sizeof avdp);
  return ReadVolumeDescriptorSequence(Device, avdp.MainVolumeDescriptorSequence.Location,
                                      avdp.MainVolumeDescriptorSequence.Length, Volume, true);
}
}  // namespace

uint32_t ReadVolumeDescriptorSequence(DiscDevice& Device, uint32_t Location, uint32_t Length,
                                      VolumeDescriptors* Volume, bool RequireAll) {
  *Volume = VolumeDescriptors{};
  // A partial block at the end is dropped, and a huge length from the disc is cut to one packet.
  const uint32_t blocks = std::min(Length / uint32_t(kBlockSize), kMaxSequenceBlocks);
  std::vector<uint8_t> block(kBlockSize);
  uint32_t readStatus = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t at = Location + i;
    if (uint32_t s = Device.ReadBlocks(block.data(), at, 1)) {
      // An unreadable block does not stop the walk, since the needed descriptors may lie in
      // others. The status is kept for the case that something is missing at the end.
      readStatus = s;
      continue;
    }
    udf::DescriptorTag tag;
    std::memcpy(&tag, block.data(), sizeof tag);
    // The tag's own identifier is passed as the expected one, so this call cannot reject a block
    // for its type; the switch below sorts the types.
    if (!CheckDescriptorTag(block.data(), block.size(), at, tag.TagIdentifier)) continue;
    if (tag.TagIdentifier == udf::TAG_TERMINATING) break;
    switch (tag.TagIdentifier) {
      case udf::TAG_PRIMARY_VOLUME:
        Volume->Primary = Copy(block.data(), kVolumeDescriptorBytes);
        break;
      case udf::TAG_IMPLEMENTATION_USE_VOLUME:
        Volume->ImplementationUse = Copy(block.data(), kVolumeDescriptorBytes);
        break;
      case udf::TAG_PARTITION: {
        Volume->Partition = Copy(block.data(), kVolumeDescriptorBytes);
        Volume->PartitionStart =
            reinterpret_cast<const udf::PartitionDescriptor*>(block.data())->PartitionStartingLocation;
        break;
      }
      case udf::TAG_LOGICAL_VOLUME: {
        const uint32_t maps = reinterpret_cast<const udf::LogicalVolumeDescriptor*>(block.data())->MapTableLength;
        // Comparing against the room left after the header avoids a sum that a large length could
        // overflow. The continue moves to the next block and leaves any earlier logical volume in
        // place.
        if (maps > kBlockSize - kLogicalVolumeHeaderBytes) continue;  // a map table past its block
        Volume->LogicalVolume = Copy(block.data(), kLogicalVolumeHeaderBytes + maps);
        ReadIntegrity(Device, Volume);
        break;
      }
      case udf::TAG_UNALLOCATED_SPACE: {
        const uint64_t count =
            reinterpret_cast<const udf::UnallocatedSpaceDescriptor*>(block.data())->NumberOfAllocationDescriptors;
        // The count is held in 64 bits, so the product cannot wrap. Three descriptors give 24 + 8
        // * 3 = 48 bytes to keep.
        if (kUnallocatedHeaderBytes + 8 * count > kBlockSize) continue;
        Volume->UnallocatedSpace = Copy(block.data(), size_t(kUnallocatedHeaderBytes + 8 * count));
        break;
      }
      default:
        break;
    }
  }
  const bool core = !Volume->LogicalVolume.empty() && !Volume->Partition.empty();
  const bool all = core && !Volume->Primary.empty() && !Volume->ImplementationUse.empty() &&
                   !Volume->UnallocatedSpace.empty();
  if (RequireAll ? all : core) return 0;
  // A device error is preferred to the general code, as it may explain the missing descriptor.
  return readStatus ? readStatus : kSequenceIncomplete;
}

uint32_t ReadAnchorVolumeDescriptor(VolumeContext* Context) {
  if (!Context || !Context->Valid || !Context->Device || Context->Sessions.empty()) return kContextNotReady;
  const uint32_t start = Context->Sessions.back().TrackStart;
  const uint32_t first = ReadSequenceAtAnchor(*Context->Device, start + 256, &Context->Main);
  // Second is read only when there are at least two sessions, from the same last session as Main,
  // and the status returned is then that of the second read.
  if (Context->Sessions.size() < 2) return first;
  return ReadSequenceAtAnchor(*Context->Device, start + 512, &Context->Second);
}

uint16_t UdfRevisionOf(const VolumeDescriptors& Volume) {
  if (Volume.LogicalVolume.size() < kLogicalVolumeHeaderBytes) return 0;
  const auto* lvd = reinterpret_cast<const udf::LogicalVolumeDescriptor*>(Volume.LogicalVolume.data());
  // The revision is stored low byte first: 0x50 0x01 gives 0x0150, which is UDF 1.50.
  return uint16_t(lvd->DomainIdentifier.IdentifierSuffix[0] | lvd->DomainIdentifier.IdentifierSuffix[1] << 8);
}

// The return value tells only whether the question could be asked; the answer is in Found. A
// volume that was not read counts as revision 0.
uint32_t FindPartitionMap(uint16_t Revision, const VolumeContext* Context, bool* Found) {
  if (!Context || !Context->Valid || !Found) return kContextNotReady;
  *Found = UdfRevisionOf(Context->Main) == Revision || UdfRevisionOf(Context->Second) == Revision;
  return 0;
}

// Kind 0 needs only the ISO 9660 descriptor with an application identifier. Kind 3 also needs
// "NSR03" three sectors on, and any other kind "NSR02". A read error counts as no match.
bool DetectDiscFormat(DiscDevice& Device, int Kind) {
  std::vector<uint8_t> block(kBlockSize);
  if (Device.ReadBlocks(block.data(), iso::kFirstDescriptorSector, 1)) return false;
  if (block[0] != iso::kPrimaryDescriptor || std::memcmp(block.data() + 1, iso::kStandardIdentifier, 5) != 0)
    return false;
  const uint8_t* app = block.data() + kIsoApplicationIdentifier;
  const bool named = std::any_of(app, app + kIsoApplicationIdentifierLength, [](uint8_t c) { return c != ' ' && c; });
  if (!named) return false;
  if (Kind == 0) return true;
  if (Device.ReadBlocks(block.data(), iso::kFirstDescriptorSector + 3, 1)) return false;
  return std::memcmp(block.data() + 1, Kind == 3 ? "NSR03" : "NSR02", 5) == 0;
}

}  // namespace image
