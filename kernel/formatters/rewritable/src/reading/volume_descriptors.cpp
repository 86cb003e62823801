// Handlers of the volume descriptors and the integrity descriptor: what the main or reserve
// sequence and the integrity sequence tell of the volume, each value bounded before it is kept.
#include <udf/descriptor_reader.h>

#include <cstring>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

constexpr ULONG kSmallDescriptorBytes = 512;  // the bytes a 512-byte descriptor uses
constexpr char kFastFormatIdentifier[] = "*QX Fast Format00";
// In the fast-format descriptor: a flag byte (bit 7: the address is valid), then the address.
constexpr ULONG kFastFormatFlagOffset = 46;
constexpr UCHAR kFastFormatValid = 0x80;
constexpr ULONG kFastFormatAddressOffset = 47;

// Lays T over the input bytes in place, with no copy and no length check, so the result lives only
// as long as In.Bytes.
template <typename T>
const T* As(const DispatchInput& In) {
  return reinterpret_cast<const T*>(In.Bytes);
}

// Integer division gives the block a descriptor begins in, even when it starts inside that block:
// offset 4096 with 2048-byte blocks in an extent at block 32 gives block 34.
ULONG ExpectedLocation(UdfVolume& Volume, const DispatchInput& In) {
  return In.Within->Block + In.Offset / Volume.BlockBytes;
}

}  // namespace

// Reports the rest of the block as used, not the descriptor's own size: at offset 512 of a
// 2048-byte block that is 1536, and at a block start the whole block.
bool HandlePrimaryVolume(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* pvd = As<udf::PrimaryVolumeDescriptor>(In);
  *Used = Volume.BlockBytes - In.Offset % Volume.BlockBytes;
  if (IsOwnApplication(pvd->ApplicationIdentifier)) Volume.ForeignDvdRamDriver = 0;
  return !IsRefusedForeignRam(Volume, pvd->ImplementationIdentifier);
}

// An identifier that matches neither case is accepted and changes nothing.
bool HandleImplementationUse(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* iuvd = As<udf::ImplementationUseVolumeDescriptor>(In);
  *Used = kSmallDescriptorBytes;
  // Only the logical volume information carries a UDF revision in its suffix; the fast-format
  // record's suffix holds its own values.
  if (udf::EntityIdIs(iuvd->ImplementationIdentifier, udf::kLvInfoIdentifier))
    return CheckRevision(Volume, &iuvd->ImplementationIdentifier, REVISION_KIND_UDF);
  if (udf::EntityIdIs(iuvd->ImplementationIdentifier, kFastFormatIdentifier) &&
      (In.Bytes[kFastFormatFlagOffset] & kFastFormatValid)) {
    ULONG address;
    // The address starts at an odd offset, so it is copied out rather than read through a ULONG
    // pointer.
    std::memcpy(&address, In.Bytes + kFastFormatAddressOffset, sizeof(address));
    // An unset packet size counts as 1, which avoids a division by zero and makes the rounding
    // below change nothing.
    ULONG packet = Volume.PacketSize ? Volume.PacketSize : 1;
    // Rounds up to a whole packet: address 100 with packets of 32 gives 131 / 32 * 32 = 128. The
    // sum is 64-bit because an address near the top of the range would wrap.
    ULONGLONG rounded = (ULONGLONG(address) + packet - 1) / packet * packet;
    // The comparison keeps the unsigned subtraction from wrapping on a medium no larger than the
    // tail; the limit is then 0, and so is the address kept.
    ULONG limit = Volume.CapacityBlocks > kFormatTail ? Volume.CapacityBlocks - kFormatTail : 0;
    Volume.FormattedUpToAddress = rounded > limit ? limit : ULONG(rounded);
  }
  return true;
}

bool HandlePartition(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* pd = As<udf::PartitionDescriptor>(In);
  *Used = kSmallDescriptorBytes;
  // A foreign read-only partition is still taken; only writing stops.
  if (pd->AccessType == udf::PARTITION_ACCESS_READ_ONLY && !IsOwnPartitionWriter(pd->ImplementationIdentifier) &&
      Volume.Writer)
    Volume.Writer->StopAcceptingWrites();
  // A partition that does not lie on the medium is not taken.
  ULONGLONG end = ULONGLONG(pd->PartitionStartingLocation) + pd->PartitionLength;
  // The 64-bit end cannot wrap, so a huge length cannot pass as a small one. Start 1000 and length
  // 500 end at 1500 and are refused on 1400 blocks; a capacity of 0 turns the bound off.
  if (pd->PartitionLength == 0 || (Volume.CapacityBlocks && end > Volume.CapacityBlocks)) return false;
  if (!Volume.AddPartition(pd->PartitionNumber, pd->PartitionStartingLocation, pd->PartitionLength)) return false;
  udf::PartitionHeaderDescriptor header;
  std::memcpy(&header, pd->PartitionContentsUse, sizeof(header));
  Volume.SpaceBitmapExtent = udf::ExtentFromShortAd(header.UnallocatedSpaceBitmap);
  // A short descriptor names no partition, so the reference is set here. It is the metadata
  // partition only if its map was already seen; when the logical volume descriptor comes later,
  // HandleLogicalVolume changes it.
  Volume.SpaceBitmapExtent.Partition = MetadataAwareReference(Volume);
  Volume.SpaceBitmapPresent = Volume.SpaceBitmapExtent.Length() != 0;
  return true;
}

bool HandleLogicalVolume(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* lvd = As<udf::LogicalVolumeDescriptor>(In);
  *Used = sizeof(udf::LogicalVolumeDescriptor) + (lvd->MapTableLength < In.Available ? lvd->MapTableLength : 0);
  // Block numbers are turned into bytes with Volume.BlockBytes, so another logical block size
  // would misplace every structure.
  if (lvd->LogicalBlockSize != Volume.BlockBytes) return false;
  udf::PartitionMapView maps[udf::kMaxPartitionMaps];
  ULONG count = 0;
  if (udf::ReadPartitionMaps(lvd, In.Available, maps, &count) != udf::DESCRIPTOR_OK) return false;
  // The result is not used: this check alone does not make the handler refuse the descriptor.
  CheckRevision(Volume, &lvd->DomainIdentifier, REVISION_KIND_DOMAIN);
  Volume.FileSetExtent = udf::ExtentFromLongAd(lvd->LogicalVolumeContentsUse);
  Volume.IntegrityExtent = AbsoluteExtent(lvd->IntegritySequenceExtent.Location, lvd->IntegritySequenceExtent.Length);
  Volume.SparingTables.Clear();  // the reserve sequence names them again
  Volume.SparingPacketBlocks = 0;
  for (ULONG i = 0; i < count; i++) {
    const udf::PartitionMapView& map = maps[i];
    if (map.Kind == udf::MAP_PHYSICAL) continue;
    const auto* type2 = reinterpret_cast<const udf::Type2PartitionMap*>(map.Map);
    CheckRevision(Volume, &type2->PartitionTypeIdentifier, REVISION_KIND_UDF);
    if (map.Kind == udf::MAP_VIRTUAL) return false;  // the write-once formatter's volumes
    if (map.Kind == udf::MAP_SPARABLE) {
      const auto* sparable = reinterpret_cast<const udf::SparablePartitionMap*>(map.Map);
      ULONG size = sparable->SizeOfEachSparingTable;
      // A table must hold at least its header and at most 65535 entries of 8 bytes: 56 + 524280 =
      // 524336 bytes.
      if (size < sizeof(udf::SparingTable) || size > kMaxSparingTableBytes || sparable->PacketLength == 0) return false;
      Volume.SparingPacketBlocks = sparable->PacketLength;
      for (ULONG t = 0; t < sparable->NumberOfSparingTables; t++) {
        ULONG location;
        // Maps are packed without padding, so the location may be unaligned: a 6-byte physical map
        // before this one is enough to shift it.
        std::memcpy(&location, &sparable->LocationsOfSparingTables[t], sizeof(location));
        if (!Volume.SparingTables.PushBack(AbsoluteExtent(location, size))) return false;
      }
    } else if (map.Kind == udf::MAP_METADATA) {
      const auto* metadata = reinterpret_cast<const udf::MetadataPartitionMap*>(map.Map);
      Volume.MetadataPartition = 1;
      Volume.MetadataFileLocation = metadata->MetadataFileLocation;
      // Replaces the references set from the descriptors. This has to come after FileSetExtent is
      // assigned above, or that assignment would undo it.
      Volume.SpaceBitmapExtent.Partition = kMetadataReference;
      Volume.FileSetExtent.Partition = kMetadataReference;
    }
  }
  return true;
}

bool HandleUnallocatedSpace(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  udf::UnallocatedSpaceView view;
  if (udf::ReadUnallocatedSpace(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  *Used = sizeof(udf::UnallocatedSpaceDescriptor) + view.Count * sizeof(udf::ExtentAd);
  // No extents, or a single all-zero one, means there is nothing to remember; the descriptor is
  // still accepted.
  if (view.Count > 1 || (view.Count == 1 && (view.Extents[0].Length || view.Extents[0].Location))) {
    Volume.UnallocatedSpaceLocation = ExpectedLocation(Volume, In);
    Volume.UnallocatedSpaceSequenceNumber = As<udf::UnallocatedSpaceDescriptor>(In)->VolumeDescriptorSequenceNumber;
  }
  return true;
}

bool HandleTerminating(UdfVolume&, const DispatchInput&, ULONG* Used) {
  *Used = kSmallDescriptorBytes;
  return true;
}

// Each descriptor handled overwrites the values of the one before, so the last one in the sequence
// prevails.
bool HandleIntegrity(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  udf::IntegrityView view;
  if (udf::ReadIntegrity(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  const udf::LogicalVolumeIntegrityDescriptor* lvid = view.Lvid;
  *Used = sizeof(*lvid) + 8 * lvid->NumberOfPartitions + lvid->LengthOfImplementationUse;
  // Any type other than open counts as closed.
  Volume.IntegrityType = lvid->IntegrityType == udf::INTEGRITY_OPEN ? INTEGRITY_OPEN : INTEGRITY_CLOSED;
  udf::LogicalVolumeHeaderDescriptor header;
  std::memcpy(&header, lvid->LogicalVolumeContentsUse, sizeof(header));
  // Unique IDs below 16 belong to the root and reserved entries.
  Volume.NextUniqueId = header.UniqueId < 16 ? 16 : header.UniqueId;
  // Without implementation use the counts keep their earlier values and no identifier policy is
  // applied.
  if (!view.ImplementationUse) return true;
  Volume.FileCount = view.ImplementationUse->NumberOfFiles;
  Volume.DirectoryCount = view.ImplementationUse->NumberOfDirectories;
  return ApplyIntegrityImplementation(Volume, view.ImplementationUse->ImplementationId);
}

}  // namespace udfm
