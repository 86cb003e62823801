// The last blocks of a write-once session: an anchor 256 blocks before the end and the VAT
// entry last, where readers of a closed track look for them.
#include <udf/descriptor_reader.h>
#include <udf/osta_udf.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/close_session.h"
#include "image/descriptor_library.h"
#include "image/disc_device.h"
#include "image/disc_transfers.h"
#include "image/engine_status.h"
#include "image/portable_helpers.h"
#include "udf_layout_descriptors.h"
#include "udf_partition.h"
#include "vat_attributes.h"

namespace image {

namespace {
constexpr uint32_t kSecondAnchor = 512;
constexpr uint32_t kMinimumTrackBlocks = 43;
// These zeros put the VAT entry 256 blocks after the anchor: an anchor at 1000 has zeros at 1001
// to 1255 and the entry at 1256.
constexpr uint32_t kBlocksAfterAnchor = 255;
constexpr uint32_t kAnchorBytes = 512;
constexpr uint8_t kVat200FileType = 248, kVat150FileType = 0;

bool WriteZeros(DriveCommands& Commands, CloseSessionContext& Context, uint32_t Count) {
  static const std::vector<uint8_t> zeros(size_t(kPacketBlocks) * kBlockSize, 0);
  for (uint32_t n; Count; Count -= n) {
    n = std::min(Count, kPacketBlocks);
    if (!WriteBlocks(Commands, Context, zeros.data(), n, nullptr)) return false;
  }
  return true;
}

// The 1.50 form's "*UDF VAT LVExtension" attribute, when it is there and sound.
VatExtensionAttribute* SoundExtension(uint8_t* Entry, const udf::FileEntry& Fe, uint32_t Location) {
  // The attributes must be large enough and, with the entry before them, fit in the block; the sum
  // is made in 64 bits so that a damaged length can't wrap.
  if (Fe.LengthOfExtendedAttributes < sizeof(VatAttributes) ||
      sizeof Fe + uint64_t(Fe.LengthOfExtendedAttributes) > kBlockSize)
    return nullptr;
  uint8_t* attributes = Entry + sizeof Fe;
  if (!CheckDescriptorTag(attributes, sizeof(udf::ExtendedAttributeHeaderDescriptor), Location,
                          udf::TAG_EXTENDED_ATTRIBUTE_HEADER))
    return nullptr;
  const auto header = Load<udf::ExtendedAttributeHeaderDescriptor>(attributes);
  if (uint64_t(header.ImplementationAttributesLocation) + sizeof(VatExtensionAttribute) > Fe.LengthOfExtendedAttributes)
    return nullptr;
  auto* e = reinterpret_cast<VatExtensionAttribute*>(attributes + header.ImplementationAttributesLocation);
  // The extension must carry the entry's own UniqueId, so this has to run before the caller raises
  // that number.
  if (e->AttributeType != kImplementationUseAttribute ||
      !udf::EntityIdBytesAre(e->ImplementationIdentifier, kVatExtensionIdentifier) ||
      e->HeaderChecksum != AttributeHeaderChecksum(*e) || e->UniqueId != Fe.UniqueId)
    return nullptr;
  return e;
}
}  // namespace

// Checks the VAT entry and the session's anchor, then pads the track and writes, in order, the
// anchor copy, 255 zero blocks and an updated entry, and at last flushes and closes the track. The
// positions come from Context.Session.NextWritable, which the writes must move on. The old blocks
// and the track are checked before the first write. VatBlock is an absolute block number.
bool AddGrvfsEndingBlocks(DriveCommands& Commands, CloseSessionContext& Context, uint32_t VatBlock) {
  CciDriveDetails drive{};
  if (uint32_t s = Commands.QueryDrive(Context.Drive, &drive)) return Context.Fail(s, DriveStep::QueryDrive);
  const uint32_t partitionStart = Context.Volume ? GetPartitionStart(Context.Volume) : 0;
  std::vector<uint8_t> entry(kBlockSize), anchor(kBlockSize);
  if (uint32_t s = ReadData(Commands, Context.Drive, VatBlock, 1, entry.data()))
    return Context.Fail(s, DriveStep::Read);
  // Tags hold partition-relative numbers, and the comparison comes first so that the subtraction
  // can't wrap.
  if (VatBlock < partitionStart ||
      !CheckDescriptorTag(entry.data(), kBlockSize, VatBlock - partitionStart, udf::TAG_FILE_ENTRY))
    return Context.Fail(kStatusMalformedDisc, 0);
  auto fe = Load<udf::FileEntry>(entry.data());
  // Covers the fixed part, the attributes and the allocation descriptors. It must fit in one
  // block, and it is the length the new tag is finished with.
  const uint64_t entryBytes = sizeof fe + uint64_t(fe.LengthOfExtendedAttributes) + fe.LengthOfAllocationDescriptors;
  if ((fe.Icb.FileType != kVat150FileType && fe.Icb.FileType != kVat200FileType) || entryBytes > kBlockSize)
    return Context.Fail(kStatusMalformedDisc, 0);
  MakeTimestampNow(&fe.ModificationTime, true);

  const uint32_t anchorBlock = Context.Session.SessionStart + kSecondAnchor;
  if (uint32_t s = ReadData(Commands, Context.Drive, anchorBlock, 1, anchor.data()))
    return Context.Fail(s, DriveStep::Read);
  if (!CheckDescriptorTag(anchor.data(), kBlockSize, anchorBlock, udf::TAG_ANCHOR_POINTER))
    return Context.Fail(kStatusMalformedDisc, 0);
  CciTrackRecord track{};
  if (uint32_t s = Commands.GetTrackInfo(Context.Drive, Context.Session.LastTrack, &track))
    return Context.Fail(s, DriveStep::TrackInfo);
  if (track.NextWritable < track.Start) return Context.Fail(kStatusMalformedDisc, 0);
  Context.Session.NextWritable = track.NextWritable;

  // Zeros until the track holds 43 blocks and the next one ends a packet.
  const uint32_t packet = std::max<uint32_t>(Context.PacketSize, 1);
  uint32_t held = track.NextWritable - track.Start;
  uint32_t pad = held < kMinimumTrackBlocks ? kMinimumTrackBlocks - held : 0;
  held += pad;
  // With packets of 32 and 40 blocks held, 3 bring the track to 43, and 31 - 43 % 32 = 20 more
  // make 63, so the anchor is the 64th block and ends its packet. The 255 zeros and the entry add
  // 256 blocks, so the entry ends a packet too.
  pad += (packet - 1 - held % packet) % packet;
  if (!WriteZeros(Commands, Context, pad)) return false;

  const uint32_t anchorCopy = Context.Session.NextWritable;
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(anchor.data());
  // A tag states its own block, so the copied anchor is retagged for its new place.
  InitDescriptorTag(tag, udf::TAG_ANCHOR_POINTER, tag->DescriptorVersion, tag->TagSerialNumber, anchorCopy);
  FinishTagWithLength(tag, kAnchorBytes);
  std::memset(anchor.data() + kAnchorBytes, 0, kBlockSize - kAnchorBytes);
  if (!WriteBlocks(Commands, Context, anchor.data(), 1, nullptr) ||
      !WriteZeros(Commands, Context, kBlocksAfterAnchor))
    return false;

  const uint32_t last = Context.Session.NextWritable;
  if (last < partitionStart) return Context.Fail(kStatusMalformedDisc, 0);
  const uint32_t location = last - partitionStart;
  VatExtensionAttribute* extension =
      fe.Icb.FileType == kVat150FileType ? SoundExtension(entry.data(), fe, VatBlock - partitionStart) : nullptr;
  fe.UniqueId += 1;
  fe.AccessTime = fe.AttributeTime = fe.ModificationTime;
  if (extension) {
    extension->UniqueId = fe.UniqueId;
    // The attribute header has its own tag, which must be redone for the new location before the
    // entry is finished, as the entry's tag covers the attributes too.
    auto* header = reinterpret_cast<udf::DescriptorTag*>(entry.data() + sizeof fe);
    InitDescriptorTag(header, udf::TAG_EXTENDED_ATTRIBUTE_HEADER, header->DescriptorVersion, header->TagSerialNumber,
                      location);
    FinishTagWithLength(header, sizeof(udf::ExtendedAttributeHeaderDescriptor));
  }
  // Brings the edited fields into the buffer along with the old tag, so it must come before that
  // tag is redone over all entryBytes.
  std::memcpy(entry.data(), &fe, sizeof fe);
  tag = reinterpret_cast<udf::DescriptorTag*>(entry.data());
  InitDescriptorTag(tag, udf::TAG_FILE_ENTRY, fe.Tag.DescriptorVersion, fe.Tag.TagSerialNumber, location);
  FinishTagWithLength(tag, uint32_t(entryBytes));
  if (!WriteBlocks(Commands, Context, entry.data(), 1, nullptr)) return false;
  // The track is closed only if the flush succeeded.
  return FlushCacheAndGetMediaInfo(Commands, Context) && CloseTrack(Commands, Context, Context.Session.LastTrack);
}

}  // namespace image
