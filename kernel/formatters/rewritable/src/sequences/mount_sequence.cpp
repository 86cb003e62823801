// Mounting a volume: its structures are read from the anchor to the root directory, and the
// volume is claimed when everything read and the configuration lets this formatter serve it.
#include <fscore/config_values.h>
#include <fscore/status.h>

#include "reading/volume_reads.h"
#include "sequences/volume_walk.h"

namespace udfm {

namespace {

// Names of the DVD-Video and DVD-VR structures in the root.
const WCHAR kVideoDirectory[] = u"VIDEO_TS";
const WCHAR kVideoInfo[] = u"VIDEO_TS.IFO";
const WCHAR kAudioDirectory[] = u"AUDIO_TS";
const WCHAR kAudioInfo[] = u"AUDIO_TS.IFO";
const WCHAR kRecordingDirectory[] = u"DVD_RTAV";
const WCHAR kRecordingManager[] = u"VR_MANGR.IFO";

// The metadata file's extents, handed to the block writer as the map of partition 1.
bool ReadMetadataFile(UdfVolume& Volume) {
  ULONG blockBytes = Volume.BlockBytes;
  auto* block = static_cast<UCHAR*>(Rtl::malloc(blockBytes));
  if (!block) return false;
  Extent at = PartitionExtent(Volume.MetadataFileLocation, blockBytes, 0);
  ExtentList runs;
  AllocationContext context{0, udf::FILE_TYPE_METADATA_MAIN, &runs, udf::kRootNode};
  ULONG used = 0;
  bool ok = ReadVolumeBytes(Volume, at, 0, blockBytes, block) &&
            DispatchDescriptor(Volume, DispatchInput{udf::kRootNode, block, blockBytes, 0, &at, &context, 0}, &used) &&
            runs.Head && Volume.Writer->BuildMetadataMap(runs);
  runs.Clear();
  Rtl::free(block);
  return ok;
}

bool HasFileIn(UdfVolume& Volume, const WCHAR* Directory, const WCHAR* File) {
  ULONG directory, file;
  UCHAR kind = udf::NODE_FILE;
  if (!Volume.Nodes->FindChild(udf::kRootNode, Directory, &directory) ||
      !Volume.Nodes->GetIcb(directory, nullptr, nullptr, &kind) || kind != udf::NODE_DIRECTORY)
    return false;
  return Volume.Nodes->FindChild(directory, File, &file) && Volume.Nodes->GetIcb(file, nullptr, nullptr, &kind) &&
         kind == udf::NODE_FILE;
}

bool Claims(UdfVolume& Volume) {
  if (Volume.ConfigValue(PC_MOUNTDASHVRONLY) && !Volume.HasDvdVrFiles()) return false;
  if (Volume.Revision == udf::UDF_REVISION_102 && Volume.HasDvdVideoFiles()) return false;
  if (!Volume.ConfigValue(PC_MOUNTALLUDF) &&
      (Volume.Revision < udf::UDF_REVISION_102 || Volume.Revision > udf::UDF_REVISION_250))
    return false;
  return true;
}

}  // namespace

bool ReadVolumeStructures(UdfVolume& Volume) {
  ULONG anchor = 0;
  if (!FindAnchor(Volume, &anchor) || Volume.AbortFlag) return false;
  if (!ReadDescriptorSequence(Volume, Volume.MainSequence, 0, nullptr)) {
    if (!Volume.ReserveSequence.Length() || !ReadDescriptorSequence(Volume, Volume.ReserveSequence, 0, nullptr))
      return false;
    // The volume is read from its reserve copy; it is not written while its main one is damaged.
    Volume.Writer->StopAcceptingWrites();
  }
  // An anchor inside a partition is a file's data that looks like one: it never names the volume.
  if (!OutsidePartitions(Volume, anchor) || !Volume.Partition0() || Volume.FileSetExtent.Length() == 0 ||
      Volume.AbortFlag)
    return false;
  if (Volume.MetadataPartition) {
    if (!ReadMetadataFile(Volume)) return false;
    Volume.SpaceBitmapExtent.Partition = Volume.FileSetExtent.Partition = kMetadataReference;
  } else if (!ReadSpaceBitmap(Volume)) {
    return false;
  }
  if (Volume.IntegrityExtent.Length() && !ReadDescriptorSequence(Volume, Volume.IntegrityExtent, 0, nullptr))
    return false;
  if (Volume.AbortFlag || !ReadDescriptorSequence(Volume, Volume.FileSetExtent, 0, nullptr)) return false;
  udf::NodeHeader root;
  if (Volume.NodeRecords.RecordCount() == 0 || !Volume.Nodes->ReadNode(udf::kRootNode, &root, nullptr, true) ||
      root.State == udf::NODE_NOT_READ)
    return false;
  return !Volume.AbortFlag && ReadSystemStreams(Volume) && ReadSparingTables(Volume);
}

bool UdfVolume::Mount(bool* Claimed) {
  *Claimed = false;
  if (!Writer && !ReadGeometry()) return true;
  if (AbortFlag) return true;
  SemLock(Nodes->Lock);
  bool ok = ReadVolumeStructures(*this);
  const bool recovering = ok && IntegrityType == INTEGRITY_OPEN;
  if (recovering) {
    NotifyUser(Drive, NOTIFY_VOLUMERECOVERY);
    Nodes->LoadSubtree(Nodes->GetRoot());
  }
  if (ok && NonAllocatableNode != 0xFFFFFFFF) CountNonAllocatableBlocks();
  *Claimed = ok && !AbortFlag && Claims(*this);
  if (*Claimed && (Status1(nullptr) & S1_PHYSWRITABLE)) {
    ULONGLONG status1 = Status1(nullptr);
    if ((Flags & VOLUME_REFUSED) == VOLUME_REFUSED) {
      NotifyUser(Drive, NOTIFY_WRITABLEVOLUME);
    } else if (ConfigValue(PC_MOUNTEWREADONLY) && (status1 & S1_HARDWARE_DEFECT_MAPPING) &&
               (status1 & S1_MOUNT_RAINER_DEVICE)) {
      SetFlags(VOLUME_REFUSED);
      NotifyUser(Drive, NOTIFY_MOUNTEDREADONLY);
    }
  }
  if (recovering && *Claimed && !ReadOnly() && Writer->AcceptsWrites()) RebuildSpaceBitmap(*this);
  SemUnlock(Nodes->Lock);
  return true;
}

bool UdfVolume::HasDvdVideoFiles() {
  return HasFileIn(*this, kVideoDirectory, kVideoInfo) || HasFileIn(*this, kAudioDirectory, kAudioInfo);
}

bool UdfVolume::HasDvdVrFiles() { return HasFileIn(*this, kRecordingDirectory, kRecordingManager); }

}  // namespace udfm
