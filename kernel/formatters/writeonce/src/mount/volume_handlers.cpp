// Handlers of the volume descriptors and the integrity descriptor: what the main or reserve
// sequence and the integrity sequence tell of the volume, each value bounded before it is kept.
#include <udf/descriptor_reader.h>

#include <cstring>

#include "mount/mount_reads.h"

namespace udfa {

namespace {

constexpr ULONG kSmallDescriptorBytes = 512;  // the bytes a fixed 512-byte descriptor uses
// The DVD-RAM driver whose volumes another installed driver serves.
constexpr char kMeiWriter[] = "*MEI_ODSD";

template <typename T>
const T* As(const DispatchInput& In) {
  return reinterpret_cast<const T*>(In.Bytes);
}

}  // namespace

bool HandlePrimaryVolume(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* pvd = As<udf::PrimaryVolumeDescriptor>(In);
  *Used = kSmallDescriptorBytes;
  if (IsOwnApplication(pvd->ApplicationIdentifier)) {
    Volume.OwnVolume = 1;
    Volume.RefuseMeiVolumes = 0;
    return true;
  }
  // Another application's volume: its integrity descriptor may still name an implementation
  // taken as own.
  Volume.OwnVolume = 0;
  return !(Volume.RefuseMeiVolumes && udf::EntityIdIs(pvd->ImplementationIdentifier, kMeiWriter));
}

bool HandleImplementationUse(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* iuvd = As<udf::ImplementationUseVolumeDescriptor>(In);
  *Used = kSmallDescriptorBytes;
  // Only the logical volume information carries a UDF revision in its suffix.
  if (udf::EntityIdIs(iuvd->ImplementationIdentifier, udf::kLvInfoIdentifier))
    TakeRevision(Volume, iuvd->ImplementationIdentifier);
  return true;
}

bool HandlePartition(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* pd = As<udf::PartitionDescriptor>(In);
  *Used = kSmallDescriptorBytes;
  if (pd->AccessType == udf::PARTITION_ACCESS_READ_ONLY && !IsOwnPartitionWriter(pd->ImplementationIdentifier))
    Volume.ForeignImplementation = 1;
  // Only the first partition is bound; a later one (the reserve sequence's copy) is counted.
  if (Volume.PartitionDescriptorCount++ != 0) return true;
  // A partition that does not start on the medium is not taken.
  if (pd->PartitionLength == 0 || pd->PartitionStartingLocation >= Volume.Layout.Capacity) return false;
  Volume.PartitionLength = pd->PartitionLength;
  Volume.Budget.Bind(pd->PartitionStartingLocation);
  return Volume.Budget.Views.Physical.Valid;
}

bool HandleLogicalVolume(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* lvd = As<udf::LogicalVolumeDescriptor>(In);
  *Used = sizeof(udf::LogicalVolumeDescriptor) + (lvd->MapTableLength < In.Available ? lvd->MapTableLength : 0);
  if (lvd->LogicalBlockSize != Volume.Layout.BlockSize) return false;
  udf::PartitionMapView maps[udf::kMaxPartitionMaps];
  ULONG count = 0;
  if (udf::ReadPartitionMaps(lvd, In.Available, maps, &count) != udf::DESCRIPTOR_OK) return false;
  Volume.FileSetExtent = udf::ExtentFromLongAd(lvd->LogicalVolumeContentsUse);
  Volume.IntegrityExtent =
      MakeExtent(lvd->IntegritySequenceExtent.Location, lvd->IntegritySequenceExtent.Length, PARTITION_ABSOLUTE);
  for (ULONG i = 0; i < count; i++) {
    const udf::PartitionMapView& map = maps[i];
    if (map.Kind == udf::MAP_PHYSICAL) continue;
    TakeRevision(Volume, reinterpret_cast<const udf::Type2PartitionMap*>(map.Map)->PartitionTypeIdentifier);
    if (map.Kind == udf::MAP_VIRTUAL) {
      Volume.Layout.Flags |= LAYOUT_VIRTUAL_PARTITION;
    } else if (map.Kind == udf::MAP_METADATA) {
      udf::MetadataPartitionMap metadata;
      std::memcpy(&metadata, map.Map, sizeof(metadata));
      Volume.Budget.Views.Metadata.SetUp(metadata, Volume.Layout);
      Volume.FileSetExtent.Partition = PARTITION_VIRTUAL;
    }
  }
  return true;
}

bool HandleUnallocatedSpace(UdfaVolume&, const DispatchInput& In, ULONG* Used) {
  udf::UnallocatedSpaceView view;
  if (udf::ReadUnallocatedSpace(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  *Used = sizeof(udf::UnallocatedSpaceDescriptor) + view.Count * sizeof(udf::ExtentAd);
  return true;
}

bool HandleTerminating(UdfaVolume&, const DispatchInput&, ULONG* Used) {
  *Used = kSmallDescriptorBytes;
  return true;
}

bool HandleIntegrity(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  udf::IntegrityView view;
  if (udf::ReadIntegrity(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  const udf::LogicalVolumeIntegrityDescriptor* lvid = view.Lvid;
  *Used = sizeof(*lvid) + 8 * lvid->NumberOfPartitions + lvid->LengthOfImplementationUse;
  udf::LogicalVolumeHeaderDescriptor header;
  std::memcpy(&header, lvid->LogicalVolumeContentsUse, sizeof(header));
  // Unique ids are never handed out twice, whichever of the table and this names the larger.
  if (header.UniqueId > Volume.NextUniqueId) Volume.NextUniqueId = header.UniqueId;
  if (!view.ImplementationUse) return true;
  Volume.OwnVolume = IsOwnIntegrityWriter(view.ImplementationUse->ImplementationId) ? 1 : 0;
  if (lvid->IntegrityType == udf::INTEGRITY_CLOSE && Volume.Revision == udf::UDF_REVISION_150) {
    Volume.NumberOfFiles = view.ImplementationUse->NumberOfFiles;
    Volume.NumberOfDirectories = view.ImplementationUse->NumberOfDirectories;
  }
  return true;
}

}  // namespace udfa
